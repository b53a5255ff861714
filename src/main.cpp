// Entry point: the command line, the client commands, and the dashboard service.

#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app.hpp"
#include "auth/guard.hpp"
#include "cli/client.hpp"
#include "cli/cmdline.hpp"
#include "cli/passwd.hpp"
#include "common/log.hpp"
#include "config/config.hpp"

namespace {

constexpr const char* kVersion = BRASOLO_VERSION;

// On standard output when asked for, on standard error after a mistake.
void printUsage(std::FILE* to) {
  std::string usage = cli::UsageText(kVersion, config::Dir());
  std::fputs(usage.c_str(), to);
}

// A command line the program cannot follow: the complaint, the usage text, exit 2.
int badUsage(const common::Error& err) {
  std::fputs((err.Message() + "\n").c_str(), stderr);
  printUsage(stderr);
  return cli::ExitUsage;
}

int runDashboard(config::Config& cfg, int port, const sigset_t& signals) {
  std::string nameURL = cli::NameURLFrom(std::getenv("QUILMO_NAME_URL"));
  common::Logger log;
  log.Print(std::string("Brasolo ") + kVersion + " starting; data in " + config::Dir());
  if (!cfg.LoadProblem().empty()) log.Print(cfg.LoadProblem());

  auto app = quilmo::NewApp(cfg, port, nameURL, log);
  if (!app.ok()) {
    log.Print(app.error().Message());
    return 1;
  }
  (*app)->start();

  int sig = 0;
  while (sigwait(&signals, &sig) != 0) {
  }
  (*app)->shutdown();
  // Background tasks may still be inside a hub exchange; the process ends without
  // waiting for them.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // The allocator's thresholds stay fixed: left to itself, after freeing one huge
  // buffer (a 50 MB hub reply) it raises them and then keeps tens of megabytes in
  // its arenas for good. Fixed, a buffer above 32 MiB goes straight back to the
  // system, freed memory at the top of a heap is given back, and the history
  // answers (a few MB each) still reuse their memory.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
  // SIGINT and SIGTERM are blocked before any thread exists, so every thread inherits
  // the mask and only the wait below receives them. They stay blocked until the
  // process ends: a second signal during the shutdown changes nothing.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = cli::ParseArgs(args);
  if (!parsed) return badUsage(parsed.error());
  const cli::Command command = parsed->help ? cli::Command::Help : cli::CommandOf(parsed->args);
  if (command == cli::Command::Status) {
    parsed = cli::ParseStatusArgs({parsed->args.begin() + 1, parsed->args.end()}, *parsed);
    if (!parsed) return badUsage(parsed.error());
  }
  if (parsed->help || command == cli::Command::Help) {
    printUsage(stdout);
    return 0;
  }
  const cli::CmdLine& cmd = *parsed;

  auto cfg = config::Load();
  int port = cmd.port != 0 ? static_cast<int>(cmd.port) : cfg->ListenPort;

  const std::string baseURL = "http://localhost:" + std::to_string(port);
  // With sign-in in force the running dashboard lets the command line of this
  // machine in by the token it keeps in the data folder.
  cli::UseLocalToken(auth::LocalToken(config::Dir()));

  switch (command) {
    case cli::Command::Run:
      return runDashboard(*cfg, port, signals);
    case cli::Command::Phone:
      return cli::CmdQR(baseURL);
    case cli::Command::Status:
      return cli::CmdStatus(baseURL, cmd.json);
    case cli::Command::Passwd:
      return cli::CmdPasswd(config::Dir(), std::vector<std::string>(cmd.args.begin() + 1, cmd.args.end()));
    case cli::Command::Version:
      std::printf("Brasolo %s\n", kVersion);
      return 0;
    default:
      printUsage(stderr);
      return cli::ExitUsage;
  }
}
