#include "ui/LiteralText.h"

namespace vosperine::ui {

QString plainToolTip(const QString& text) {
  // "<qt>" makes Qt read the tooltip as rich text, so the escaped text shows exactly as written.
  return QStringLiteral("<qt>") + text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")) +
         QStringLiteral("</qt>");
}

QString windowTitleText(const QString& text) {
  QString out = text;
  out.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
  return out;
}

}  // namespace vosperine::ui
