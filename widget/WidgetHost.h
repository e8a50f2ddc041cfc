#pragma once
// The desktop host of the placed widgets: each is a frameless window kept below other windows on every desktop,
// drawn from the entry the scheduler shows. A click on an author chip or the refresh button runs its action through
// the scheduler; a click anywhere else opens the widget's link with the host's link opener (the program hands links
// to the app, see AppLink.h). The context menu chooses the board, the size, adds a widget from the gallery or removes
// this one; dragging moves the widget.
#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QUrl>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/Uuid.h"
#include "widget/AppLink.h"
#include "widget/BoardEntry.h"
#include "widget/BoardWidgetView.h"
#include "widget/PlacedWidget.h"
#include "widget/TextEngine.h"
#include "widget/WidgetScene.h"

class QMenu;
class QScrollArea;
class QVariantAnimation;

namespace vosperine::widget {

class WidgetScheduler;
class WidgetHost;

// Opens a link with the desktop's URL handler.
void openWithDesktop(const QUrl& url);

// Marks a top-level window to be shown on every desktop (X11 and XWayland, through the window manager's
// _NET_WM_DESKTOP and _NET_WM_STATE_STICKY); does nothing on other platforms. Call before and after showing.
void keepOnEveryDesktop(QWidget* window);

// Where a new widget of `size` goes in a screen's `area` beside the placed widgets `taken`: at `wanted` when it is
// free there (moved inside the area), else in the next free place row by row from the top, a gap from every
// other widget; when the area is full, in a cascade from its top-left corner where it covers no widget whole.
QPoint freePlace(QSize size, const QRect& area, const std::vector<QRect>& taken, std::optional<QPoint> wanted);
// Where a widget at `rect` stays on screen: unmoved when one of the screens' `areas` holds it whole, else moved
// inside the area that shows most of it (the first, the primary screen's, when none shows any).
QPoint onScreen(const QRect& rect, const std::vector<QRect>& areas);

class WidgetWindow : public QWidget {
 public:
  WidgetWindow(WidgetHost& host, const PlacedWidget& placed, QWidget* parent = nullptr);

  const Uuid& id() const { return placed_.id; }
  const PlacedWidget& placed() const { return placed_; }
  const BoardEntry& entry() const { return entry_; }
  const WidgetScene& scene() const { return *scene_; }
  // Whether the old face is still fading into the new one.
  bool fading() const { return !previous_.isNull(); }
  // For tests: how often the widget was laid out, what its last drawing painted again, and what is drawn.
  std::uint64_t drawings() const { return drawings_; }
  const QRegion& lastPainted() const { return lastPainted_; }
  const QImage& drawing() const { return current_; }

  // A new entry, kind, size or place; the face fades over when the shown notes change.
  void setEntry(const BoardEntry& entry);
  void setPlaced(const PlacedWidget& placed);

  // What a click at this point does (as a release without a drag).
  void clickAt(QPointF point);
  // The context menu, built for this widget as it is now.
  QMenu* makeContextMenu();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void render(bool fade);

  WidgetHost& host_;
  PlacedWidget placed_;
  BoardEntry entry_;
  std::unique_ptr<WidgetScene> scene_;
  FaceMemo faceMemo_;
  // The view last drawn: a new entry that draws the same is neither laid out nor painted.
  std::optional<BoardWidgetView> drawnView_;
  std::string identity_;
  QImage current_;
  QImage previous_;
  std::uint64_t drawings_ = 0;
  QRegion lastPainted_;
  qreal fade_ = 1;
  QVariantAnimation* fadeAnimation_ = nullptr;
  std::optional<QPoint> pressAt_;
  QPoint windowAtPress_;
  bool dragging_ = false;
};

// The gallery: the three kinds with their names, descriptions and a preview, each offered in the three sizes.
class WidgetGallery : public QDialog {
 public:
  using Choose = std::function<void(BoardStyle, WidgetFamily)>;
  WidgetGallery(Choose choose, QWidget* parent = nullptr);

  // Sizes the shown gallery to show every kind, or as much as a screen's `area` holds (the kinds then scroll), and
  // centres it there.
  void fitInto(const QRect& area);

 private:
  QScrollArea* kinds_ = nullptr;
};

class WidgetHost : public QObject {
 public:
  WidgetHost(WidgetScheduler& scheduler, LinkOpener opener = openWithDesktop, QObject* parent = nullptr);
  ~WidgetHost() override;

  WidgetScheduler& scheduler() { return scheduler_; }
  const TextMeasurer& measurer() const { return measurer_; }
  const LinkOpener& opener() const { return opener_; }

  // The window of a placed widget, if it is placed.
  WidgetWindow* window(const Uuid& id) const;
  std::vector<WidgetWindow*> windows() const;

  // Opens the gallery (one at a time); a chosen kind and size is placed near `near` (screen coordinates).
  WidgetGallery* openGallery(std::optional<QPoint> near = std::nullopt);
  WidgetGallery* gallery() const { return gallery_; }

  // Where a placed widget's window is shown: at its place when a screen holds it whole, else moved onto the screen
  // that shows most of it.
  QPoint shownPlace(const PlacedWidget& widget) const;
  // Moves the window of every widget that lies partly off the screens onto one (at start, and when the screens
  // change). The stored places stay: only a move by the user changes a widget's place.
  void keepWidgetsOnScreen();

  // Makes the windows match the placed widgets: new ones open, removed ones close, the rest follow their kind,
  // size and place.
  void syncWindows();

 private:
  WidgetScheduler& scheduler_;
  LinkOpener opener_;
  QtTextMeasurer measurer_;
  std::map<Uuid, std::unique_ptr<WidgetWindow>> windows_;
  QPointer<WidgetGallery> gallery_;
};

}  // namespace vosperine::widget
