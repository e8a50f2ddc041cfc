#pragma once
// Reads a QR code back with a real decoder (ZXing): the bytes it carries and the level of error correction it was
// made at, or nothing when none is found.
#include <QImage>
#include <optional>
#include <string>
#include <utility>

#include <ZXing/ReadBarcode.h>

namespace vosperine::ui {

struct ReadQr {
  std::string bytes;
  std::string errorCorrection;  // the level the code was made at: "L", "M", "Q" or "H"
};

inline std::optional<ReadQr> readQr(const QImage& picture) {
  const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
  const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                              int(grey.bytesPerLine()));
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  const ZXing::Result result = ZXing::ReadBarcode(view, hints);
  if (!result.isValid()) return std::nullopt;
  const auto& bytes = result.bytes();
  const auto level = result.ecLevel();
  ReadQr read{std::string(bytes.begin(), bytes.end()), {}};
  for (const auto c : level) read.errorCorrection += static_cast<char>(c);  // one ASCII letter
  return read;
}

inline std::optional<std::string> decodeQr(const QImage& picture) {
  auto read = readQr(picture);
  if (!read) return std::nullopt;
  return std::move(read->bytes);
}

// Whether every pixel of the picture is pure black or pure white.
inline bool isPureBlackAndWhite(const QImage& picture) {
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x) {
      const QRgb pixel = rgb.pixel(x, y);
      if (pixel != qRgb(0, 0, 0) && pixel != qRgb(255, 255, 255)) return false;
    }
  return true;
}

}  // namespace vosperine::ui
