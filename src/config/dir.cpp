#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "common/sys.hpp"
#include "config/config.hpp"
#include "config/files.hpp"

namespace config {

namespace {

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' ? v : nullptr;
}

// The user's configuration folder by the XDG rules; "" when there is none.
std::string userConfigDir() {
  if (const char* xdg = env("XDG_CONFIG_HOME")) {
    // A relative XDG_CONFIG_HOME is invalid by the XDG rules; it does not fall back
    // to HOME.
    return xdg[0] == '/' ? std::string(xdg) : std::string();
  }
  if (const char* home = env("HOME")) return std::string(home) + "/.config";
  return {};
}

// mkdir -p: the folders on the way 0755, the data folder itself DataFolderMode
// (less the umask); failures are left for the first file access to report.
void makeDirs(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
  }
  ::mkdir(path.c_str(), common::DataFolderMode);
}

}  // namespace

std::string cleanFilePath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const std::size_t n = path.size();
  std::string out;
  std::size_t r = 0;
  std::size_t dotdot = 0;  // out[:dotdot] cannot be undone by ".."
  if (rooted) {
    out = "/";
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return {};
  if (a.empty()) return cleanFilePath(b);
  if (b.empty()) return cleanFilePath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return cleanFilePath(joined);
}

std::string dirPath() {
  if (const char* data = env("QUILMO_DATA")) return data;
  std::string base = userConfigDir();
  if (base.empty()) base = "/var/lib";
  return joinPath(base, "quilmo");
}

std::string Dir() {
  std::string dir = dirPath();
  makeDirs(dir);
  return dir;
}

}  // namespace config
