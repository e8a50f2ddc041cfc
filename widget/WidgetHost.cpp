#include "widget/WidgetHost.h"

#include <QActionGroup>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "ui/AppBackdrop.h"
#include "ui/UiKit.h"
#include "widget/BoardWidgetView.h"
#include "widget/RenderCommand.h"
#include "widget/WidgetScheduler.h"

#if VOSPERINE_HAS_XCB
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>
#endif

namespace vosperine::widget {

namespace {

// How long the old face takes to fade into the new one.
constexpr int fadeMs = 350;
// Room between a widget and the next one placed beside it.
constexpr int placementGap = 16;
// How far each widget of a cascade lies from the one before.
constexpr int cascadeStep = 32;
// The gallery's previews are this many logical pixels square.
constexpr int previewSide = 96;

QString familyTitle(WidgetFamily family) {
  switch (family) {
    case WidgetFamily::small:
      return QStringLiteral("Small");
    case WidgetFamily::medium:
      return QStringLiteral("Medium");
    case WidgetFamily::large:
      return QStringLiteral("Large");
  }
  return {};
}

QSize sizeOf(WidgetFamily family) {
  const WidgetSize size = familySize(family);
  return {size.width, size.height};
}

// The usable area of the screen at `point`, else of the primary screen; none without a screen.
std::optional<QRect> screenAreaAt(QPoint point) {
  QScreen* screen = QGuiApplication::screenAt(point);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  return screen->availableGeometry();
}

QRect rectOf(const PlacedWidget& widget) { return {QPoint(widget.x, widget.y), sizeOf(widget.family)}; }

// The screens' usable areas, the primary screen's first.
std::vector<QRect> screenAreas() {
  std::vector<QRect> areas;
  if (QScreen* primary = QGuiApplication::primaryScreen()) areas.push_back(primary->availableGeometry());
  for (QScreen* screen : QGuiApplication::screens())
    if (screen != QGuiApplication::primaryScreen()) areas.push_back(screen->availableGeometry());
  return areas;
}

#if VOSPERINE_HAS_XCB
xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name) {
  const auto cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

void sendToRoot(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                std::array<uint32_t, 5> data) {
  xcb_client_message_event_t event;
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  for (size_t i = 0; i < data.size(); ++i) event.data.data32[i] = data[i];
  xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}
#endif

}  // namespace

void openWithDesktop(const QUrl& url) { QDesktopServices::openUrl(url); }

void keepOnEveryDesktop(QWidget* window) {
#if VOSPERINE_HAS_XCB
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* connection = x11->connection();
  const auto handle = xcb_window_t(window->winId());
  const xcb_atom_t desktop = atomNamed(connection, "_NET_WM_DESKTOP");
  const xcb_atom_t state = atomNamed(connection, "_NET_WM_STATE");
  const xcb_atom_t sticky = atomNamed(connection, "_NET_WM_STATE_STICKY");
  const xcb_atom_t skipPager = atomNamed(connection, "_NET_WM_STATE_SKIP_PAGER");
  if (desktop == XCB_ATOM_NONE || state == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE) return;
  constexpr uint32_t allDesktops = 0xFFFFFFFF;
  if (!window->isVisible()) {
    // Before mapping the window manager reads the properties; Qt keeps state atoms it does not set itself.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, handle, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    const xcb_atom_t states[] = {sticky, skipPager};
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, handle, state, XCB_ATOM_ATOM, 32,
                        skipPager == XCB_ATOM_NONE ? 1 : 2, states);
  } else {
    // A mapped window asks the window manager (source indication 1: an application).
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) return;
    sendToRoot(connection, screen->root, handle, desktop, {allDesktops, 1, 0, 0, 0});
    sendToRoot(connection, screen->root, handle, state, {1, sticky, skipPager, 1, 0});
  }
  xcb_flush(connection);
#else
  Q_UNUSED(window);
#endif
}

// ---- WidgetWindow

WidgetWindow::WidgetWindow(WidgetHost& host, const PlacedWidget& placed, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint | Qt::WindowDoesNotAcceptFocus),
      host_(host),
      placed_(placed) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setWindowTitle(QString::fromUtf8(displayName(placed.style).data(), qsizetype(displayName(placed.style).size())));
  setObjectName(QStringLiteral("widget-") + QString::fromStdString(placed.id.text()));
  fadeAnimation_ = new QVariantAnimation(this);
  fadeAnimation_->setStartValue(0.0);
  fadeAnimation_->setEndValue(1.0);
  fadeAnimation_->setDuration(fadeMs);
  fadeAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(fadeAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    fade_ = value.toReal();
    update();
  });
  connect(fadeAnimation_, &QVariantAnimation::finished, this, [this] {
    fade_ = 1;
    previous_ = QImage();
    update();
  });
  entry_ = host_.scheduler().currentEntry(placed.id).value_or(loadingEntry(Date::now()));
  setPlaced(placed);
  winId();  // the native window exists, so that it can be marked for every desktop before it is shown
  keepOnEveryDesktop(this);
}

void WidgetWindow::setEntry(const BoardEntry& entry) {
  entry_ = entry;
  render(true);
}

void WidgetWindow::setPlaced(const PlacedWidget& placed) {
  const bool restyled = !scene_ || placed.style != placed_.style || placed.family != placed_.family;
  placed_ = placed;
  setFixedSize(sizeOf(placed.family));
  // A window at its place stays there (the user just dropped it there, or it changed its size); one that is not yet
  // goes to its place, or onto a screen when that place lies off the screens.
  if (pos() != QPoint(placed.x, placed.y)) move(host_.shownPlace(placed));
  setWindowTitle(QString::fromUtf8(displayName(placed.style).data(), qsizetype(displayName(placed.style).size())));
  if (restyled) render(false);
}

void WidgetWindow::render(bool fade) {
  BoardWidgetView view{placed_.family, entry_, placed_.style};
  const qreal ratio = devicePixelRatioF();
  const bool drawnForThisRatio = !current_.isNull() && current_.devicePixelRatio() == ratio;
  // A new entry of the same timeline mostly draws what is drawn already (its date changes no text shown): nothing to
  // lay out or paint.
  if (drawnForThisRatio && drawnView_ && drawnView_->drawsAs(view)) {
    drawnView_ = std::move(view);
    return;
  }
  auto scene = std::make_unique<WidgetScene>(view.render(host_.measurer(), &faceMemo_));
  ++drawings_;
  const std::string identity = view.faceIdentity();
  // The face fades over only when the notes shown change; ages and the footer change in place.
  const bool fades = fade && identity != identity_ && !current_.isNull() && isVisible();
  if (fades) {
    previous_ = current_;
    fade_ = 0;
    fadeAnimation_->stop();
    fadeAnimation_->start();
  }
  // Only what changed is painted again (an age, the fetched line), over what is drawn.
  QRegion changed;
  if (drawnForThisRatio && scene_ && scene_->size() == scene->size()) {
    changed = changedArea(*scene_, *scene);
    if (!changed.isEmpty()) {
      QPainter painter(&current_);
      scene->paint(painter, changed);
    }
  } else {
    current_ = sceneImage(*scene, ratio);
    changed = QRegion(rect());
  }
  identity_ = identity;
  scene_ = std::move(scene);
  drawnView_ = std::move(view);
  lastPainted_ = changed;
  if (fades) update();
  else if (!changed.isEmpty()) update(changed);
}

void WidgetWindow::paintEvent(QPaintEvent* event) {
  // Drawn for another pixel ratio (the window moved to another screen, or was drawn before it was shown): redraw
  // sharp for this one.
  if (!current_.isNull() && current_.devicePixelRatio() != devicePixelRatioF()) render(false);
  QPainter painter(this);
  painter.setClipRegion(event->region());
  if (!previous_.isNull() && fade_ < 1) {
    painter.setOpacity(1 - fade_);
    painter.drawImage(0, 0, previous_);
    painter.setOpacity(fade_);
  }
  painter.drawImage(0, 0, current_);
}

void WidgetWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  keepOnEveryDesktop(this);
}

void WidgetWindow::clickAt(QPointF point) {
  if (const auto target = scene_->clickAt(point)) {
    if (target->kind == ClickTarget::Kind::showAuthor) host_.scheduler().showAuthor(target->board, target->author);
    else host_.scheduler().refreshBoard(target->board);
    return;
  }
  // Not even the board is known yet (a moment after start): there is nothing to open.
  if (entry_.loadingFrom && !entry_.board) return;
  const auto link = entry_.editURL(placed_.style);
  if (!link) return;
  const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(*link), QUrl::StrictMode);
  if (url.isValid() && host_.opener()) host_.opener()(url);
}

void WidgetWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  pressAt_ = event->globalPosition().toPoint();
  windowAtPress_ = pos();
  dragging_ = false;
}

void WidgetWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!pressAt_) return;
  const QPoint moved = event->globalPosition().toPoint() - *pressAt_;
  if (!dragging_ && moved.manhattanLength() >= QApplication::startDragDistance()) dragging_ = true;
  if (dragging_) move(windowAtPress_ + moved);
}

void WidgetWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressAt_) return QWidget::mouseReleaseEvent(event);
  pressAt_.reset();
  if (dragging_) {
    dragging_ = false;
    host_.scheduler().moveWidget(placed_.id, x(), y());
    return;
  }
  clickAt(event->position());
}

QMenu* WidgetWindow::makeContextMenu() {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setObjectName(QStringLiteral("widgetMenu"));
  WidgetScheduler& scheduler = host_.scheduler();
  const Uuid id = placed_.id;

  menu->addSection(QStringLiteral("Choose a board"));
  auto* boards = new QActionGroup(menu);
  auto* automatic = menu->addAction(QStringLiteral("First ready board"));
  automatic->setCheckable(true);
  automatic->setChecked(!placed_.board);
  boards->addAction(automatic);
  connect(automatic, &QAction::triggered, this, [&scheduler, id] { scheduler.selectBoard(id, std::nullopt); });
  for (const BoardEntity& entity : scheduler.boardChoices()) {
    const QString title = ui::menuText(QString::fromStdString(entity.name)) + QStringLiteral(" — ") +
                          ui::menuText(QString::fromStdString(entity.detail));
    auto* action = menu->addAction(title);
    action->setCheckable(true);
    action->setChecked(placed_.board == entity.id);
    action->setData(QString::fromStdString(entity.id));
    boards->addAction(action);
    connect(action, &QAction::triggered, this, [&scheduler, id, entity] { scheduler.selectBoard(id, entity); });
  }

  menu->addSeparator();
  QMenu* sizes = menu->addMenu(QStringLiteral("Size"));
  sizes->setObjectName(QStringLiteral("sizeMenu"));
  auto* sizeGroup = new QActionGroup(sizes);
  for (WidgetFamily family : allWidgetFamilies) {
    auto* action = sizes->addAction(familyTitle(family));
    action->setCheckable(true);
    action->setChecked(placed_.family == family);
    sizeGroup->addAction(action);
    connect(action, &QAction::triggered, this, [&scheduler, id, family] { scheduler.resizeWidget(id, family); });
  }
  auto* add = menu->addAction(QStringLiteral("Add a Widget…"));
  add->setObjectName(QStringLiteral("addWidget"));
  const QPoint beside = mapToGlobal(QPoint(width() + placementGap, 0));
  connect(add, &QAction::triggered, this, [this, beside] { host_.openGallery(beside); });
  auto* remove = menu->addAction(QStringLiteral("Remove Widget"));
  remove->setObjectName(QStringLiteral("removeWidget"));
  // The window goes away with the widget: leave its menu's handler first.
  connect(remove, &QAction::triggered, &host_, [&scheduler, id] { scheduler.removeWidget(id); }, Qt::QueuedConnection);
  return menu;
}

void WidgetWindow::contextMenuEvent(QContextMenuEvent* event) { makeContextMenu()->popup(event->globalPos()); }

// ---- Placement

namespace {

// Where `rect` lies inside `area`, moved as little as it takes (to the top-left corner when it is larger).
QPoint keptInside(const QRect& rect, const QRect& area) {
  const int x = std::clamp(rect.x(), area.left(), std::max(area.left(), area.right() + 1 - rect.width()));
  const int y = std::clamp(rect.y(), area.top(), std::max(area.top(), area.bottom() + 1 - rect.height()));
  return {x, y};
}

}  // namespace

QPoint freePlace(QSize size, const QRect& area, const std::vector<QRect>& taken, std::optional<QPoint> wanted) {
  const auto clear = [&](const QRect& place) {
    if (!area.contains(place)) return false;
    return std::none_of(taken.begin(), taken.end(), [&](const QRect& other) {
      return place.intersects(other.adjusted(-placementGap, -placementGap, placementGap, placementGap));
    });
  };
  if (wanted) {
    const QRect place(keptInside(QRect(*wanted, size), area), size);
    if (clear(place)) return place.topLeft();
  }
  // The next free slot, row by row from the top: the edges of the area and of the placed widgets, a gap apart.
  std::vector<int> xs{area.left() + placementGap};
  std::vector<int> ys{area.top() + placementGap};
  for (const QRect& other : taken) {
    xs.push_back(other.right() + 1 + placementGap);
    ys.push_back(other.bottom() + 1 + placementGap);
  }
  std::sort(xs.begin(), xs.end());
  std::sort(ys.begin(), ys.end());
  for (const int y : ys)
    for (const int x : xs)
      if (const QRect place(QPoint(x, y), size); clear(place)) return place.topLeft();
  // The screen is full: a cascade from the top-left corner, at a place where the new widget neither covers another
  // whole nor hides whole under one, nor starts where one does.
  const auto overlapsWholly = [&](const QRect& place) {
    return std::any_of(taken.begin(), taken.end(), [&](const QRect& other) {
      return place.contains(other) || other.contains(place) || place.topLeft() == other.topLeft();
    });
  };
  const int spanX = std::max(1, area.width() - size.width() - 2 * placementGap);
  const int spanY = std::max(1, area.height() - size.height() - 2 * placementGap);
  for (int step = 0; step < 400; ++step) {
    const int offset = step * cascadeStep;
    const QRect place(QPoint(area.left() + placementGap + (offset + offset / spanY * cascadeStep) % spanX,
                             area.top() + placementGap + offset % spanY),
                      size);
    if (!overlapsWholly(place)) return place.topLeft();
  }
  return keptInside(QRect(area.topLeft(), size), area);
}

QPoint onScreen(const QRect& rect, const std::vector<QRect>& areas) {
  if (areas.empty()) return rect.topLeft();
  for (const QRect& area : areas)
    if (area.contains(rect)) return rect.topLeft();
  // Onto the screen that shows most of it, else the first (the primary).
  const QRect* best = &areas.front();
  qint64 shown = 0;
  for (const QRect& area : areas) {
    const QRect common = area.intersected(rect);
    const qint64 amount = qint64(common.width()) * common.height();
    if (amount > shown) {
      shown = amount;
      best = &area;
    }
  }
  return keptInside(rect, *best);
}

// ---- WidgetGallery

WidgetGallery::WidgetGallery(Choose choose, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Widgets"));
  setObjectName(QStringLiteral("widgetGallery"));
  setAttribute(Qt::WA_DeleteOnClose);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* backdrop = new ui::AppBackdrop(this);
  outer->addWidget(backdrop);
  QVBoxLayout* layout = backdrop->contentLayout();
  layout->setContentsMargins(20, 20, 20, 16);
  layout->setSpacing(14);
  auto* intro = new QLabel(QStringLiteral("Add a widget to the desktop:"), this);
  intro->setFont(ui::font(ui::TextStyle::headline));
  layout->addWidget(intro);
  // The kinds scroll when the screen is too short for them (a large scale); the intro and "Done" stay in view.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("galleryKinds"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  auto* kinds = new QWidget(scroll);
  auto* kindsLayout = new QVBoxLayout(kinds);
  kindsLayout->setContentsMargins(0, 0, 0, 0);
  kindsLayout->setSpacing(14);
  scroll->setWidget(kinds);
  kinds->setAutoFillBackground(false);  // the backdrop shows through, as behind the rest
  layout->addWidget(scroll, 1);
  kinds_ = scroll;
  const QtTextMeasurer measurer;
  const BoardEntry preview = placeholderEntry(Date::now());
  // Drawn at the screen's pixel ratio and scaled down in device pixels, so that previews are sharp at any scale.
  const qreal ratio = devicePixelRatioF();
  for (BoardStyle style : allBoardStyles) {
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("preview-") + QString::fromLatin1(rawValue(style).data(), rawValue(style).size()));
    const QImage image = sceneImage(BoardWidgetView{WidgetFamily::small, preview, style}.render(measurer), ratio);
    const int side = int(std::lround(previewSide * ratio));
    QPixmap pixmap = QPixmap::fromImage(image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    picture->setPixmap(pixmap);
    row->addWidget(picture, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    auto* name = ui::plainLabel(QString::fromUtf8(displayName(style).data(), qsizetype(displayName(style).size())), this);
    name->setObjectName(QStringLiteral("name-") + QString::fromLatin1(rawValue(style).data(), rawValue(style).size()));
    name->setFont(ui::font(ui::TextStyle::headline));
    texts->addWidget(name);
    auto* description = ui::plainLabel(
        QString::fromUtf8(styleDescription(style).data(), qsizetype(styleDescription(style).size())), this);
    description->setObjectName(QStringLiteral("description-") +
                               QString::fromLatin1(rawValue(style).data(), rawValue(style).size()));
    description->setWordWrap(true);
    // Not squeezed to a narrow column of many lines, which would make the kinds' least height that of a tall list.
    description->setMinimumWidth(290);
    description->setFont(ui::font(ui::TextStyle::callout));
    QPalette palette = description->palette();
    palette.setColor(QPalette::WindowText, ui::secondaryLabel());
    description->setPalette(palette);
    texts->addWidget(description);
    auto* buttons = new QHBoxLayout();
    for (WidgetFamily family : allWidgetFamilies) {
      auto* button = ui::borderedButton(familyTitle(family), this);
      button->setObjectName(QStringLiteral("add-%1-%2")
                                .arg(QString::fromLatin1(rawValue(style).data(), rawValue(style).size()),
                                     QString::fromLatin1(rawValue(family).data(), rawValue(family).size())));
      connect(button, &QPushButton::clicked, this, [this, choose, style, family] {
        choose(style, family);
        close();
      });
      buttons->addWidget(button);
    }
    buttons->addStretch(1);
    texts->addLayout(buttons);
    row->addLayout(texts, 1);
    kindsLayout->addLayout(row);
  }
  kindsLayout->addStretch(1);
  auto* close = ui::borderedButton(QStringLiteral("Done"), this);
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  layout->addWidget(close, 0, Qt::AlignRight);
  setMinimumWidth(460);
}

void WidgetGallery::fitInto(const QRect& area) {
  // Tall enough for every kind at the width it has, unless the screen is shorter: then the kinds scroll.
  QWidget* content = kinds_->widget();
  // Measured as laid out: the layouts' pending requests run first.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const int contentWidth = kinds_->viewport()->width();
  // The scroll area scrolls whenever its view is lower than the content's least height, whatever the height at the
  // content's width: the larger of the two.
  const int contentHeight =
      std::max(content->hasHeightForWidth() ? content->heightForWidth(contentWidth) : content->sizeHint().height(),
               content->minimumSizeHint().height());
  const int frame = std::max(0, frameGeometry().height() - height());
  const int room = std::max(minimumSizeHint().height(), area.height() - frame);
  setMaximumHeight(room);
  // A few pixels to spare: a label measured a pixel taller once polished must not bring up the scroll bar.
  constexpr int spare = 4;
  const int wanted = height() + contentHeight + spare - kinds_->viewport()->height();
  resize(width(), std::clamp(wanted, minimumSizeHint().height(), room));
  const QRect framed(area.center() - QPoint(width() / 2, (height() + frame) / 2), QSize(width(), height() + frame));
  move(keptInside(framed, area));
}

// ---- WidgetHost

WidgetHost::WidgetHost(WidgetScheduler& scheduler, LinkOpener opener, QObject* parent)
    : QObject(parent), scheduler_(scheduler), opener_(std::move(opener)) {
  connect(&scheduler_, &WidgetScheduler::widgetsChanged, this, [this] { syncWindows(); });
  connect(&scheduler_, &WidgetScheduler::entryChanged, this, [this](const Uuid& id, const BoardEntry& entry) {
    if (WidgetWindow* shown = window(id)) shown->setEntry(entry);
  });
  // A screen that went away, shrank or changed its scale may leave widgets off screen: bring them back.
  const auto watch = [this](QScreen* screen) {
    connect(screen, &QScreen::availableGeometryChanged, this, [this] { keepWidgetsOnScreen(); });
    connect(screen, &QScreen::geometryChanged, this, [this] { keepWidgetsOnScreen(); });
  };
  for (QScreen* screen : QGuiApplication::screens()) watch(screen);
  connect(qApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen* screen) {
    watch(screen);
    keepWidgetsOnScreen();
  });
  connect(qApp, &QGuiApplication::screenRemoved, this, [this] { keepWidgetsOnScreen(); }, Qt::QueuedConnection);
  syncWindows();
}

QPoint WidgetHost::shownPlace(const PlacedWidget& widget) const { return onScreen(rectOf(widget), screenAreas()); }

void WidgetHost::keepWidgetsOnScreen() {
  // The windows move; the places stay as the user left them, for the screens (or the scale) they were made on.
  for (const auto& [id, shown] : windows_) {
    const QPoint at = shownPlace(shown->placed());
    if (shown->pos() != at) shown->move(at);
  }
}

WidgetHost::~WidgetHost() {
  if (gallery_) delete gallery_.data();
}

WidgetWindow* WidgetHost::window(const Uuid& id) const {
  const auto found = windows_.find(id);
  return found == windows_.end() ? nullptr : found->second.get();
}

std::vector<WidgetWindow*> WidgetHost::windows() const {
  std::vector<WidgetWindow*> result;
  for (const auto& placed : scheduler_.widgets())
    if (WidgetWindow* shown = window(placed.id)) result.push_back(shown);
  return result;
}

void WidgetHost::syncWindows() {
  std::map<Uuid, std::unique_ptr<WidgetWindow>> kept;
  for (const auto& placed : scheduler_.widgets()) {
    auto found = windows_.find(placed.id);
    std::unique_ptr<WidgetWindow> shown;
    if (found != windows_.end()) {
      shown = std::move(found->second);
      if (!(shown->placed() == placed)) shown->setPlaced(placed);
    } else {
      shown = std::make_unique<WidgetWindow>(*this, placed);
      shown->show();
    }
    kept.emplace(placed.id, std::move(shown));
  }
  windows_ = std::move(kept);  // the windows of removed widgets close here
}

WidgetGallery* WidgetHost::openGallery(std::optional<QPoint> near) {
  if (gallery_) {
    gallery_->raise();
    gallery_->activateWindow();
    return gallery_;
  }
  gallery_ = new WidgetGallery([this, near](BoardStyle style, WidgetFamily family) {
    // Beside the widget whose menu asked, when there is room there; else the next free place on that screen.
    const std::optional<QRect> area = screenAreaAt(near.value_or(QPoint(0, 0)));
    QPoint at = near.value_or(QPoint(placementGap, placementGap));
    if (area) {
      // Where the widgets are shown, which is where they are stored unless they had to be brought onto a screen.
      std::vector<QRect> taken;
      for (const auto& placed : scheduler_.widgets()) {
        const WidgetWindow* shown = window(placed.id);
        taken.push_back(shown ? QRect(shown->pos(), shown->size()) : rectOf(placed));
      }
      at = freePlace(sizeOf(family), *area, taken, near);
    }
    scheduler_.addWidget(style, family, at.x(), at.y());
  });
  gallery_->show();
  // Within the screen it opens on.
  if (const auto area = screenAreaAt(near.value_or(QPoint(0, 0)))) gallery_->fitInto(*area);
  return gallery_;
}

}  // namespace vosperine::widget
