#pragma once
// Starts a program with its own environment and reads its standard error line by
// line, for tests of the built executables.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class Process {
 public:
  // env entries are added to (or replace) the test's own environment; an entry with
  // the value "\x01unset" removes the variable. With dieWithTest the program gets
  // SIGKILL when the thread that started it ends, so that a test that crashes leaves
  // nothing behind; start such a program from the test's main thread only.
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env = {}, bool dieWithTest = false) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (dieWithTest) prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (const auto& [k, v] : env) {
        if (v == "\x01unset")
          unsetenv(k.c_str());
        else
          setenv(k.c_str(), v.c_str(), 1);
      }
      // The test process blocks no signals, but be explicit: the program sets its own mask.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
  }
  ~Process() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      Wait(std::chrono::seconds(5));
    }
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int sig) const { kill(pid_, sig); }

  // Waits for the next line on standard error (without its line feed).
  std::optional<std::string> NextLine(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto nl = errBuf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = errBuf_.substr(0, nl);
        errBuf_.erase(0, nl + 1);
        errLines_.push_back(line);
        return line;
      }
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(errFd_, errBuf_, left)) return std::nullopt;
    }
  }
  // Waits for the next line on standard output (without its line feed); what it
  // reads stays part of Stdout().
  std::optional<std::string> NextOutLine(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto nl = outBuf_.find('\n', outLinesEnd_);
      if (nl != std::string::npos) {
        std::string line = outBuf_.substr(outLinesEnd_, nl - outLinesEnd_);
        outLinesEnd_ = nl + 1;
        return line;
      }
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(outFd_, outBuf_, left)) return std::nullopt;
    }
  }
  // Waits for a line containing `needle`; returns it.
  std::optional<std::string> WaitFor(const std::string& needle,
                                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = NextLine(left);
      if (!line) return std::nullopt;
      if (line->find(needle) != std::string::npos) return line;
    }
  }
  // Waits for the exit; returns the exit status (128 + signal when killed), or nullopt.
  std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (status_) return status_;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int st;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        drain();
        return status_;
      }
      usleep(10000);
    }
    return std::nullopt;
  }
  // Everything written to standard output / standard error (after Wait).
  const std::string& Stdout() const { return outBuf_; }
  std::string Stderr() const {
    std::string all;
    for (const auto& l : errLines_) all += l + "\n";
    return all + errBuf_;
  }

 private:
  static bool readSome(int fd, std::string& buf, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char tmp[4096];
    ssize_t n = read(fd, tmp, sizeof tmp);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
    return true;
  }
  void drain() {
    while (readSome(outFd_, outBuf_, std::chrono::milliseconds(50))) {
    }
    while (readSome(errFd_, errBuf_, std::chrono::milliseconds(50))) {
    }
  }

  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  std::string outBuf_, errBuf_;
  std::size_t outLinesEnd_ = 0;  // outBuf_ up to here was handed out by NextOutLine
  std::vector<std::string> errLines_;
  std::optional<int> status_;
};

}  // namespace testsupport
