// The settings window's left column: the board list with its rows and row menus, and the bar under it.
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/BoardStatusLine.h"
#include "ui/LiteralText.h"
#include "ui/PlainText.h"
#include "ui/UiKit.h"
#include "core/Text.h"
#include "settings/SettingsSymbols.h"
#include "settings/SettingsView.h"
#include "store/BoardModel.h"

namespace vosperine::ui {
namespace {

// Builds the settings window's board list and button bar, and keeps them in step with the model
// and the selection. refreshSidebar compares the rows with the model's boards, rebuilds them if
// needed, and then has syncListSelection mark the row of selected_. A click travels the other way,
// from the list's selection signal to setSelected. The syncing_ flag separates the two directions:
// while it is set, changes made by the code itself are not taken for the user's. Rows are tied to
// boards by the id text stored on each item, not by position.
QString qs(const std::string& text) { return QString::fromStdString(text); }

constexpr int sidebarWidth = 180;
constexpr int idRole = SettingsView::boardIdRole;

QToolButton* barButton(SettingsSymbol symbol, const QString& label, const QString& help, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setIcon(settingsSymbol(symbol, primaryLabel()));
  button->setIconSize(QSize(14, 14));
  button->setFixedSize(24, 22);
  button->setAccessibleName(label);
  button->setToolTip(help);
  // Clicking a bar button leaves the keyboard focus where it was, for instance in a form field
  // being typed in.
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

// One line of a row: as wide as the row lets it be, a text that does not fit ends in "…" and shows whole in its
// tooltip.
class RowLine final : public PlainTextLabel {
 public:
  // The ignored horizontal policy keeps a long text from dictating the row's width; full_ keeps
  // the whole text, because the label's own text may be the shortened one.
  RowLine(const QString& text, const QFont& font, QWidget* parent) : PlainTextLabel(text, parent), full_(text) {
    setFont(font);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
  QSize minimumSizeHint() const override { return {0, PlainTextLabel::minimumSizeHint().height()}; }

 protected:
  // Always shortens from full_, so a line that was cut gets its text back when it grows wider. The
  // label is written only when the result differs, which spares a needless layout pass on each
  // resize.
  void resizeEvent(QResizeEvent* event) override {
    PlainTextLabel::resizeEvent(event);
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, width());
    if (text() != shown) setText(shown);
    setToolTip(shown == full_ ? QString() : plainToolTip(full_));
  }

 private:
  QString full_;
};

// One row of the board list: the board's title over its status line.
QWidget* boardRow(const BoardConfig& board, const QString& status) {
  // Made without a parent; the list takes ownership when refreshSidebar hands the row to
  // setItemWidget.
  auto* row = new QWidget;
  row->setAttribute(Qt::WA_TranslucentBackground);
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(8, 4, 8, 4);
  column->setSpacing(1);
  auto* title = new RowLine(qs(board.displayName()), systemFont(12, QFont::Medium), row);
  title->setObjectName(QStringLiteral("boardTitle"));
  column->addWidget(title);
  auto* line = new RowLine(status, systemFont(10), row);
  line->setObjectName(QStringLiteral("boardStatus"));
  QPalette palette = line->palette();
  palette.setColor(QPalette::WindowText, secondaryLabel());
  line->setPalette(palette);
  column->addWidget(line);
  return row;
}

// Keeps the right mouse button from selecting a row: the row menu acts on its own row and leaves the selection and
// the form alone (a selection change could also raise the unsaved-changes question under the menu).
class RightButtonFilter final : public QObject {
 public:
  using QObject::QObject;

 protected:
  // Returning true swallows the event before the list sees it. The context menu request is a
  // separate event type, so it passes through and the row menu still opens.
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A move event reports no button of its own, so a drag with the right button held is
        // recognised only by the buttons() mask.
        if (mouse->button() == Qt::RightButton || (mouse->buttons() & Qt::RightButton)) return true;
        break;
      }
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

void SettingsView::buildSidebar(QHBoxLayout* stack) {
  auto* sidebar = new QWidget(this);
  sidebar->setObjectName(QStringLiteral("sidebar"));
  sidebar->setFixedWidth(sidebarWidth);
  auto* column = new QVBoxLayout(sidebar);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  list_ = new QListWidget(sidebar);
  list_->setObjectName(QStringLiteral("boardList"));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Mouse events of a scrolling view arrive at its viewport, so the filter has to sit there; the
  // list owns it.
  list_->viewport()->installEventFilter(new RightButtonFilter(list_));
  list_->setStyleSheet(QStringLiteral(
      "QListWidget { background: transparent; outline: none; padding: 6px 6px; }"
      "QListWidget::item { border-radius: 5px; margin: 1px 0px; }"
      "QListWidget::item:selected { background: rgba(255, 255, 255, 36); }"));
  column->addWidget(list_, 1);

  auto* divider = new QFrame(sidebar);
  divider->setFrameShape(QFrame::HLine);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("QFrame { background: rgba(255, 255, 255, 26); border: none; }"));
  column->addWidget(divider);

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(6, 6, 6, 6);
  bar->setSpacing(2);
  addButton_ = barButton(SettingsSymbol::plus, QStringLiteral("Add a board"),
                         QStringLiteral("Join a board, or start one"), sidebar);
  addButton_->setObjectName(QStringLiteral("addBoard"));
  addButton_->setPopupMode(QToolButton::InstantPopup);
  addButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
  addMenu_ = new QMenu(addButton_);
  addMenu_->addAction(QStringLiteral("Join from an invite link\u2026"), this, [this] { startAdding(); });
  addMenu_->addAction(QStringLiteral("Start a new board\u2026"), this, [this] { startCreating(); });
  addButton_->setMenu(addMenu_);
  bar->addWidget(addButton_);
  removeButton_ = barButton(SettingsSymbol::minus, QStringLiteral("Remove this board"),
                            QStringLiteral("Remove this board"), sidebar);
  removeButton_->setObjectName(QStringLiteral("removeBoard"));
  bar->addWidget(removeButton_);
  inviteButton_ = barButton(SettingsSymbol::personBadgePlus, QStringLiteral("Invite somebody to this board"),
                            QStringLiteral("Invite somebody to this board"), sidebar);
  inviteButton_->setObjectName(QStringLiteral("inviteToBoard"));
  bar->addWidget(inviteButton_);
  bar->addStretch(1);
  serversButton_ = barButton(SettingsSymbol::serverRack, QStringLiteral("Servers"), QStringLiteral("Servers"), sidebar);
  serversButton_->setObjectName(QStringLiteral("servers"));
  bar->addWidget(serversButton_);
  column->addLayout(bar);
  stack->addWidget(sidebar);

  // selected_ is read at the moment of the click, so the connection follows later changes of
  // selection.
  connect(removeButton_, &QToolButton::clicked, this, [this] { askToRemove(selected_); });
  connect(inviteButton_, &QToolButton::clicked, this, [this] { shareBoard(selected_); });
  connect(serversButton_, &QToolButton::clicked, this, [this] { showServers(); });
  // An emptied selection is passed on as no id. Without the syncing_ check, clearing and refilling
  // the list in refreshSidebar would be reported as the user changing boards.
  connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
    if (syncing_) return;
    const QList<QListWidgetItem*> items = list_->selectedItems();
    std::optional<Uuid> id;
    if (!items.isEmpty()) id = Uuid::parse(items.front()->data(idRole).toString().toStdString());
    setSelected(id);
  });
  // The position is in viewport coordinates, which both itemAt and mapToGlobal on the viewport
  // expect. A click below the last row finds no item and opens nothing.
  connect(list_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& position) {
    QListWidgetItem* item = list_->itemAt(position);
    if (!item) return;
    const std::optional<Uuid> id = Uuid::parse(item->data(idRole).toString().toStdString());
    if (!id) return;
    QMenu* menu = boardContextMenu(*id);
    // popup returns at once, so the menu must delete itself when closed; otherwise each one would
    // stay until the settings view is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(list_->viewport()->mapToGlobal(position));
  });
}

// The new menu is a child of the view, and the caller arranges its earlier deletion. The actions
// hold their own copy of the id, since they run after this call has returned. Inviting is offered
// just for a stored board that is ready, removing in either case.
QMenu* SettingsView::boardContextMenu(const Uuid& board) {
  auto* menu = new QMenu(this);
  const std::optional<BoardConfig> stored = model().board(board);
  if (stored && stored->isReady())
    menu->addAction(QStringLiteral("Invite somebody\u2026"), this, [this, board] { shareBoard(board); });
  menu->addAction(QStringLiteral("Remove"), this, [this, board] { askToRemove(board); });
  return menu;
}

void SettingsView::refreshSidebar() {
  const auto& boards = model().boards.get();
  syncing_ = true;
  // Rows are rebuilt only when what they show changed, so a click in progress is not disturbed.
  bool same = list_->count() == int(boards.size());
  // Stops at the first difference, and equal counts keep the index within boards. Two boards that
  // swapped places have the same count but differ in id at row 0, so the list is rebuilt.
  for (int i = 0; same && i < list_->count(); ++i) {
    const QListWidgetItem* item = list_->item(i);
    same = item->data(idRole).toString() == qs(boards[std::size_t(i)].id.text()) &&
           item->data(Qt::AccessibleTextRole).toString() ==
               qs(boards[std::size_t(i)].displayName() + "\n" + boardStatusLine(boards[std::size_t(i)], model().sharedStore()));
  }
  if (!same) {
    list_->clear();
    for (const BoardConfig& board : boards) {
      const std::string status = boardStatusLine(board, model().sharedStore());
      auto* item = new QListWidgetItem(list_);
      item->setData(idRole, qs(board.id.text()));
      // Serves screen readers and is also the key compared above: title, line break, status. Both
      // places must build it alike, or the list would be rebuilt on each refresh.
      item->setData(Qt::AccessibleTextRole, qs(board.displayName() + "\n" + status));
      QWidget* row = boardRow(board, qs(status));
      // The list does not measure item widgets, so the height is given here. The width is 180 - 12
      // = 168, the column less the list's 6px padding on either side.
      item->setSizeHint(QSize(sidebarWidth - 12, row->sizeHint().height()));
      list_->setItemWidget(item, row);
    }
  }
  syncing_ = false;
  // Rebuilding loses the selection, so it is restored from selected_. This comes after syncing_ is
  // cleared because the call sets and clears the flag itself.
  syncListSelection();

  removeButton_->setEnabled(selected_.has_value());
  const std::optional<BoardConfig> chosen = model().board(selected_);
  // Removing needs just a selection, whereas inviting also needs the board to be in the model and
  // ready.
  inviteButton_->setEnabled(chosen && chosen->isReady());
}

// Marks the row whose id matches selected_, or none if there is no match. It leaves syncing_ false
// on return, so a caller that still needs the guard has to set it again.
void SettingsView::syncListSelection() {
  syncing_ = true;
  QListWidgetItem* chosen = nullptr;
  for (int i = 0; i < list_->count(); ++i)
    if (selected_ && list_->item(i)->data(idRole).toString() == qs(selected_->text())) chosen = list_->item(i);
  if (chosen) {
    list_->setCurrentItem(chosen);
    chosen->setSelected(true);
  } else {
    list_->clearSelection();
  }
  syncing_ = false;
}

bool SettingsView::hasUnsavedEdits() const {
  // A board that is gone from the model has nowhere to save to, so its draft does not count as
  // unsaved.
  if (!model().board(draft_.id)) return false;
  // Names are compared trimmed, so "Kitchen " against "Kitchen" is no edit, and a reactions text
  // that parses to nothing is none either. Hidden names are left out because unhideAuthor applies
  // them at once.
  return nameChanged() || authorChanged() || reactionsChanged();
}

}  // namespace vosperine::ui
