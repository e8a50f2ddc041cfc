#pragma once
// A widget the user placed on the desktop: its kind, size, chosen board and place. The widget program keeps them
// in its own item of the shared container ("widgets"), so a restart shows the same widgets.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Json.h"
#include "core/Uuid.h"
#include "widget/BoardStyle.h"

namespace vosperine {
class SharedStore;
}

namespace vosperine::widget {

enum class WidgetFamily { small, medium, large };

// Every family, in the order a size menu offers them.
inline constexpr std::array<WidgetFamily, 3> allWidgetFamilies{WidgetFamily::small, WidgetFamily::medium,
                                                               WidgetFamily::large};

// "small", "medium" or "large".
std::string_view rawValue(WidgetFamily family);
std::optional<WidgetFamily> widgetFamilyFromRaw(std::string_view raw);

// The family's size in logical pixels: 170×170, 364×170, 364×382.
struct WidgetSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const WidgetSize&, const WidgetSize&) = default;
};
WidgetSize familySize(WidgetFamily family);

struct PlacedWidget {
  Uuid id = Uuid::random();
  BoardStyle style = BoardStyle::single;
  WidgetFamily family = WidgetFamily::small;
  // The chosen board's entity id (its uppercase UUID text); absent: the first ready board.
  std::optional<std::string> board;
  // Top-left corner on the desktop, in logical pixels.
  int x = 0;
  int y = 0;

  // {"id", "style", "family", "board"?, "x", "y"}. Throws JsonDecodeError for a missing key or an unknown style or
  // family.
  static PlacedWidget fromJson(const Json& json);
  Json toJson() const;
  friend bool operator==(const PlacedWidget&, const PlacedWidget&) = default;
};

// The name of the widget program's item in the shared container.
inline constexpr std::string_view placedWidgetsItem = "widgets";

struct LoadedWidgets {
  std::vector<PlacedWidget> widgets;
  // The item was read but not all of it decoded; what was read is kept as "widgets.damaged".
  bool damaged = false;
  // The item exists but cannot be read (permissions, an I/O error): a save now would replace widgets that are
  // still there, so the caller should not save.
  bool unreadable = false;
};

// The placed widgets in the order they were placed (each id once). A record that does not decode is skipped and an
// item that is not a list reads as none; either way the item as read is copied to "widgets.damaged" first, so that
// the next save cannot lose it.
LoadedWidgets loadPlacedWidgets(const SharedStore& store);
// Replaces the item whole, atomically; false when it could not be written.
bool savePlacedWidgets(const SharedStore& store, const std::vector<PlacedWidget>& widgets);

}  // namespace vosperine::widget
