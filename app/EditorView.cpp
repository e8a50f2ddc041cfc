/*
 * Shows one board in a window: its status, its notes with their reactions, and a composer for new
 * ones. The constructor builds the rows once and subscribes to the model; after that refresh()
 * copies the model's state into the widgets, and storeChanged() calls it only when something shown
 * of this board differs from the last snapshot. Posting and reacting go to the model and answer
 * through callbacks that hold a QPointer, as the view may be gone by then. phase_ drives the post
 * button, while page_ names the author whose note is copied and reacted to, and is kept in step
 * with the pager in both directions.
 */
#include "app/EditorView.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/AppDelegate.h"
#include "app/BoardPagerView.h"
#include "ui/Brand.h"
#include "ui/LiteralText.h"
#include "ui/PlainText.h"
#include "ui/Symbols.h"
#include "ui/UiKit.h"
#include "ui/ViewTimers.h"
#include "core/SealedRecords.h"
#include "platform/Toast.h"
#include "store/BoardModel.h"

namespace vosperine::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Replaces the colour's alpha instead of scaling it. A caller that wants to dim a colour that is
// already translucent has to multiply by its alpha first, as refreshPostButton() does for the
// shortcut.
QColor withOpacity(QColor colour, qreal opacity) {
  colour.setAlphaF(float(opacity));
  return colour;
}

QColor toQColor(const platform::Colour& colour) {
  return QColor::fromRgbF(float(colour.red), float(colour.green), float(colour.blue), float(colour.opacity));
}

platform::Colour fromQColor(const QColor& colour) {
  return {colour.redF(), colour.greenF(), colour.blueF(), colour.alphaF()};
}

// Whitespace and line breaks only: the blank test of drafts and notes.
bool isBlank(const std::string& text) { return isBlankText(text); }

// The button takes no focus, so a click on it leaves the keyboard in the composer. It shows only
// an icon, so the help text doubles as its accessible name.
QToolButton* headerButton(Symbol symbol, const QString& help, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setIcon(symbolIcon(symbol, secondaryLabel()));
  button->setIconSize(QSize(12, 12));
  button->setFixedSize(22, 22);
  button->setToolTip(help);
  button->setAccessibleName(help);
  button->setFocusPolicy(Qt::NoFocus);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

QLabel* styledLabel(int pixelSize, QFont::Weight weight, const QColor& colour, QWidget* parent) {
  QLabel* label = plainLabel(QString(), parent);
  label->setFont(systemFont(pixelSize, weight));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

// Changes a copy of the label's palette, so every role but the text colour stays as it was.
void setLabelColour(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

}  // namespace

// The status dot: a 7 by 7 circle in the store's tint.
class StatusDot : public QWidget {
 public:
  explicit StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(7, 7); }
  void setColour(const QColor& colour) {
    // refresh() sets the tint every time it runs; an unchanged colour costs no repaint.
    if (colour == colour_) return;
    colour_ = colour;
    update();
  }
  const QColor& colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    painter.drawEllipse(QRectF(rect()));
  }

 private:
  QColor colour_;
};

// One line of plain text truncated in the middle; text() keeps the whole line.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // The ignored width keeps a long status line from widening the window: the label takes what
    // the header row has left, and paintEvent() cuts the text to that.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
  // A width of 0 lets the label shrink as far as the layout needs, while the height still keeps
  // room for one line.
  QSize minimumSizeHint() const override { return QSize(0, fontMetrics().height()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    // Cut afresh from the whole text on each paint, so a resize needs no other bookkeeping and
    // text() can still feed the tooltip.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, width());
    painter.drawText(rect(), int(Qt::AlignLeft | Qt::AlignVCenter), shown);
  }
};

// The composer's box: a rounded rectangle in the text background colour with a border that shows focus.
class ComposerFrame : public QWidget {
 public:
  explicit ComposerFrame(QWidget* parent) : QWidget(parent) {}
  void setFocused(bool focused) {
    if (focused == focused_) return;
    focused_ = focused;
    update();
  }
  bool isFocused() const { return focused_; }
  qreal borderOpacity() const { return focused_ ? 0.24 : 0.10; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen 1 wide is centred on the path, so the box moves in by half of it. At a width of 100
    // the path runs from 0.5 to 99.5 and the stroke covers 0 to 100, with nothing clipped at the
    // edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(withOpacity(primaryLabel(), borderOpacity()), 1));
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRoundedRect(box, 20, 20);
  }

 private:
  bool focused_ = false;
};

// ---- ReactionChip

namespace {
// Shared by sizeHint() and paintEvent(), which must measure with the same font or the label would
// no longer fit its capsule.
QFont reactionFont() { return systemFont(12, QFont::Medium); }
}  // namespace

ReactionChip::ReactionChip(const BoardReaction& reaction, bool isMine, QWidget* parent)
    : QAbstractButton(parent), reaction_(reaction), isMine_(isMine) {
  QStringList names;
  for (const auto& name : reaction_.names) names << qs(name);
  // The label carries only the number of names; who they are is told here and in the accessible
  // name.
  setToolTip(plainToolTip(names.join(QStringLiteral(", "))));
  setAccessibleName(qs(reaction_.emoji) + QStringLiteral(" from ") + names.join(QStringLiteral(", ")));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString ReactionChip::label() const { return qs(reaction_.emoji) + QLatin1Char(' ') + QString::number(reaction_.names.size()); }

QSize ReactionChip::sizeHint() const {
  PlainTextBlock block(label(), reactionFont());
  const QSizeF size = block.layout(0, Qt::AlignLeft);
  // Rounded up so that the text is not clipped, plus 7 on each side, the offset paintEvent() draws
  // at, and 2 above and below. A label of 25.3 by 14.2 gives 26 + 14 = 40 by 15 + 4 = 19.
  return QSize(int(std::ceil(size.width())) + 14, int(std::ceil(size.height())) + 4);
}

void ReactionChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) painter.setOpacity(0.5);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withOpacity(primaryLabel(), isMine_ ? 0.22 : 0.08));
  const QRectF capsule(rect());
  // A corner radius of half the height turns the short ends into half circles.
  painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
  PlainTextBlock block(label(), reactionFont());
  const QSizeF size = block.layout(0, Qt::AlignLeft);
  painter.setPen(primaryLabel());
  block.draw(painter, QPointF(7, (height() - size.height()) / 2));
}

// ---- EditorView

// Every field of a board and of its state that the window shows (the content only through its notes).
struct EditorView::ShownBoard {
  std::optional<BoardConfig> board;
  std::optional<BoardState> state;  // without its content

  // Copies what the window shows and leaves the first member, the content, empty, so the snapshot
  // does not hold a second copy of it. The values follow the order of BoardState's members.
  static std::optional<BoardState> shownPart(const BoardState* state) {
    if (!state) return std::nullopt;
    return BoardState{{}, state->notes, state->status, state->lastSync, state->lastError, state->isSaving};
  }
  // A null pointer stands for a board or a state the model does not have, and matches only a
  // snapshot that has none either. A field that refresh() starts to show has to be compared here
  // too, or its changes would not reach the window.
  bool matches(const BoardConfig* b, const BoardState* st) const {
    // With a board given, this fails when the snapshot has none or a different one; without one,
    // it fails when the snapshot still has a board, which is how a removed board gets noticed.
    if (b ? !board || !(*board == *b) : board.has_value()) return false;
    if (!st) return !state;
    return state && state->notes == st->notes && state->status.kind == st->status.kind &&
           state->status.message == st->status.message && state->lastSync == st->lastSync &&
           state->lastError == st->lastError && state->isSaving == st->isSaving;
  }
};

// timers_ is chosen from environment_, not from the parameter, which has been moved from. Members
// are initialised in the order the class declares them, so environment_ has to be declared before
// timers_.
EditorView::EditorView(Environment environment, Uuid boardID, std::optional<std::string> page, QWidget* parent)
    : QWidget(parent),
      environment_(std::move(environment)),
      timers_(environment_.timers ? environment_.timers : ViewTimers::qt()),
      boardID_(boardID),
      page_(std::move(page)) {
  // Lets the phase travel in a QVariant and through queued connections of phaseChanged.
  qRegisterMetaType<PostPhase>();
  setObjectName(QStringLiteral("editor"));
  // The pager card's shadow reaches outside the card; the card lines up with the other rows, so the column's side
  // padding is 16 minus the shadow and every other row takes the shadow back as its own margin.
  const QMargins shadow = WidgetSkinFrame::shadowMargins();
  // Capped at 16 so that the column's margin cannot go below zero. A shadow of 12 gives a margin
  // of 4 and rows at 4 + 12 = 16; a shadow of 20 gives a margin of 0 and rows at 0 + 16 = 16.
  const int side = std::min(shadow.left(), 16);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16 - side, 20, 16 - side, 24);
  column->setSpacing(12);

  // 1. Header.
  auto* header = new QHBoxLayout;
  header->setContentsMargins(side, 0, side, 0);
  header->setSpacing(8);
  dot_ = new StatusDot(this);
  status_ = new ElidedLabel(this);
  status_->setFont(systemFont(11));
  setLabelColour(status_, secondaryLabel());
  copyButton_ = headerButton(Symbol::copy, QStringLiteral("Copy the note on screen"), this);
  shareButton_ = headerButton(Symbol::share, QStringLiteral("Share this board"), this);
  restartButton_ = headerButton(Symbol::restart, QStringLiteral("Restart Vosperine"), this);
  settingsButton_ = headerButton(Symbol::gear, QStringLiteral("Settings"), this);
  header->addWidget(dot_, 0, Qt::AlignVCenter);
  header->addWidget(status_, 1);
  header->addSpacing(8);
  for (QToolButton* button : {copyButton_, shareButton_, restartButton_, settingsButton_}) header->addWidget(button);
  column->addLayout(header);
  connect(copyButton_, &QToolButton::clicked, this, &EditorView::copyNote);
  connect(shareButton_, &QToolButton::clicked, this, &EditorView::shareBoard);
  connect(restartButton_, &QToolButton::clicked, this, &EditorView::askToRestart);
  connect(settingsButton_, &QToolButton::clicked, this, &EditorView::openSettings);

  // 2. Note area: the pager and the reaction row.
  noteArea_ = new QWidget(this);
  auto* noteColumn = new QVBoxLayout(noteArea_);
  noteColumn->setContentsMargins(0, 0, 0, 0);
  noteColumn->setSpacing(6);
  pager_ = new BoardPagerView(19, 92, BoardPagerDrive::taps, noteArea_);
  // Set before refresh() hands over the notes, so that the pager checks its selection starting
  // from the requested author.
  pager_->setAuthor(page_);
  pager_->setOnMute([this](const std::string& author) { environment_.model->muteAuthor(author, true, boardID_); });
  // When setNotes() moves the selection inside refresh(), this runs a second refresh() nested in
  // the first. The outer one then carries on with the new page_, which is why it reads the current
  // note only after setNotes().
  connect(pager_, &BoardPagerView::authorChanged, this, [this](const std::optional<std::string>& author) {
    page_ = author;
    refresh();
  });
  noteColumn->addWidget(pager_);
  reactionRow_ = new QWidget(noteArea_);
  reactionLayout_ = new QHBoxLayout(reactionRow_);
  reactionLayout_->setContentsMargins(4 + side, 0, side, 0);
  reactionLayout_->setSpacing(5);
  reactButton_ = new QToolButton(reactionRow_);
  reactButton_->setAutoRaise(true);
  reactButton_->setIcon(symbolIcon(Symbol::smile, secondaryLabel()));
  reactButton_->setIconSize(QSize(12, 12));
  reactButton_->setAccessibleName(QStringLiteral("React"));
  // A click opens the menu at once, as the button has no action of its own; the style sheet below
  // removes the arrow that would mark the menu.
  reactButton_->setPopupMode(QToolButton::InstantPopup);
  reactButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
  reactButton_->setFocusPolicy(Qt::NoFocus);
  reactMenu_ = new QMenu(reactButton_);
  reactButton_->setMenu(reactMenu_);
  reactionLayout_->addWidget(reactButton_);
  // The button and the stretch stay in the row for good. refreshReactions() inserts its chips from
  // index 0, so they come before both and the row stays packed to the left.
  reactionLayout_->addStretch(1);
  noteColumn->addWidget(reactionRow_);
  column->addWidget(noteArea_);

  // 3. Composer section.
  auto* composerColumn = new QVBoxLayout;
  composerColumn->setContentsMargins(side, 0, side, 0);
  composerColumn->setSpacing(5);
  QLabel* caption = styledLabel(10, QFont::DemiBold, secondaryLabel(), this);
  caption->setText(QStringLiteral("New note").toUpper());
  caption->setContentsMargins(2, 0, 0, 0);
  composerColumn->addWidget(caption);
  composerFrame_ = new ComposerFrame(this);
  composerFrame_->setMinimumHeight(120);
  auto* frameLayout = new QVBoxLayout(composerFrame_);
  frameLayout->setContentsMargins(14, 10, 14, 10);
  // A text edit that takes plain text only: unlike QPlainTextEdit's layout, its layout keeps the space between lines.
  composer_ = new QTextEdit(composerFrame_);
  composer_->setObjectName(QStringLiteral("composer"));
  composer_->setAcceptRichText(false);
  composer_->setAutoFormatting(QTextEdit::AutoNone);
  composer_->setLineWrapMode(QTextEdit::WidgetWidth);
  composer_->setFrameShape(QFrame::NoFrame);
  composer_->setFont(systemFont(17, QFont::Medium));
  composer_->setPlaceholderText(QStringLiteral("Say something…"));
  // Tab moves on to the next control instead of typing a tab into the draft.
  composer_->setTabChangesFocus(true);
  {
    QPalette palette = composer_->palette();
    // ComposerFrame paints the rounded background; an opaque base or a filled viewport would cover
    // it with a square one.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::PlaceholderText, tertiaryLabel());
    palette.setColor(QPalette::Text, primaryLabel());
    composer_->setPalette(palette);
    composer_->viewport()->setAutoFillBackground(false);
  }
  // The frame cannot see the text edit's focus by itself; eventFilter() passes it on.
  composer_->installEventFilter(this);
  frameLayout->addWidget(composer_);
  composerColumn->addWidget(composerFrame_, 1);
  column->addLayout(composerColumn, 1);
  // Runs before the connection below on purpose: formatting a block raises textChanged, and the
  // handler calls refreshPostButton(), whose button and labels are only built further down.
  keepComposerLineSpacing();
  connect(composer_, &QTextEdit::textChanged, this, [this] {
    keepComposerLineSpacing();
    refreshPostButton();
  });

  // 4. Signature line and buttons.
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(side, 0, side, 0);
  buttons->setSpacing(10);
  auto* signatureColumn = new QVBoxLayout;
  signatureColumn->setSpacing(2);
  // Two lines at most each, the last one cut with "…" and the whole text in the tooltip.
  signature_ = new PlainTextLabel(QString(), this);
  signature_->setFont(systemFont(10));
  setLabelColour(signature_, secondaryLabel());
  signature_->setObjectName(QStringLiteral("signature"));
  signature_->setWordWrap(true);
  signature_->setMaximumLineCount(signatureLines);
  // The cast relies on problemLabel() creating a PlainTextLabel, which the line limit below needs.
  error_ = static_cast<PlainTextLabel*>(problemLabel(this));
  error_->setObjectName(QStringLiteral("postError"));
  error_->setFont(systemFont(10));
  error_->setMaximumLineCount(signatureLines);
  // Starts hidden, which is what refreshErrorLine() compares with to tell whether the line comes
  // or goes.
  error_->hide();
  signatureColumn->addWidget(signature_);
  signatureColumn->addWidget(error_);
  buttons->addLayout(signatureColumn, 1);
  cancelButton_ = borderedButton(QStringLiteral("Cancel"), this);
  cancelButton_->setToolTip(QStringLiteral("Close without posting (Esc)"));
  postButton_ = prominentButton(QString(), this);
  {
    QPalette palette = postButton_->palette();
    palette.setColor(QPalette::Button, brandRust());
    palette.setColor(QPalette::Disabled, QPalette::Button, brandRust().darker(170));
    postButton_->setPalette(palette);
  }
  postButton_->setToolTip(QStringLiteral("Post and close (⇧↩ or Ctrl+↩)"));
  // At least 64 for the label plus the label row's margins of 12 on each side; refreshPostButton()
  // keeps the same floor when it widens the button.
  postButton_->setMinimumWidth(64 + 24);
  // The label: "Post" with the shortcut dimmer beside it, "Posting…", or a checkmark.
  {
    auto* labelRow = new QHBoxLayout(postButton_);
    labelRow->setContentsMargins(12, 0, 12, 0);
    labelRow->setSpacing(5);
    postText_ = new QLabel(postButton_);
    postShortcut_ = new QLabel(QStringLiteral("Ctrl ↩"), postButton_);
    for (QLabel* label : {postText_, postShortcut_}) {
      label->setTextFormat(Qt::PlainText);
      // The labels lie on top of the button, so without this they would take the clicks meant for
      // it.
      label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    labelRow->addStretch(1);
    labelRow->addWidget(postText_);
    labelRow->addWidget(postShortcut_);
    labelRow->addStretch(1);
  }
  postButton_->setAutoDefault(false);
  // A new phase's label springs in: the text fades in and the checkmark grows to its size.
  phaseSpring_ = new QVariantAnimation(this);
  for (QLabel* label : {postText_, postShortcut_}) {
    auto* opacity = new QGraphicsOpacityEffect(label);
    opacity->setOpacity(1);
    label->setGraphicsEffect(opacity);
  }
  // The amount runs from 0 to 1 and may pass 1 on the way, as the curve is a spring. Opacity is
  // therefore clamped, while the icon may overshoot.
  connect(phaseSpring_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    const qreal amount = value.toReal();
    for (QLabel* label : {postText_, postShortcut_})
      static_cast<QGraphicsOpacityEffect*>(label->graphicsEffect())->setOpacity(std::clamp<qreal>(amount, 0, 1));
    // The icon grows from half size to full size: 0 gives 7, 0.5 gives 10.5 rounded to 11, 1 gives
    // 14, and an overshoot to 1.1 gives 14.7 rounded to 15.
    const int icon = int(std::lround(14 * (0.5 + 0.5 * amount)));
    postButton_->setIconSize(QSize(icon, icon));
  });
  buttons->addWidget(cancelButton_, 0, Qt::AlignBottom);
  buttons->addWidget(postButton_, 0, Qt::AlignBottom);
  column->addLayout(buttons);
  connect(cancelButton_, &QPushButton::clicked, this, &EditorView::closeWindow);
  connect(postButton_, &QPushButton::clicked, this, &EditorView::postDraft);

  // The in-app notifications, for as long as the view lives.
  notifications_.push_back(connect(&AppNotifications::shared(), &AppNotifications::post, this, &EditorView::receivePost));
  notifications_.push_back(
      connect(&AppNotifications::shared(), &AppNotifications::showNote, this, &EditorView::receiveShowNote));

  // Subscribed last, once every widget that refresh() writes to exists. The refresh() below then
  // fills the window and takes the first snapshot.
  boardsWatch_ = environment_.model->boards.subscribe([this](const auto&) { storeChanged(); });
  statesWatch_ = environment_.model->states.subscribe([this](const auto&) { storeChanged(); });
  refresh();
}

// The model reports changes to its whole set of boards or states, so this looks up the editor's
// own entries and returns when nothing shown has changed. Before the first refresh() there is no
// snapshot and the check is passed over.
void EditorView::storeChanged() {
  const BoardModel& model = *environment_.model;
  const auto& boards = model.boards.get();
  const auto board = std::find_if(boards.begin(), boards.end(), [&](const BoardConfig& b) { return b.id == boardID_; });
  const auto& states = model.states.get();
  const auto state = states.find(boardID_);
  if (shownBoard_ && shownBoard_->matches(board == boards.end() ? nullptr : &*board,
                                          state == states.end() ? nullptr : &state->second))
    return;
  refresh();
}

EditorView::~EditorView() {
  // Cut before the members are destroyed, so that no app-wide signal can reach a half-destroyed
  // view.
  for (const auto& connection : notifications_) disconnect(connection);
}

// The composer holds the draft exactly as typed. QTextEdit::toPlainText would turn no-break spaces into plain
// spaces and line separators (U+2028) into "\n", so the draft is read from the raw text, which keeps both. In the raw
// text each block ends in U+2029: that is the editor's own record of a typed Return (and of a pasted "\n"), so it
// alone goes back to "\n"; every other character stays as it was typed.
QString EditorView::draft() const {
  QString text = composer_->document()->toRawText();
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  return text;
}

// The notes in the model's order without those the board mutes; empty once the board is removed,
// which also hides the note area.
std::vector<BoardNote> EditorView::notes() const {
  const auto board = environment_.model->board(boardID_);
  if (!board) return {};
  return board->unmutedNotes(environment_.model->state(boardID_).notes);
}

// The first note by the selected author, else the first of the list, the same choice the pager
// makes for its page. With notes by A and B and page_ set to B this gives B's note; once B is
// muted it gives A's.
std::optional<BoardNote> EditorView::currentNote() const {
  const auto list = notes();
  if (list.empty()) return std::nullopt;
  if (page_)
    for (const auto& note : list)
      if (note.author == *page_) return note;
  return list.front();
}

// None for a blank note as well as for no note, so that refresh() turns the copy button off while
// the page shows only a dash.
std::optional<std::string> EditorView::currentText() const {
  const auto note = currentNote();
  if (!note || isBlank(note->text)) return std::nullopt;
  return note->text;
}

// Only a post under way blocks the next one; after a failure the same draft can be sent again.
// Trimming serves this test alone, and postDraft() sends the draft with its outer spaces intact.
bool EditorView::canPost() const {
  if (phase_ == PostPhase::sending) return false;
  const auto board = environment_.model->board(boardID_);
  if (!board || !board->canPost()) return false;
  return !draft().trimmed().isEmpty();
}

// Reached from the button and from the app-wide post signal, so it checks canPost() itself instead
// of relying on the button being disabled. The draft stays in the composer until postFinished()
// learns that it went through.
void EditorView::postDraft() {
  if (!canPost()) return;
  std::string text = draft().toStdString();
  setPhase(PostPhase::sending);
  // The answer may come after the window has closed; the QPointer is null by then and the result
  // is dropped.
  environment_.model->post(std::move(text), boardID_, [self = QPointer<EditorView>(this)](std::optional<std::string> error) {
    if (self) self->postFinished(error);
  });
}

// A failure only changes the phase and keeps the draft. The error's text is not taken from here:
// refresh() reads it from the board's state.
void EditorView::postFinished(const std::optional<std::string>& error) {
  if (error) {
    setPhase(PostPhase::failed);
    return;
  }
  composer_->clear();
  setPhase(PostPhase::sent);
  // Closing and resetting run on separate timers. If closeWindow() finds no editor to close, the
  // second timer still turns the checkmark back into "Post".
  timers_->start(this, std::chrono::milliseconds(closeDelayMs), [this] { closeWindow(); });
  timers_->start(this, std::chrono::milliseconds(phaseResetMs), [this] {
    // The phase may have moved on by now, to a new post for example, and must not be reset then.
    if (phase_ == PostPhase::sent) setPhase(PostPhase::idle);
  });
}

// The button is brought up to date before listeners hear of the phase. The signal goes out even
// when the phase stays the same, but the label springs in only for a new one.
void EditorView::setPhase(PostPhase phase) {
  const bool changed = phase != phase_;
  phase_ = phase;
  refreshPostButton();
  if (changed) startSpring(*phaseSpring_, springAnimation(), qreal(0), qreal(1));
  Q_EMIT phaseChanged(phase);
}

// Closing goes through the delegate, which keeps the editors by board. Without a delegate, or with
// no editor held for this board, nothing happens.
void EditorView::closeWindow() {
  AppDelegate* delegate = AppDelegate::current();
  if (!delegate) return;
  const auto it = delegate->editors().find(boardID_);
  if (it == delegate->editors().end() || !it->second) return;
  delegate->closeEditor(boardID_);
}

void EditorView::openSettings() {
  if (AppDelegate* delegate = AppDelegate::current()) delegate->showSettings(boardID_, std::nullopt);
}

// Copies the note's whole text from the model, not the lines fitted to the page, which may end in
// an ellipsis.
void EditorView::copyNote() {
  const auto note = currentNote();
  if (!note || isBlank(note->text)) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(qs(note->text));
  setCopied(true);
  // Unconditional: a second copy within the time is cleared by the first copy's timer.
  timers_->start(this, std::chrono::milliseconds(copiedMs), [this] { setCopied(false); });
}

void EditorView::setCopied(bool copied) {
  copied_ = copied;
  copyButton_->setIcon(symbolIcon(copied_ ? Symbol::checkmark : Symbol::copy, secondaryLabel()));
}

// The invite sheet lives in the settings layer, which the delegate's environment reaches; without it Share opens the
// settings window at this board.
void EditorView::shareBoard() {
  if (!environment_.model->board(boardID_)) return;
  AppDelegate* delegate = AppDelegate::current();
  if (!delegate) return;
  if (const auto& openShareSheet = delegate->environment().openShareSheet) openShareSheet(window(), boardID_);
  else delegate->showSettings(boardID_, std::nullopt);
}

void EditorView::askToRestart() {
  // open() below returns at once, so the view keeps running while the dialog is up; the flag stops
  // a second click from making another one.
  if (askingAboutRestart_) return;
  askingAboutRestart_ = true;
  restartDialog_ = new QMessageBox(this);
  // The dialog deletes itself when it closes, so the finished handler also has to drop the pointer
  // to it.
  restartDialog_->setAttribute(Qt::WA_DeleteOnClose);
  restartDialog_->setObjectName(QStringLiteral("restartDialog"));
  restartDialog_->setWindowModality(Qt::WindowModal);
  restartDialog_->setIcon(QMessageBox::NoIcon);
  restartDialog_->setWindowTitle(QStringLiteral("Restart Vosperine?"));
  restartDialog_->setText(QStringLiteral("Restart Vosperine?"));
  restartDialog_->setInformativeText(QStringLiteral(
      "Vosperine quits and starts again straight away. It is the way to give it a fresh start if a board has got "
      "stuck — your boards and your notes are untouched, and the widgets reconnect by themselves."));
  QPushButton* restart = restartDialog_->addButton(QStringLiteral("Restart"), QMessageBox::AcceptRole);
  QPushButton* cancel = restartDialog_->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  restartDialog_->setEscapeButton(cancel);
  connect(restart, &QPushButton::clicked, this, &EditorView::restartApp);
  connect(restartDialog_, &QMessageBox::finished, this, [this] {
    askingAboutRestart_ = false;
    restartDialog_ = nullptr;
  });
  restartDialog_->open();
}

void EditorView::restartApp() {
  if (environment_.restart) environment_.restart();
}

// Sends no reaction when the emoji is already the user's own, which takes it off. With mine set to
// "👍", clicking "👍" sends none and clicking "❤️" sends "❤️".
void EditorView::toggleReaction(const std::string& emoji, const std::optional<std::string>& mine, const BoardNote& note) {
  std::optional<std::string> reaction;
  if (!(mine && *mine == emoji)) reaction = emoji;
  environment_.model->react(std::move(reaction), note, boardID_,
                            [self = QPointer<EditorView>(this)](std::optional<std::string> error) {
                              if (self) self->reactFinished(error);
                            });
}

void EditorView::takeReactionOff(const BoardNote& note) {
  environment_.model->react(std::nullopt, note, boardID_,
                            [self = QPointer<EditorView>(this)](std::optional<std::string> error) {
                              if (self) self->reactFinished(error);
                            });
}

// A failed reaction shows as a toast; the error line under the signature is filled from the
// board's state alone.
void EditorView::reactFinished(const std::optional<std::string>& error) {
  if (error && environment_.toast) environment_.toast->show(*error, reactionToastSeconds);
}

void EditorView::receivePost(const Uuid& board) {
  if (board == boardID_) postDraft();
}

// The pager's setAuthor() does not announce the selection back, so page_ is set and refresh()
// called here; otherwise the copy button and the reactions would still belong to the former page.
void EditorView::receiveShowNote(const EditorPage& page) {
  if (page.board != boardID_) return;
  page_ = page.author;
  pager_->setAuthor(page_);
  refresh();
}

void EditorView::showEvent(QShowEvent* event) {
  // Each time the window is shown the composer takes the focus, so typing can start without a
  // click.
  QWidget::showEvent(event);
  composer_->setFocus(Qt::OtherFocusReason);
}

bool EditorView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == composer_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
    composerFrame_->setFocused(composer_->hasFocus());
  // The event is only observed: the base class's answer lets it go on to the composer.
  return QWidget::eventFilter(watched, event);
}

QSize EditorView::minimumSizeHint() const {
  // At least 380 by 390, and never less than the rows need.
  return QWidget::minimumSizeHint().expandedTo(QSize(380, 390));
}

QLabel* EditorView::statusLabel() const { return status_; }
PlainTextLabel* EditorView::signatureLabel() const { return signature_; }
PlainTextLabel* EditorView::errorLabel() const { return error_; }
QWidget* EditorView::statusDot() const { return dot_; }
QColor EditorView::statusColour() const { return dot_->colour(); }
qreal EditorView::composerBorderOpacity() const { return composerFrame_->borderOpacity(); }

// Brings every row up to date from the model. The order matters: setNotes() may change page_, and
// the copy button and the reaction row depend on it, so they come after.
void EditorView::refresh() {
  BoardModel& model = *environment_.model;
  const auto board = model.board(boardID_);
  ++refreshCount_;
  const auto& states = model.states.get();
  const auto state = states.find(boardID_);
  // Renewed on each refresh, whatever caused it, as storeChanged() compares the model with what
  // the window shows now.
  shownBoard_ = std::make_unique<ShownBoard>(
      ShownBoard{board, ShownBoard::shownPart(state == states.end() ? nullptr : &state->second)});
  status_->setText(qs(model.statusLine(boardID_)));
  // The line is cut in the middle when the window is narrow; its whole text (a path and a reason, say) stays at hand.
  status_->setToolTip(plainToolTip(status_->text()));
  dot_->setColour(toQColor(model.statusTint(boardID_, fromQColor(brandPeach()))));

  const auto list = notes();
  pager_->setOwn(board ? std::optional<std::string>(board->author) : std::nullopt);
  pager_->setNotes(list);  // may move the selection, which comes back through authorChanged
  noteArea_->setVisible(!list.empty());
  copyButton_->setEnabled(currentText().has_value());

  // Each of the three cases sets the text and the colour, since the label still carries those of
  // the case before.
  if (!board) {
    signature_->setText(QStringLiteral("This board was removed."));
    setLabelColour(signature_, brandPeach());
  } else if (board->canPost()) {
    signature_->setText(qs("as " + board->author + " on " + board->displayName()));
    setLabelColour(signature_, secondaryLabel());
  } else {
    signature_->setText(QStringLiteral("Set a name to sign with in Settings before you can post."));
    setLabelColour(signature_, brandPeach());
  }
  refreshErrorLine(model.state(boardID_).lastError);

  refreshPostButton();
  refreshReactions();
}

// The text is replaced on every call, but the window's height is dealt with only when the line
// appears or goes. One error following another leaves the size alone.
void EditorView::refreshErrorLine(const std::string& lastError) {
  const bool shown = !lastError.empty();
  error_->setText(qs(lastError));
  // Asks whether the line would show inside this view, so the answer is also right while the
  // window itself is hidden.
  if (shown == error_->isVisibleTo(this)) return;
  // An error line may make the window grow to fit it; a window still at that height when the error goes shrinks back,
  // so that errors coming and going never leave it ever taller.
  QWidget* top = window();
  const bool own = top != this && top->layout();
  const int before = top->height();
  error_->setVisible(shown);
  if (!own) return;
  // Lay the window out now rather than on the queued requests, to learn the height it takes.
  for (QWidget* widget = this; widget && widget != top; widget = widget->parentWidget()) {
    // Each layout from this view up to the window caches its size, so all of them have to forget
    // it before the window can be measured with the line shown or hidden.
    if (widget->layout()) widget->layout()->invalidate();
    widget->updateGeometry();
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  top->layout()->activate();
  if (shown) {
    // Remembers the heights before and after. If the error takes the window from 390 to 404, the
    // pair is (390, 404); once the error goes, a window still at 404 returns to 390, while one the
    // user has dragged to 500 keeps its height.
    if (top->height() > before) grownForError_ = std::make_pair(before, top->height());
    return;
  }
  if (grownForError_ && top->height() == grownForError_->second)
    top->resize(top->width(), std::max(grownForError_->first, top->minimumHeight()));
  // Forgotten whether or not the window shrank, so that an old pair cannot resize it after a later
  // error.
  grownForError_.reset();
}

void EditorView::keepComposerLineSpacing() {
  // Every block of the draft keeps the spacing; a cleared or replaced document starts with a plain block again.
  QTextDocument* document = composer_->document();
  // Blocks that already have the spacing are skipped. That also ends the recursion: setting a
  // format raises textChanged, which calls this again, and the second pass finds nothing left to
  // do.
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    const QTextBlockFormat format = block.blockFormat();
    if (format.lineHeightType() == QTextBlockFormat::LineDistanceHeight &&
        format.lineHeight() == composerLineSpacing)
      continue;
    QTextBlockFormat spacing;
    spacing.setLineHeight(composerLineSpacing, QTextBlockFormat::LineDistanceHeight);
    QTextCursor cursor(block);
    // Part of the edit that made the block, so that undo does not stop at it.
    cursor.joinPreviousEditBlock();
    // Merging changes the line height alone and leaves the block's other properties as they are.
    cursor.mergeBlockFormat(spacing);
    cursor.endEditBlock();
  }
}

void EditorView::refreshPostButton() {
  // Each case sets the icon and shows or hides both labels, because the phase before may have left
  // them otherwise. A failed post looks like an idle one, ready for another try.
  switch (phase_) {
    case PostPhase::sent:
      postText_->hide();
      postShortcut_->hide();
      postButton_->setIcon(symbolIcon(Symbol::checkmark, Qt::white, 14, 2.2));
      postButton_->setAccessibleName(QStringLiteral("Posted"));
      break;
    case PostPhase::sending:
      postButton_->setIcon(QIcon());
      postText_->setText(QStringLiteral("Posting…"));
      postText_->show();
      postShortcut_->hide();
      postButton_->setAccessibleName(QStringLiteral("Posting…"));
      break;
    case PostPhase::idle:
    case PostPhase::failed:
      postButton_->setIcon(QIcon());
      postText_->setText(QStringLiteral("Post"));
      postText_->show();
      postShortcut_->show();
      postButton_->setAccessibleName(QStringLiteral("Post"));
      break;
  }
  // Stays enabled after a post so that the checkmark keeps its full colours. A click on it does
  // nothing while the cleared composer is empty, as postDraft() checks canPost() again.
  const bool enabled = canPost() || phase_ == PostPhase::sent;
  postButton_->setEnabled(enabled);
  // The label lives in the button's own layout, which QPushButton's size hint does not know about.
  postButton_->layout()->invalidate();
  // A label row that needs 110 makes the button at least 110 wide; one that needs 70 leaves it at
  // 64 + 24 = 88.
  postButton_->setMinimumWidth(std::max(64 + 24, postButton_->layout()->minimumSize().width()));
  const QColor text = enabled ? QColor(Qt::white) : secondaryLabel();
  setLabelColour(postText_, text);
  // Scaled by the text's own alpha, so the shortcut stays dimmer than the label in both states:
  // white at 1 gives 0.65, and a text at 0.6 would give 0.39.
  setLabelColour(postShortcut_, withOpacity(text, text.alphaF() * 0.65));
}

// Rebuilds the chips and the menu for the note on screen. Reacting needs a board that can post and
// a note that is not blank; without that the chips still show, but disabled, and the menu button
// is hidden.
void EditorView::refreshReactions() {
  const auto note = currentNote();
  const auto board = environment_.model->board(boardID_);
  const std::vector<BoardReaction> reactions =
      note ? note->reactions.value_or(std::vector<BoardReaction>{}) : std::vector<BoardReaction>{};
  const bool canReact = note && board && board->canPost() && !isBlank(note->text);
  const std::vector<std::string> emojiList =
      board ? board->emoji.value_or(defaultReactions()) : std::vector<std::string>{};
  const std::optional<std::string> mine = note ? environment_.model->myReaction(*note, boardID_) : std::nullopt;
  // The row is rebuilt only when what it shows changed, so that a check-in does not redo it.
  ReactionRowState shown{note, reactions, canReact, emojiList, mine};
  // The whole note is part of the comparison, because the handlers below hold a copy of it: a row
  // kept after the note changed would react to the old one.
  if (shownReactions_ && *shownReactions_ == shown) return;
  shownReactions_ = shown;

  // Chips go later: one of them may be the sender of the click that led here.
  for (ReactionChip* chip : reactionChips_) {
    reactionLayout_->removeWidget(chip);
    // Hidden at once, as deleteLater() leaves the chip alive until control returns to the event
    // loop and it would otherwise sit among the new ones.
    chip->hide();
    chip->deleteLater();
  }
  reactionChips_.clear();
  for (QAction* action : reactMenu_->actions()) {
    reactMenu_->removeAction(action);
    // Deleted later for the same reason as the chips: the action may be the one whose click is
    // being handled.
    action->deleteLater();
  }
  const bool menuShown = canReact && !emojiList.empty();
  // Nothing to show and nothing to pick: the row goes away. The old chips and actions are already
  // cleared by then, so a later rebuild starts from an empty row.
  if (!note || (reactions.empty() && !menuShown)) {
    reactionRow_->hide();
    return;
  }
  int index = 0;
  for (const auto& reaction : reactions) {
    const bool isMine = mine && *mine == reaction.emoji;
    auto* chip = new ReactionChip(reaction, isMine, reactionRow_);
    // The user's own reaction stays clickable even when the board no longer offers its emoji, so
    // that it can still be taken off. Any other chip works only while its emoji is on offer.
    chip->setEnabled(canReact &&
                     (isMine || std::find(emojiList.begin(), emojiList.end(), reaction.emoji) != emojiList.end()));
    // The handler holds copies of the emoji, the user's reaction and the note, since the locals
    // here are gone by the time of a click.
    connect(chip, &QAbstractButton::clicked, this,
            [this, emoji = reaction.emoji, mine, current = *note] { toggleReaction(emoji, mine, current); });
    // Counts up from 0, ahead of the react button: two reactions land at 0 and 1, with the button
    // at 2 and the stretch at 3.
    reactionLayout_->insertWidget(index++, chip);
    chip->show();
    reactionChips_.push_back(chip);
  }
  reactButton_->setVisible(menuShown);
  reactButton_->setToolTip(plainToolTip(qs("React to " + note->author + "'s note")));
  if (menuShown) {
    for (const auto& emoji : emojiList) {
      QString title = qs(emoji);
      if (mine && *mine == emoji) title += QStringLiteral("  ✓");
      QAction* item = reactMenu_->addAction(menuText(title));
      // The colour emoji font first, so that "❤️" does not come out as the text font's black heart.
      QFont emojiFont = reactMenu_->font();
      emojiFont.setFamilies(QStringList{QString::fromLatin1(emojiFamily)} + reactMenu_->font().families());
      item->setFont(emojiFont);
      connect(item, &QAction::triggered, this,
              [this, emoji, mine, current = *note] { toggleReaction(emoji, mine, current); });
    }
    // Offered besides the ticked entry, which also takes the reaction off, because the user's
    // emoji may be missing from the board's list and then has no entry.
    if (mine) {
      reactMenu_->addSeparator();
      QAction* off = reactMenu_->addAction(QStringLiteral("Take my reaction off"));
      connect(off, &QAction::triggered, this, [this, current = *note] { takeReactionOff(current); });
    }
  }
  reactionRow_->show();
  // Places the new chips now instead of on the queued layout request.
  reactionLayout_->activate();
}

}  // namespace vosperine::ui
