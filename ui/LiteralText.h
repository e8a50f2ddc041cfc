#pragma once
// Other people's text (names, notes, server texts) shown literally where Qt would otherwise read markup.
#include <QString>

namespace vosperine::ui {

// A tooltip that shows the text literally.
QString plainToolTip(const QString& text);

// A window title that shows the text as it stands: Qt would take "[*]" for the modified-marker placeholder.
QString windowTitleText(const QString& text);

}  // namespace vosperine::ui
