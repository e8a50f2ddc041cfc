/*
 * Keeps the list of placed widgets as a JSON array in the shared store and reads it back. Loading
 * tells three outcomes apart: a missing item gives an empty list, a failed read sets `unreadable`,
 * and content that cannot be fully decoded sets `damaged` after its bytes are written aside.
 * Records are decoded one by one, so a bad one does not cost the others.
 */
#include "widget/PlacedWidget.h"

#include <algorithm>

#include "core/SharedStore.h"

namespace vosperine::widget {

namespace {

// The bound is checked on the 64-bit value, before the cast could cut it: 1000000 passes, 1000001
// throws.
int requireInt(const Json& json, std::string_view key) {
  const auto value = json::requireInt64(json, key);
  if (value < -1'000'000 || value > 1'000'000) throw JsonDecodeError(std::string(key) + " is out of range");
  return static_cast<int>(value);
}

}  // namespace

std::string_view rawValue(WidgetFamily family) {
  switch (family) {
    case WidgetFamily::small:
      return "small";
    case WidgetFamily::medium:
      return "medium";
    case WidgetFamily::large:
      return "large";
  }
  return "small";
}

// Searches through rawValue, so reading and writing share one spelling; the match is exact, and
// "Small" gives nothing.
std::optional<WidgetFamily> widgetFamilyFromRaw(std::string_view raw) {
  for (const WidgetFamily family : allWidgetFamilies)
    if (rawValue(family) == raw) return family;
  return std::nullopt;
}

WidgetSize familySize(WidgetFamily family) {
  switch (family) {
    case WidgetFamily::small:
      return {170, 170};
    case WidgetFamily::medium:
      return {364, 170};
    case WidgetFamily::large:
      return {364, 382};
  }
  return {170, 170};
}

PlacedWidget PlacedWidget::fromJson(const Json& json) {
  json::requireObject(json, "placed widget");
  PlacedWidget widget;
  widget.id = json::requireUuid(json, "id");
  const auto style = boardStyleFromRaw(json::requireString(json, "style"));
  if (!style) throw JsonDecodeError("unknown widget style");
  widget.style = *style;
  const auto family = widgetFamilyFromRaw(json::requireString(json, "family"));
  if (!family) throw JsonDecodeError("unknown widget family");
  widget.family = *family;
  widget.board = json::optionalString(json, "board");
  widget.x = requireInt(json, "x");
  widget.y = requireInt(json, "y");
  return widget;
}

Json PlacedWidget::toJson() const {
  Json out = Json::object();
  out["id"] = json::uuidValue(id);
  out["style"] = std::string(rawValue(style));
  out["family"] = std::string(rawValue(family));
  json::putOptional(out, "board", board);
  out["x"] = x;
  out["y"] = y;
  return out;
}

LoadedWidgets loadPlacedWidgets(const SharedStore& store) {
  LoadedWidgets out;
  const platform::FileRead read = store.readSharedItem(placedWidgetsItem);
  if (read.absent()) return out;
  // The empty list returned here does not mean that no widgets are stored; callers must look at
  // `unreadable` first.
  if (read.failed()) {
    out.unreadable = true;
    return out;
  }
  const auto keepAside = [&] { store.writeShared(read.bytes, std::string(placedWidgetsItem) + ".damaged"); };
  Json value;
  try {
    // A read that is neither absent, failed nor found joins the path of malformed JSON.
    if (!read.found()) throw JsonDecodeError("not data");
    value = json::parse(textOf(read.bytes));
    if (!value.is_array()) throw JsonDecodeError("not a list");
  } catch (const std::exception&) {
    keepAside();
    out.damaged = true;
    return out;
  }
  bool skipped = false;
  for (const auto& record : value) {
    try {
      PlacedWidget widget = PlacedWidget::fromJson(record);
      // The first record with an id wins: ids A, B, A load as A, B. A repeat is dropped without
      // counting as damage.
      const bool repeated = std::any_of(out.widgets.begin(), out.widgets.end(),
                                        [&](const PlacedWidget& other) { return other.id == widget.id; });
      if (!repeated) out.widgets.push_back(std::move(widget));
    } catch (const std::exception&) {
      skipped = true;
    }
  }
  // A record this version cannot read (hand-edited, or written by a newer one) survives in the copy aside.
  if (skipped) {
    // The copy holds the whole item as read, since the next save writes only the widgets it is
    // given.
    keepAside();
    out.damaged = true;
  }
  return out;
}

bool savePlacedWidgets(const SharedStore& store, const std::vector<PlacedWidget>& widgets) {
  Json array = Json::array();
  for (const auto& widget : widgets) array.push_back(widget.toJson());
  std::string text;
  try {
    // The text is finished before the store is touched, so a failed dump leaves the stored list as
    // it was.
    text = json::dump(array);
  } catch (const std::exception&) {
    return false;
  }
  return store.writeShared(bytesOf(text), placedWidgetsItem);
}

}  // namespace vosperine::widget
