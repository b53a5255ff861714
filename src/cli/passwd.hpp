#pragma once
// quilmo passwd: sets or removes the household password that sign-in asks for.

#include <iosfwd>
#include <string>
#include <vector>

namespace cli {

// `args` are the words after "passwd": none sets the password (asked twice on a
// terminal, else the first line of `in`), "--remove" removes it. Every session
// ends either way. Returns the exit status: 0 done, 1 failed, 2 bad usage.
int CmdPasswd(const std::string& dataDir, const std::vector<std::string>& args, std::istream& in,
              std::ostream& out, std::ostream& err, bool terminal);
int CmdPasswd(const std::string& dataDir, const std::vector<std::string>& args);

}  // namespace cli
