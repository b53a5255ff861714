#include "qr/qr.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <exception>
#include <qrcodegen.hpp>

namespace qr {

common::Result<Code> Encode(std::string_view text) {
  using qrcodegen::QrCode;
  using qrcodegen::QrSegment;
  try {
    // makeSegments reads a C string; text holding a NUL byte goes in byte mode whole.
    std::vector<QrSegment> segs;
    if (text.find('\0') == std::string_view::npos)
      segs = QrSegment::makeSegments(std::string(text).c_str());
    else
      segs.push_back(QrSegment::makeBytes(std::vector<std::uint8_t>(text.begin(), text.end())));
    // boostEcl off: the level stays M even where a higher one would fit the same version.
    QrCode qr = QrCode::encodeSegments(segs, QrCode::Ecc::MEDIUM, 1, 40, -1, false);

    Code code;
    code.Version = qr.getVersion();
    code.Level = qr.getErrorCorrectionLevel() == QrCode::Ecc::MEDIUM ? 'M' : '?';
    const int inner = qr.getSize();
    code.Size = inner + 2 * Code::QuietZone;
    code.dark.assign(static_cast<std::size_t>(code.Size) * code.Size, false);
    for (int y = 0; y < inner; ++y)
      for (int x = 0; x < inner; ++x)
        if (qr.getModule(x, y))
          code.dark[static_cast<std::size_t>(y + Code::QuietZone) * code.Size + x + Code::QuietZone] = true;
    return code;
  } catch (const std::exception& e) {
    return common::Error(e.what());
  }
}

namespace {

// libpng reports errors by longjmp; this carries the message out and the bytes in.
struct PNGSink {
  std::string out;
  std::string error;
};

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PNGSink*>(png_get_io_ptr(png));
  sink->out.append(reinterpret_cast<const char*>(data), length);
}

void pngFlush(png_structp) {}

void pngError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PNGSink*>(png_get_error_ptr(png));
  sink->error = message;
  png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

}  // namespace

common::Result<std::string> PNG(const Code& code, int pixels) {
  if (code.Size <= 0 || pixels < code.Size) return common::Error("qr: image too small for the code");
  const int scale = pixels / code.Size;
  const int offset = (pixels - code.Size * scale) / 2;

  // Every row is made before libpng runs: nothing with a destructor may live between
  // setjmp and a longjmp out of libpng.
  const std::size_t rowBytes = (static_cast<std::size_t>(pixels) + 7) / 8;
  std::vector<std::vector<png_byte>> rows(pixels, std::vector<png_byte>(rowBytes, 0));
  for (int py = 0; py < pixels; ++py) {
    for (int px = 0; px < pixels; ++px) {
      const int mx = (px - offset) / scale, my = (py - offset) / scale;
      const bool inside = px >= offset && py >= offset && mx < code.Size && my < code.Size;
      if (!inside || !code.Dark(mx, my)) rows[py][px / 8] |= static_cast<png_byte>(0x80 >> (px % 8));
    }
  }
  std::vector<png_bytep> rowPointers(pixels);
  for (int i = 0; i < pixels; ++i) rowPointers[i] = rows[i].data();

  PNGSink sink;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, pngError, pngWarning);
  if (!png) return common::Error("png: out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return common::Error("png: out of memory");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return common::Error("png: " + sink.error);
  }
  png_set_write_fn(png, &sink, pngWrite, pngFlush);
  png_set_IHDR(png, info, pixels, pixels, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rowPointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::move(sink.out);
}

}  // namespace qr
