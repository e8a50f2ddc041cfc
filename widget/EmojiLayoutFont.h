#pragma once
// Emoji without the cost of their pictures when text is laid out.
//
// The colour emoji font keeps its glyphs as PNG pictures, and Qt's FreeType engine keeps no glyph cache for colour
// fonts: each time a text is shaped, every emoji's picture is decoded again only to learn its advance. The fitting
// search shapes every note at each size it tries, so a board full of emoji paid for thousands of decodes.
//
// The layout font is a twin of the colour font made from its own tables: the same character map, the same
// substitutions (sequences joined into one glyph, flags, skin tones), the same glyph numbers, the advances and line
// metrics Qt gives the colour font, and no pictures (every glyph is empty). Widget text lays its emoji out in the
// twin, cheaply; the glyphs the twin placed are then drawn from the colour font at the same places, so what was
// measured is what is drawn.
#include <QGlyphRun>
#include <QRawFont>
#include <QString>

namespace vosperine::widget {

// The twin's font file (TrueType, empty outlines) of a font given as a raw font, under the family name `family`;
// empty when the font lacks one of the tables a twin needs.
QByteArray layoutTwinOf(const QRawFont& font, const QString& family);

// The family name of the colour emoji font's twin, registered with the application's font database on first use (a
// GUI application must exist; the program makes it on its GUI thread before it lays out any text); empty when the
// colour font is not installed or its twin could not be made, in which case emoji are laid out in the colour font.
const QString& emojiLayoutFamily();

// The colour emoji font at `pixelSize`, for drawing what the twin laid out; kept for the program's life, so that Qt's
// cache of drawn glyphs, which lives with the font, survives from one drawing to the next.
QRawFont emojiDrawingFont(qreal pixelSize);

// Whether a glyph run was laid out in the twin; if so, `run` is the same glyphs at the same places in the colour font.
bool redirectToColourFont(QGlyphRun& run);

}  // namespace vosperine::widget
