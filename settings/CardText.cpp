#include "settings/CardText.h"

#include "ui/PlainText.h"
#include "ui/UiKit.h"

namespace vosperine::ui {
namespace {

// A wrapping label whose least size is one short line: its real height comes from its width (height for width),
// so a column of them is as tall as its texts at the column's width, not at the narrowest width they allow.
class WrappingLabel final : public PlainTextLabel {
 public:
  using PlainTextLabel::PlainTextLabel;
  QSize minimumSizeHint() const override {
    if (!wordWrap()) return PlainTextLabel::minimumSizeHint();
    const QMargins margins = contentsMargins();
    return {fontMetrics().averageCharWidth() * 12 + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
  }
};

}  // namespace

QLabel* styledLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent, bool wrap) {
  auto* label = new WrappingLabel(text, parent);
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
