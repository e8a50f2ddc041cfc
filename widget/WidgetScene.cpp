/*
 * Paints a widget from its items, finds the button hit by a point, and computes which part of a
 * widget two scenes paint differently. changedArea pairs the items that paint the same and
 * collects the painted areas of the rest; paint with an area then clears that region and redraws
 * whatever reaches into it. Both steps measure an item's reach with paintedArea, so they agree on
 * which pixels belong to it. Item order is shared state: it decides what covers what, and clickAt
 * walks it backwards. Finished backgrounds are kept in one unlocked static cache shared by all
 * scenes, so painting belongs on a single thread.
 */
#include "widget/WidgetScene.h"

#include <QBrush>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <cmath>
#include <map>
#include <tuple>

#include "ui/Brand.h"
#include "ui/MossTexture.h"

namespace vosperine::widget {

namespace {

// The corners the desktop rounds a widget to.
constexpr qreal widgetCorner = 20;

QImage backgroundImage(const QSizeF& size, qreal ratio) {
  // Counted in device pixels and rounded up so that no edge is cut: 155.5 points at ratio 1.5 make
  // 233.25, so 234 pixels. Setting the ratio afterwards lets the painter below work in points.
  QImage image(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio)),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  // A new QImage holds uninitialised memory, and the corners outside the rounded shape are not
  // painted later.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF rect(QPointF(0, 0), size);
  QPainterPath shape;
  shape.addRoundedRect(rect, widgetCorner, widgetCorner);
  painter.fillPath(shape, ui::brandGradient(rect));
  QBrush moss(ui::mossTexture());
  // Without a transform a texture brush would tile the image at its own pixel size.
  moss.setTransform(ui::scaledToFill(ui::mossTexture(), rect));
  painter.fillPath(shape, moss);
  return image;
}

// The background is the same for every widget of a size: it is drawn once per size and pixel ratio (a few in all).
void paintBackground(QPainter& painter, const QRectF& rect) {
  static std::map<std::tuple<int, int, int>, QImage> drawn;
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
  // Size and ratio are keyed in whole hundredths, so tiny floating-point differences find the same
  // image; a ratio of 1.25 becomes 125.
  const auto key = std::make_tuple(int(std::lround(rect.width() * 100)), int(std::lround(rect.height() * 100)),
                                   int(std::lround(ratio * 100)));
  auto found = drawn.find(key);
  if (found == drawn.end()) {
    // Clearing comes before the insertion, so the image about to be drawn stays in the map, which
    // holds at most 16. A dropped size is drawn again when next needed.
    if (drawn.size() >= 16) drawn.clear();
    found = drawn.emplace(key, backgroundImage(rect.size(), ratio)).first;
  }
  painter.drawImage(rect.topLeft(), found->second);
}

// A circular arrow, open at the top right with its head there, filling most of `rect`.
void paintRefreshIcon(QPainter& painter, const QRectF& rect, const QColor& color) {
  const qreal side = std::min(rect.width(), rect.height());
  const qreal radius = side * 0.32;
  const QPointF centre = rect.center();
  // The stroke scales with the icon but stays at least 1.2 wide: side 20 gives 2.2, while side 10
  // would give 1.1 and gets 1.2.
  const qreal stroke = std::max<qreal>(1.2, side * 0.11);
  QPainterPath arc;
  const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  // Qt counts angles anticlockwise from three o'clock. Starting at 60° and sweeping 280° ends at
  // 340°, which leaves an 80° gap on the right.
  arc.arcMoveTo(circle, 60);
  arc.arcTo(circle, 60, 280);
  painter.strokePath(arc, QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
  // The head at the open end, pointing along the arc (anticlockwise at 340°, i.e. up and to the right).
  const qreal angle = qDegreesToRadians(340.0);
  // The sine is subtracted because y grows downwards on screen while the angle is counted upwards.
  const QPointF tip(centre.x() + radius * std::cos(angle), centre.y() - radius * std::sin(angle));
  const qreal head = side * 0.22;
  QPainterPath arrow;
  arrow.moveTo(tip + QPointF(head * 0.9, -head * 0.55));
  arrow.lineTo(tip + QPointF(-head * 0.55, -head * 0.75));
  arrow.lineTo(tip + QPointF(head * 0.25, head * 0.65));
  arrow.closeSubpath();
  painter.fillPath(arrow, color);
}

Json rectJson(const QRectF& rect) {
  const auto round = [](qreal value) { return std::round(value * 100) / 100; };
  return Json::array({round(rect.x()), round(rect.y()), round(rect.width()), round(rect.height())});
}

}  // namespace

// The offset is the same point paintItems draws the text at, so these rectangles match the
// painting. An item without text gives an empty list.
std::vector<QRectF> SceneItem::drawnLines() const {
  std::vector<QRectF> lines;
  if (!text) return lines;
  for (const auto& line : text->lineRects()) lines.push_back(line.translated(textAt));
  return lines;
}

QRectF SceneItem::paintedArea() const {
  // Antialiased edges and glyphs (emoji above all) reach a little past their frames.
  constexpr qreal spill = 2;
  // Text may run past its box, so its lines are joined in. A box from 10 to 50 across with a line
  // ending at 60 gives 8 to 62 once the spill is added.
  QRectF area = box;
  for (const auto& line : drawnLines()) area = area.united(line);
  return area.adjusted(-spill, -spill, spill, spill);
}

// A new field that affects painting must be compared here too, or changedArea will miss its
// changes and leave old pixels standing. Text colour needs no comparison because paintItems draws
// every text in white.
bool SceneItem::paintsAs(const SceneItem& other) const {
  if (shape != other.shape || box != other.box || fill != other.fill || border != other.border) return false;
  // When either text is missing, the items match only if both are; past this line both pointers
  // can be followed.
  if (!text || !other.text) return !text && !other.text;
  return textAt == other.textAt && text->sharesLayoutWith(*other.text);
}

QRegion changedArea(const WidgetScene& before, const WidgetScene& after) {
  const QRect whole(QPoint(0, 0), after.size().toSize());
  if (before.size() != after.size()) return QRegion(whole);
  // Each item of one scene is matched with an unmatched item of the other that paints the same; what is left over on
  // either side changed. Painting order matters only where items overlap, and those are repainted together.
  const auto& old = before.items();
  const auto& now = after.items();
  // Each old item can be matched once. Of two identical items before and one after, one is left
  // over and its area is repainted.
  std::vector<bool> matched(old.size(), false);
  QRegion changed;
  for (std::size_t i = 0; i < now.size(); ++i) {
    // Most drawings keep their structure: the same place first.
    std::size_t found = old.size();
    if (i < old.size() && !matched[i] && now[i].paintsAs(old[i])) found = i;
    // The old size stands for "not found", so this search is skipped when the same index already
    // matched.
    for (std::size_t j = 0; found == old.size() && j < old.size(); ++j)
      if (!matched[j] && now[i].paintsAs(old[j])) found = j;
    if (found < old.size()) matched[found] = true;
    else if (now[i].shape != SceneItem::Shape::none || now[i].text) changed += now[i].paintedArea().toAlignedRect();
  }
  // Leftover old items count as well, since their pixels must go. An item that moved thus adds
  // both its former and its new place.
  for (std::size_t j = 0; j < old.size(); ++j)
    if (!matched[j] && (old[j].shape != SceneItem::Shape::none || old[j].text))
      changed += old[j].paintedArea().toAlignedRect();
  // The spill around items at the edge can reach outside the widget.
  return changed.intersected(whole);
}

// The returned reference holds until the next add, which may move the items in memory; pointers
// from find and findAll end the same way.
SceneItem& WidgetScene::add(SceneItem item) {
  items_.push_back(std::move(item));
  return items_.back();
}

const SceneItem* WidgetScene::find(const std::string& role) const {
  for (const auto& item : items_)
    if (item.role == role) return &item;
  return nullptr;
}

std::vector<const SceneItem*> WidgetScene::findAll(const std::string& role) const {
  std::vector<const SceneItem*> found;
  for (const auto& item : items_)
    if (item.role == role) found.push_back(&item);
  return found;
}

void WidgetScene::paint(QPainter& painter) const { paintItems(painter, nullptr); }

void WidgetScene::paint(QPainter& painter, const QRegion& area) const {
  if (area.isEmpty()) return;
  painter.save();
  painter.setClipRegion(area);
  // Drawing translucent pixels over the old ones would blend with them and thicken soft edges at
  // every repaint. The clip confines the clearing to the area, although the filled bounding
  // rectangle may span gaps between its parts.
  painter.setCompositionMode(QPainter::CompositionMode_Clear);
  painter.fillRect(area.boundingRect(), Qt::transparent);
  painter.restore();
  paintItems(painter, &area);
}

void WidgetScene::paintItems(QPainter& painter, const QRegion* area) const {
  painter.save();
  if (area) painter.setClipRegion(*area);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setRenderHint(QPainter::TextAntialiasing);
  for (const auto& item : items_) {
    // Unchanged items that reach into the area are drawn too, because the clearing has wiped their
    // part of it.
    if (area && !area->intersects(item.paintedArea().toAlignedRect())) continue;
    switch (item.shape) {
      case SceneItem::Shape::none:
        break;
      case SceneItem::Shape::background:
        paintBackground(painter, item.box);
        break;
      case SceneItem::Shape::rect:
        painter.fillRect(item.box, item.fill);
        break;
      case SceneItem::Shape::circle: {
        QPainterPath circle;
        circle.addEllipse(item.box);
        painter.fillPath(circle, item.fill);
        break;
      }
      case SceneItem::Shape::capsule: {
        const qreal radius = item.box.height() / 2;
        QPainterPath capsule;
        capsule.addRoundedRect(item.box, radius, radius);
        painter.fillPath(capsule, item.fill);
        if (item.border.isValid() && item.border.alpha() > 0) {
          QPainterPath border;
          // A stroke is centred on its path, so a 1-point border is moved in by half a point to
          // stay inside the box. The radius shrinks alike: a capsule 20 high has radius 10 and a
          // border path of 9.5.
          border.addRoundedRect(item.box.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
          painter.strokePath(border, QPen(item.border, 1));
        }
        break;
      }
      case SceneItem::Shape::refreshIcon: {
        QPainterPath circle;
        circle.addEllipse(item.box);
        painter.fillPath(circle, item.fill);
        paintRefreshIcon(painter, item.box, QColor::fromRgbF(1, 1, 1, 0.85f));
        break;
      }
    }
    if (item.text) {
      painter.setPen(Qt::white);
      item.text->draw(painter, item.textAt);
    }
  }
  painter.restore();
}

std::optional<ClickTarget> WidgetScene::clickAt(QPointF point) const {
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (it->click && it->box.contains(point)) return it->click;
  return std::nullopt;
}

Json WidgetScene::dump() const {
  Json items = Json::array();
  for (const auto& item : items_) {
    Json entry{{"role", item.role}, {"box", rectJson(item.box)}};
    if (item.text) {
      entry["text"] = item.text->drawnText().toStdString();
      // This size is the font size, while the one at the top level is the widget's.
      entry["size"] = std::round(item.fontSize * 1000) / 1000;
      if (item.lineLimit) entry["lineLimit"] = *item.lineLimit;
      Json lines = Json::array();
      for (const auto& line : item.drawnLines()) lines.push_back(rectJson(line));
      entry["lines"] = std::move(lines);
      // Written only when true, so a missing key means the text fits.
      if (item.text->truncated()) entry["truncated"] = true;
    }
    // HexArgb puts alpha first: half-transparent white reads #80ffffff.
    if (item.fill.isValid()) entry["fill"] = item.fill.name(QColor::HexArgb).toStdString();
    if (!item.accessibleName.empty()) entry["accessibleName"] = item.accessibleName;
    if (item.click) {
      // Any kind other than showAuthor is written as refresh, so a new kind needs its own name
      // here.
      entry["click"] = {{"kind", item.click->kind == ClickTarget::Kind::showAuthor ? "showAuthor" : "refresh"},
                        {"board", item.click->board}};
      if (item.click->kind == ClickTarget::Kind::showAuthor) entry["click"]["author"] = item.click->author;
    }
    items.push_back(std::move(entry));
  }
  return Json{{"size", Json::array({size_.width(), size_.height()})}, {"items", std::move(items)}};
}

}  // namespace vosperine::widget
