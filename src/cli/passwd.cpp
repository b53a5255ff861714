/*
 * Checks the words after the command, then either removes the password or reads a new one and
 * hands it to the auth functions. Prompts and complaints go to err, so out carries only the final
 * result. On a terminal the two entries must match before anything is stored.
 */
#include "cli/passwd.hpp"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "auth/password.hpp"

namespace cli {

namespace {

// One line of `in` without its line end; with `hide`, typed without echo.
std::string readLine(std::istream& in, std::ostream& err, bool hide) {
  termios saved{};
  // Stays false when standard input is not a terminal, so the restore below runs only if `saved`
  // was really filled in.
  const bool quiet = hide && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (quiet) {
    // TCSAFLUSH also drops typed input not yet read, so keys pressed before the prompt do not end
    // up in the password.
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
  }
  std::string line;
  std::getline(in, line);
  if (quiet) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The user's Enter was not echoed, so the cursor has to be moved on here.
    err << '\n';
  }
  // Input with CRLF line ends would otherwise leave a carriage return in the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

int CmdPasswd(const std::string& dataDir, const std::vector<std::string>& args, std::istream& in,
              std::ostream& out, std::ostream& err, bool terminal) {
  if (args.size() > 1 || (args.size() == 1 && args[0] != "--remove")) {
    err << "usage: quilmo passwd [--remove]\n";
    return 2;
  }
  if (args.size() == 1) {
    if (auto e = auth::RemovePassword(dataDir)) {
      err << "quilmo passwd: " << e.Message() << '\n';
      return 1;
    }
    out << "Password removed; everyone is signed out. With \"access\" other than \"open\" the dashboard "
           "will not start until a password is set again.\n";
    return 0;
  }
  if (terminal) err << "New household password: " << std::flush;
  const std::string password = readLine(in, err, terminal);
  if (terminal) {
    err << "Once more: " << std::flush;
    if (readLine(in, err, true) != password) {
      err << "quilmo passwd: the two passwords differ; nothing changed\n";
      return 1;
    }
  }
  if (auto e = auth::SetPassword(dataDir, password)) {
    err << "quilmo passwd: " << e.Message() << "; nothing changed\n";
    return 1;
  }
  out << "Password set; everyone is signed out and signs in with the new one.\n";
  return 0;
}

int CmdPasswd(const std::string& dataDir, const std::vector<std::string>& args) {
  return CmdPasswd(dataDir, args, std::cin, std::cout, std::cerr, ::isatty(STDIN_FILENO) == 1);
}

}  // namespace cli
