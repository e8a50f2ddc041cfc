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
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QVariantAnimation>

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

// A place for a new widget of `size` at `wanted`, kept on the screen there.
QPoint placeOnScreen(QPoint wanted, QSize size) {
  QScreen* screen = QGuiApplication::screenAt(wanted);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return wanted;
  const QRect area = screen->availableGeometry();
  const int x = std::clamp(wanted.x(), area.left(), std::max(area.left(), area.right() - size.width()));
  const int y = std::clamp(wanted.y(), area.top(), std::max(area.top(), area.bottom() - size.height()));
  return {x, y};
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
    previous_ = QPixmap();
    update();
  });
  entry_ = host_.scheduler().currentEntry(placed.id).value_or(placeholderEntry(Date::now()));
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
  move(placed.x, placed.y);
  setWindowTitle(QString::fromUtf8(displayName(placed.style).data(), qsizetype(displayName(placed.style).size())));
  if (restyled) render(false);
}

void WidgetWindow::render(bool fade) {
  const BoardWidgetView view{placed_.family, entry_, placed_.style};
  scene_ = std::make_unique<WidgetScene>(view.render(host_.measurer()));
  const std::string identity = view.faceIdentity();
  const qreal ratio = devicePixelRatioF();
  QPixmap image = QPixmap::fromImage(sceneImage(*scene_, ratio));
  image.setDevicePixelRatio(ratio);
  // The face fades over only when the notes shown change; ages and the footer change in place.
  if (fade && identity != identity_ && !current_.isNull() && isVisible()) {
    previous_ = current_;
    fade_ = 0;
    fadeAnimation_->stop();
    fadeAnimation_->start();
  }
  identity_ = identity;
  current_ = image;
  update();
}

void WidgetWindow::paintEvent(QPaintEvent*) {
  // Drawn for another pixel ratio (the window moved to another screen, or was drawn before it was shown): redraw
  // sharp for this one.
  if (!current_.isNull() && current_.devicePixelRatio() != devicePixelRatioF()) render(false);
  QPainter painter(this);
  if (!previous_.isNull() && fade_ < 1) {
    painter.setOpacity(1 - fade_);
    painter.drawPixmap(0, 0, previous_);
    painter.setOpacity(fade_);
  }
  painter.drawPixmap(0, 0, current_);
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
  const QtTextMeasurer measurer;
  const BoardEntry preview = placeholderEntry(Date::now());
  for (BoardStyle style : allBoardStyles) {
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    auto* picture = new QLabel(this);
    QPixmap image =
        QPixmap::fromImage(sceneImage(BoardWidgetView{WidgetFamily::small, preview, style}.render(measurer), 1));
    picture->setPixmap(image.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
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
    layout->addLayout(row);
  }
  layout->addStretch(1);
  auto* close = ui::borderedButton(QStringLiteral("Done"), this);
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  layout->addWidget(close, 0, Qt::AlignRight);
  setMinimumWidth(460);
}

// ---- WidgetHost

WidgetHost::WidgetHost(WidgetScheduler& scheduler, LinkOpener opener, QObject* parent)
    : QObject(parent), scheduler_(scheduler), opener_(std::move(opener)) {
  connect(&scheduler_, &WidgetScheduler::widgetsChanged, this, [this] { syncWindows(); });
  connect(&scheduler_, &WidgetScheduler::entryChanged, this, [this](const Uuid& id, const BoardEntry& entry) {
    if (WidgetWindow* shown = window(id)) shown->setEntry(entry);
  });
  syncWindows();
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
    QPoint wanted = near.value_or(QPoint(40, 40));
    if (!near && !scheduler_.widgets().empty()) {
      // Beside the last placed widget.
      const PlacedWidget& last = scheduler_.widgets().back();
      wanted = QPoint(last.x + sizeOf(last.family).width() + placementGap, last.y);
    }
    const QPoint at = placeOnScreen(wanted, sizeOf(family));
    scheduler_.addWidget(style, family, at.x(), at.y());
  });
  gallery_->show();
  return gallery_;
}

}  // namespace vosperine::widget
