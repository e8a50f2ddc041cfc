#pragma once
// The small line symbols of the windows (copy, check mark, share, restart, gear, smile, close), drawn in a given
// colour: the icon theme has no dependable match for all of them.
#include <QColor>
#include <QIcon>

namespace vosperine::ui {

enum class Symbol { copy, checkmark, share, restart, gear, smile, xmark };

QIcon symbolIcon(Symbol symbol, const QColor& colour, int size = 12, qreal weight = 1.5);

}  // namespace vosperine::ui
