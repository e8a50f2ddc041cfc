#pragma once
// Labels of the invitation screens: plain text in a text style and a label colour, wrapping where asked.
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

namespace vosperine::ui {

QLabel* styledLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent, bool wrap = false);
// The four words in a monospaced font.
QFont phraseFont(int pixelSize);

}  // namespace vosperine::ui
