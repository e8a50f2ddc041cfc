#pragma once
// What one widget draws, as a list of placed items: painting replays them in order, a click finds the button under
// it, and the layout dump (for tests and for a person) lists every item's box and, for texts, the lines drawn.
#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Json.h"
#include "widget/TextEngine.h"

class QPainter;
class QRegion;

namespace vosperine::widget {

// What a click on a button of the widget does; a click anywhere else opens the widget's link.
struct ClickTarget {
  enum class Kind { showAuthor, refresh };
  Kind kind = Kind::refresh;
  std::string board;   // the board's UUID text, empty when the widget has none
  std::string author;  // showAuthor: the chip's author, empty for the Latest chip
  friend bool operator==(const ClickTarget&, const ClickTarget&) = default;
};

struct SceneItem {
  enum class Shape { none, background, rect, circle, capsule, refreshIcon };

  std::string role;  // what the item is, e.g. "note", "row", "chip", "status", "refresh"
  QRectF box;        // the frame the item was given
  Shape shape = Shape::none;
  QColor fill;
  QColor border;  // a 1-point border inside a capsule, when valid
  // A text drawn with its top-left corner at `textAt`.
  std::shared_ptr<const TextBlock> text;
  QPointF textAt;
  double fontSize = 0;
  std::optional<int> lineLimit;
  std::string accessibleName;
  std::optional<ClickTarget> click;

  // Where the text's lines are drawn, in widget coordinates.
  std::vector<QRectF> drawnLines() const;
  // What painting the item may touch: its box and its text's lines, with room for antialiasing.
  QRectF paintedArea() const;
  // Whether the two items paint the same pixels (what they are for and do aside).
  bool paintsAs(const SceneItem& other) const;
};

class WidgetScene {
 public:
  explicit WidgetScene(QSizeF size) : size_(size) {}

  QSizeF size() const { return size_; }
  SceneItem& add(SceneItem item);
  const std::vector<SceneItem>& items() const { return items_; }
  // The first item with that role, or nothing.
  const SceneItem* find(const std::string& role) const;
  std::vector<const SceneItem*> findAll(const std::string& role) const;

  void paint(QPainter& painter) const;
  // Paints over what lies in `area` only: cleared, then the items that reach into it, in order.
  void paint(QPainter& painter, const QRegion& area) const;
  // The button under a point, if any (later items lie above earlier ones).
  std::optional<ClickTarget> clickAt(QPointF point) const;
  // {"size": [w, h], "items": [{"role", "box": [x, y, w, h], "text"?, "size"?, "lineLimit"?, "lines"?: [[x, y, w, h],
  // …], "truncated"?, "fill"?, "click"?}, …]}
  Json dump() const;

 private:
  // Every item, or those that reach into `area` (clipped to it).
  void paintItems(QPainter& painter, const QRegion* area) const;

  QSizeF size_;
  std::vector<SceneItem> items_;
};

// Where `after` paints differently from `before`: the areas of the items that changed, came or went (empty when
// both paint the same; all of it when their sizes differ).
QRegion changedArea(const WidgetScene& before, const WidgetScene& after);

}  // namespace vosperine::widget
