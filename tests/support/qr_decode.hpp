#pragma once
// Reads QR codes back with a real decoder (zbarimg of zbar-tools), so that the
// tests check what a phone's camera would see, not what the encoder meant.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace qrtest {

// The text of the one QR code in the image file, or "" when none is found.
inline std::string decodeFile(const std::string& path) {
  std::string cmd = "zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + path + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  if (!out.empty() && out.back() == '\n') out.pop_back();  // zbarimg ends each symbol with one
  return out;
}

// Decodes image bytes (any format the decoder reads) through a temporary file.
inline std::string decodeBytes(const std::string& bytes, const std::string& suffix) {
  char name[] = "/tmp/brasolo-qr-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return "";
  close(fd);
  std::string path = std::string(name) + suffix;
  std::rename(name, path.c_str());
  std::ofstream(path, std::ios::binary) << bytes;
  std::string text = decodeFile(path);
  std::remove(path.c_str());
  return text;
}

// A module grid (true = dark) as a binary PGM image, scale pixels per module.
inline std::string pgm(const std::vector<std::vector<bool>>& dark, int scale) {
  const int h = static_cast<int>(dark.size()), w = h ? static_cast<int>(dark[0].size()) : 0;
  std::string out = "P5\n" + std::to_string(w * scale) + " " + std::to_string(h * scale) + "\n255\n";
  for (int y = 0; y < h * scale; ++y)
    for (int x = 0; x < w * scale; ++x) out += static_cast<char>(dark[y / scale][x / scale] ? 0 : 255);
  return out;
}

// The modules of a terminal rendering (light characters drawn on a dark screen): a
// full block is two light modules, an upper or lower half block one light module
// above or below a dark one, a blank two dark ones. A last line meant for one
// module row holds only upper half blocks and blanks; lastRowAlone says so.
// Returns the grid with true for dark, or an empty grid on a character that does
// not belong or lines of unequal width.
inline std::vector<std::vector<bool>> modulesOfText(const std::string& text, bool lastRowAlone) {
  std::vector<std::vector<bool>> rows;
  std::size_t width = 0, start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) return {};
    std::vector<bool> upper, lower;
    for (std::size_t i = start; i < end;) {
      if (text[i] == ' ') {
        upper.push_back(true), lower.push_back(true), ++i;
        continue;
      }
      const std::string ch = text.substr(i, 3);
      if (ch == "\u2588")
        upper.push_back(false), lower.push_back(false);
      else if (ch == "\u2580")
        upper.push_back(false), lower.push_back(true);
      else if (ch == "\u2584")
        upper.push_back(true), lower.push_back(false);
      else
        return {};
      i += 3;
    }
    if (rows.empty()) width = upper.size();
    if (upper.size() != width) return {};
    rows.push_back(upper);
    rows.push_back(lower);
    start = end + 1;
  }
  if (lastRowAlone && !rows.empty()) rows.pop_back();
  return rows;
}

}  // namespace qrtest
