#include "widget/EmojiLayoutFont.h"

#include <QFont>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QtEndian>
#include <fontconfig/fontconfig.h>
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ui/PlainText.h"
#include "widget/LruCache.h"
#include "widget/NoteFit.h"

namespace vosperine::widget {

namespace {

constexpr qreal referencePixels = 128;

void put16(QByteArray& bytes, quint16 value) {
  bytes.append(char(value >> 8));
  bytes.append(char(value & 0xff));
}

void put32(QByteArray& bytes, quint32 value) {
  put16(bytes, quint16(value >> 16));
  put16(bytes, quint16(value & 0xffff));
}

quint32 tagOf(const char* name) {
  return quint32(uchar(name[0])) << 24 | quint32(uchar(name[1])) << 16 | quint32(uchar(name[2])) << 8 |
         quint32(uchar(name[3]));
}

// The sum of the data as big-endian 32-bit words, the last one padded with zeros.
quint32 checksum(const QByteArray& data) {
  quint32 sum = 0;
  for (qsizetype i = 0; i < data.size(); i += 4) {
    quint32 word = 0;
    for (qsizetype k = 0; k < 4; ++k) word = word << 8 | (i + k < data.size() ? uchar(data[i + k]) : 0u);
    sum += word;
  }
  return sum;
}

// A naming table with the family, its one style, the full name and a PostScript name, for Windows' Unicode platform
// (the one FreeType and fontconfig read first).
QByteArray namingTable(const QString& family) {
  QString postScript = family;
  postScript.remove(QLatin1Char(' '));
  const std::vector<std::pair<quint16, QString>> names{
      {1, family}, {2, QStringLiteral("Regular")}, {4, family}, {6, postScript}};
  QByteArray strings;
  QByteArray table;
  put16(table, 0);  // format
  put16(table, quint16(names.size()));
  put16(table, quint16(6 + 12 * names.size()));
  for (const auto& [id, text] : names) {
    QByteArray utf16;
    for (QChar c : text) put16(utf16, c.unicode());
    put16(table, 3);       // Windows
    put16(table, 1);       // Unicode BMP
    put16(table, 0x0409);  // English
    put16(table, id);
    put16(table, quint16(utf16.size()));
    put16(table, quint16(strings.size()));
    strings += utf16;
  }
  return table + strings;
}

}  // namespace

QByteArray layoutTwinOf(const QRawFont& font, const QString& family) {
  if (!font.isValid()) return {};
  std::map<quint32, QByteArray> tables;
  // What shaping and line metrics read; the pictures (CBDT, CBLC, sbix, SVG) and vertical metrics stay behind.
  for (const char* name : {"cmap", "head", "hhea", "hmtx", "maxp", "OS/2", "post"}) {
    QByteArray table = font.fontTable(name);
    if (table.isEmpty()) return {};
    tables[tagOf(name)] = std::move(table);
  }
  for (const char* name : {"GDEF", "GSUB", "GPOS"})
    if (QByteArray table = font.fontTable(name); !table.isEmpty()) tables[tagOf(name)] = std::move(table);

  QByteArray& head = tables[tagOf("head")];
  QByteArray& maxp = tables[tagOf("maxp")];
  QByteArray& hhea = tables[tagOf("hhea")];
  QByteArray& hmtx = tables[tagOf("hmtx")];
  QByteArray& os2 = tables[tagOf("OS/2")];
  if (head.size() < 54 || maxp.size() < 6 || hhea.size() < 36 || os2.size() < 78) return {};
  const quint16 glyphCount = qFromBigEndian<quint16>(maxp.constData() + 4);
  const quint16 unitsPerEm = qFromBigEndian<quint16>(head.constData() + 18);
  const quint16 metricCount = qFromBigEndian<quint16>(hhea.constData() + 34);
  if (unitsPerEm == 0 || metricCount == 0 || hmtx.size() < 4 * qsizetype(metricCount)) return {};

  // A bitmap font's measures in Qt come from its pictures' strike, not from its design metrics: the twin takes the
  // measures Qt gives the font at a reference size, so that emoji keep their place and spacing.
  QRawFont reference = font;
  reference.setPixelSize(referencePixels);
  const auto units = [&](qreal pixels) { return qRound(pixels * unitsPerEm / referencePixels); };
  const int ascent = units(reference.ascent());
  const int descent = units(reference.descent());
  const int lineGap = units(reference.leading());
  double advanceScale = 1;
  const QList<quint32> sample = reference.glyphIndexesForString(QString(QChar(0xD83D)) + QChar(0xDE00));  // 😀
  if (sample.size() == 1 && sample.front() != 0) {
    const quint32 glyph = std::min<quint32>(sample.front(), metricCount - 1u);
    const quint16 design = qFromBigEndian<quint16>(hmtx.constData() + 4 * glyph);
    const QList<QPointF> drawn = reference.advancesForGlyphIndexes(sample);
    if (design > 0 && !drawn.isEmpty() && drawn.front().x() > 0)
      advanceScale = drawn.front().x() * unitsPerEm / referencePixels / design;
  }
  for (quint16 i = 0; i < metricCount; ++i) {
    char* advance = hmtx.data() + 4 * qsizetype(i);
    qToBigEndian<quint16>(quint16(qBound(0, qRound(qFromBigEndian<quint16>(advance) * advanceScale), 0xffff)), advance);
  }
  qToBigEndian<qint16>(qint16(ascent), hhea.data() + 4);
  qToBigEndian<qint16>(qint16(-descent), hhea.data() + 6);
  qToBigEndian<qint16>(qint16(lineGap), hhea.data() + 8);
  qToBigEndian<quint16>(quint16(qBound(0, qRound(qFromBigEndian<quint16>(hhea.constData() + 10) * advanceScale), 0xffff)),
                        hhea.data() + 10);
  qToBigEndian<qint16>(qint16(ascent), os2.data() + 68);
  qToBigEndian<qint16>(qint16(-descent), os2.data() + 70);
  qToBigEndian<qint16>(qint16(lineGap), os2.data() + 72);
  qToBigEndian<quint16>(quint16(ascent), os2.data() + 74);
  qToBigEndian<quint16>(quint16(descent), os2.data() + 76);

  // TrueType outlines need the long form of the maximum profile; the twin's outlines are all empty.
  if (maxp.size() < 32) {
    maxp = maxp.left(6);
    maxp.append(26, '\0');
    qToBigEndian<quint16>(1, maxp.data() + 14);  // maxZones
  }
  qToBigEndian<quint32>(0x00010000, maxp.data());
  qToBigEndian<quint32>(0, head.data() + 8);   // the file's checksum adjustment, set below
  qToBigEndian<qint16>(0, head.data() + 50);   // short glyph locations
  // Every glyph starts and ends at offset 0 of a glyph table holding nothing: every outline is empty.
  tables[tagOf("loca")] = QByteArray(2 * (qsizetype(glyphCount) + 1), '\0');
  tables[tagOf("glyf")] = QByteArray(4, '\0');
  tables[tagOf("name")] = namingTable(family);

  const auto count = quint16(tables.size());
  quint16 power = 1;
  quint16 exponent = 0;
  while (power * 2 <= count) {
    power = quint16(power * 2);
    ++exponent;
  }
  QByteArray file;
  put32(file, 0x00010000);
  put16(file, count);
  put16(file, quint16(power * 16));
  put16(file, exponent);
  put16(file, quint16(count * 16 - power * 16));
  qsizetype offset = 12 + 16 * qsizetype(count);
  qsizetype headOffset = 0;
  for (const auto& [tag, data] : tables) {  // the directory is sorted by tag
    put32(file, tag);
    put32(file, checksum(data));
    put32(file, quint32(offset));
    put32(file, quint32(data.size()));
    if (tag == tagOf("head")) headOffset = offset;
    offset += (data.size() + 3) / 4 * 4;
  }
  for (const auto& [tag, data] : tables) {
    file += data;
    file.append((4 - data.size() % 4) % 4, '\0');
  }
  qToBigEndian<quint32>(0xB1B0AFBA - checksum(file), file.data() + headOffset + 8);
  return file;
}

namespace {

QRawFont colourEmojiFont() {
  const QString family = QString::fromLatin1(ui::emojiFamily);
  QRawFont font = QRawFont::fromFont(QFont(family));
  // Without the colour font, fontconfig answers with another: no twin then.
  if (!font.isValid() || font.familyName() != family) return {};
  return font;
}

// Qt hands an application font to fontconfig as well, which would then offer the twin as a fallback for emoji in
// text that names no emoji font, and the twin would draw them as nothing. Qt keeps its own record of the font (what
// text naming the twin uses), so fontconfig's is taken back.
void hideFromFallbacks(const QString& family) {
  FcFontSet* fonts = FcConfigGetFonts(nullptr, FcSetApplication);
  if (fonts == nullptr) return;
  const QByteArray name = family.toUtf8();
  int kept = 0;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcChar8* value = nullptr;
    if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &value) == FcResultMatch &&
        name == reinterpret_cast<const char*>(value)) {
      FcPatternDestroy(fonts->fonts[i]);
      continue;
    }
    fonts->fonts[kept++] = fonts->fonts[i];
  }
  fonts->nfont = kept;
}

}  // namespace

const QString& emojiLayoutFamily() {
  static const QString family = [] {
    const QRawFont colour = colourEmojiFont();
    const QByteArray twin = layoutTwinOf(colour, QStringLiteral("Vosperine Emoji Layout"));
    if (twin.isEmpty()) return QString();
    const int id = QFontDatabase::addApplicationFontFromData(twin);
    const QString registered = id < 0 ? QString() : QFontDatabase::applicationFontFamilies(id).value(0);
    if (!registered.isEmpty()) hideFromFallbacks(registered);
    return registered;
  }();
  return family;
}

namespace {

// The colour font at the sizes drawn lately. The fonts hold Qt's font engines, which must go before the application
// does: the fonts are dropped when it ends.
struct DrawingFonts {
  std::mutex mutex;
  QRawFont colour = colourEmojiFont();
  // Each size keeps its drawn glyphs; a widget draws a handful of sizes, a program with several boards a few dozen.
  LruCache<std::string, QRawFont> bySize{64};
};

DrawingFonts& drawingFonts() {
  static DrawingFonts fonts;
  static const bool registered = [] {
    qAddPostRoutine([] {
      const std::lock_guard lock(drawingFonts().mutex);
      drawingFonts().bySize.clear();
      drawingFonts().colour = QRawFont();
    });
    return true;
  }();
  (void)registered;
  return fonts;
}

}  // namespace

QRawFont emojiDrawingFont(qreal pixelSize) {
  DrawingFonts& fonts = drawingFonts();
  const std::lock_guard lock(fonts.mutex);
  if (!fonts.colour.isValid()) return {};
  std::string key;
  appendKey(key, double(pixelSize));
  if (auto found = fonts.bySize.find(key)) return std::move(*found);
  QRawFont font = fonts.colour;
  font.setPixelSize(pixelSize);
  fonts.bySize.insert(key, font);
  return font;
}

bool redirectToColourFont(QGlyphRun& run) {
  const QString& twin = emojiLayoutFamily();
  if (twin.isEmpty() || run.rawFont().familyName() != twin) return false;
  const QRawFont colour = emojiDrawingFont(run.rawFont().pixelSize());
  if (!colour.isValid()) return false;
  run.setRawFont(colour);
  return true;
}

}  // namespace vosperine::widget
