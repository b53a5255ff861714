#pragma once
// QR codes for the phone link: the symbol with its quiet zone, as a PNG image for
// /qr.png and as modules for the terminal rendering of the command-line client.

#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace qr {

// A QR symbol at error-correction level M, with a light border of QuietZone
// modules on every side already included.
struct Code {
  static constexpr int QuietZone = 4;
  int Size = 0;            // modules per side, border included
  int Version = 0;         // 1 to 40: the smallest that holds the text at level M
  char Level = 'M';        // the error-correction level actually used
  std::vector<bool> dark;  // Size * Size modules, row by row

  bool Dark(int x, int y) const { return dark[static_cast<std::size_t>(y) * Size + x]; }
};

// Encodes text (any bytes) at level M in the smallest version, the encoder choosing
// the mode; never raises the level. Fails with the encoder's message when the text
// does not fit version 40.
common::Result<Code> Encode(std::string_view text);

// The code as a square grey-scale PNG of pixels x pixels: every module the same
// whole number of pixels, the symbol centred, the space left over light. pixels
// must be at least code.Size.
common::Result<std::string> PNG(const Code& code, int pixels);

}  // namespace qr
