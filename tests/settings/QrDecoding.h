#pragma once
// Reads a QR code back with a real decoder (ZXing): the bytes it carries, or nothing when none is found.
#include <QImage>
#include <optional>
#include <string>

#include <ZXing/ReadBarcode.h>

namespace vosperine::ui {

inline std::optional<std::string> decodeQr(const QImage& picture) {
  const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
  const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                              int(grey.bytesPerLine()));
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  const ZXing::Result result = ZXing::ReadBarcode(view, hints);
  if (!result.isValid()) return std::nullopt;
  const auto& bytes = result.bytes();
  return std::string(bytes.begin(), bytes.end());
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
