#pragma once
#include <string>

#include "core/BoardRecords.h"

namespace vosperine {

class SharedStore;

// The second line of a board in a list of boards (the settings window's, the widget gallery's), from its record
// and the stored server list.
std::string boardStatusLine(const BoardConfig& board, const SharedStore& store);

}  // namespace vosperine
