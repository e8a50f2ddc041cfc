#include "settings/CardText.h"

#include "app/PlainText.h"
#include "app/UiKit.h"

namespace vosperine::ui {

QLabel* styledLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent, bool wrap) {
  auto* label = new PlainTextLabel(text, parent);
  label->setFont(font);
  label->setWordWrap(wrap);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

QFont phraseFont(int pixelSize) {
  QFont result = ui::font(TextStyle::body, {.weight = QFont::Medium, .monospaced = true});
  result.setPixelSize(pixelSize);
  return result;
}

}  // namespace vosperine::ui
