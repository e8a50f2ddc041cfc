#pragma once
// The symbols of the settings window and its sheets, drawn in one colour (the icon theme has no dependable match
// for all of them).
#include <QColor>
#include <QIcon>

namespace vosperine::ui {

enum class SettingsSymbol { plus, minus, personBadgePlus, serverRack, cloud, externalDrive, trash, xmarkCircleFill };

QIcon settingsSymbol(SettingsSymbol symbol, const QColor& colour, int size = 14);

}  // namespace vosperine::ui
