/*
 * Builds the sheet for one invite link and moves it from choosing a name, through redeeming, to
 * waiting for the board. joinAction() redeems the invite and joinFinished() stores either the
 * error or the pending join in joined_, which then starts the check-in loop. The board's arrival
 * or a failed join is not stored here: joinedBoard() and joinProblem() look it up in the model's
 * lists each time. Changes to those lists, to the name and to the redeem's state all end in
 * refresh(), which sets texts, visibility and buttons from the present state.
 */
#include "settings/JoinView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/Brand.h"
#include "ui/UiKit.h"
#include "core/BoardKeys.h"
#include "core/BoardUUID.h"
#include "core/Text.h"
#include "settings/CardText.h"
#include "settings/CheckInLoop.h"
#include "settings/InviteAskRow.h"
#include "settings/InviteSteps.h"
#include "settings/NameField.h"
#include "settings/SheetKit.h"
#include "store/BoardModel.h"

namespace vosperine::ui {
namespace {

// The order matters: currentStep() returns indexes into this list, and 4, one past its end, for
// finished.
const QStringList& joinerSteps() {
  static const QStringList steps = {QStringLiteral("Your name on this board."), QStringLiteral("Join the board."),
                                    QStringLiteral("Read the four words to whoever invited you."),
                                    QStringLiteral("They let you in, and the board appears in your list.")};
  return steps;
}

// "square.text.square": a rounded square with lines of text in it.
QPixmap boardSymbol(int size, const QColor& colour) {
  return drawnPixmap(size, [&](QPainter& painter, qreal s) {
    painter.setPen(QPen(colour, s * 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawRoundedRect(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8), s * 0.18, s * 0.18);
    // The last line is shorter, like the end of a paragraph: with s = 40 the first two run from 12
    // to 28, the third from 12 to 22.
    for (const qreal y : {0.36, 0.5, 0.64})
      painter.drawLine(QPointF(s * 0.3, s * y), QPointF(s * (y > 0.6 ? 0.55 : 0.7), s * y));
  });
}

QLabel* centred(QLabel* label, int padding) {
  label->setAlignment(Qt::AlignHCenter);
  label->setContentsMargins(padding, 0, padding, 0);
  return label;
}

}  // namespace

JoinView::JoinView(BoardModel& model, BoardInvite invite, QWidget* parent)
    : QDialog(parent), model_(model), invite_(std::move(invite)) {
  setObjectName(QStringLiteral("joinView"));
  setWindowTitle(QStringLiteral("An invite to a board"));
  setMinimumSize(320, 380);
  QVBoxLayout* column = sheetColumn(this, 16, Qt::AlignTop);

  auto* icon = new QLabel(this);
  icon->setPixmap(boardSymbol(40, brandRust()));
  icon->setAlignment(Qt::AlignHCenter);
  icon->setContentsMargins(0, 10, 0, 0);
  column->addWidget(icon);

  auto* header = new QVBoxLayout;
  header->setSpacing(3);
  header->addWidget(centred(styledLabel(QStringLiteral("An invite to a board"),
                                        ui::font(TextStyle::title3, {.weight = QFont::DemiBold}), primaryLabel(), this),
                            0));
  const ServerConfig headerServer = invite_.server.value_or(ServerConfig::defaultServer());
  server_ = centred(styledLabel(serverTitle(headerServer), ui::font(TextStyle::footnote), secondaryLabel(), this), 0);
  header->addWidget(server_);
  column->addLayout(header);

  steps_ = new InviteSteps(joinerSteps(), this);
  column->addWidget(steps_);

  middle_ = styledLabel({}, ui::font(TextStyle::footnote), primaryLabel(), this, true);
  middle_->setObjectName(QStringLiteral("middle"));
  column->addWidget(centred(middle_, 0));

  nameBlock_ = new QWidget(this);
  auto* nameLayout = new QVBoxLayout(nameBlock_);
  nameLayout->setContentsMargins(0, 0, 0, 0);
  nameLayout->setSpacing(16);
  nameField_ = new NameField(model_, true, nameBlock_);
  nameLayout->addWidget(nameField_);
  nameLayout->addWidget(centred(
      styledLabel(QStringLiteral("The link works once. Joining shows you four words; whoever invited you sees the same "
                                 "four if this link reached you and not somebody else."),
                  ui::font(TextStyle::footnote), secondaryLabel(), nameBlock_, true),
      26));
  column->addWidget(nameBlock_);
  // Typing a name can change both the current step and whether Join is enabled.
  connect(nameField_, &NameField::nameChanged, this, [this] { refresh(); });

  phraseBlock_ = new QWidget(this);
  auto* phraseLayout = new QVBoxLayout(phraseBlock_);
  phraseLayout->setContentsMargins(0, 0, 0, 0);
  phraseLayout->setSpacing(6);
  phrase_ = centred(styledLabel({}, phraseFont(18), primaryLabel(), phraseBlock_, true), 0);
  phrase_->setObjectName(QStringLiteral("phrase"));
  phrase_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  phraseLayout->addWidget(phrase_);
  phraseLayout->addWidget(centred(
      styledLabel(QStringLiteral("Read these four words to whoever invited you. They see words too, and let you in "
                                 "when they match. The board appears in your list then."),
                  ui::font(TextStyle::footnote), secondaryLabel(), phraseBlock_, true),
      20));
  column->addWidget(phraseBlock_);

  notice_ = centred(styledLabel({}, ui::font(TextStyle::footnote), brandPeach(), this, true), 20);
  notice_->setObjectName(QStringLiteral("serverNotice"));
  column->addWidget(notice_);
  problemLabel_ = centred(styledLabel({}, ui::font(TextStyle::footnote), brandPeach(), this, true), 20);
  problemLabel_->setObjectName(QStringLiteral("problem"));
  column->addWidget(problemLabel_);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 4, 0, 0);
  buttons->setSpacing(10);
  buttons->addStretch(1);
  notNow_ = borderedButton(QStringLiteral("Not now"), this);
  join_ = prominentButton(QStringLiteral("Join"), this);
  join_->setObjectName(QStringLiteral("join"));
  // Push buttons in a QDialog are auto-default unless told otherwise, so Return in the name field
  // could press this one and use up the link.
  join_->setAutoDefault(false);
  done_ = prominentButton(QStringLiteral("Close — keep waiting"), this);
  done_->setObjectName(QStringLiteral("done"));
  done_->setAutoDefault(false);
  for (QPushButton* button : {notNow_, join_, done_}) buttons->addWidget(button);
  buttons->addStretch(1);
  column->addLayout(buttons);
  column->addStretch(1);
  connect(notNow_, &QPushButton::clicked, this, &QDialog::reject);
  connect(done_, &QPushButton::clicked, this, &QDialog::accept);
  connect(join_, &QPushButton::clicked, this, &JoinView::joinAction);

  // The function is false only while a redeemed invite still waits for its board; it is true
  // before the redeem and again once the board is listed.
  loop_ = new CheckInLoop(model_, [this] { return !joined_ || joinedBoard().has_value(); }, this);
  connect(this, &QDialog::finished, loop_, &CheckInLoop::stop);
  // Set up after the widgets and the loop, because refresh() uses them all.
  boardsWatch_ = model_.boards.subscribe([this](const std::vector<BoardConfig>&) { refresh(); });
  joinsWatch_ = model_.joins.subscribe([this](const std::vector<PendingJoin>&) { refresh(); });
  refresh();
}

JoinView::~JoinView() = default;

// Board id and server must both match, so the same id on another server does not count. A board
// without a server is taken to be on the default one, and a board whose id does not parse is
// skipped.
std::optional<BoardConfig> JoinView::joinedBoard() const {
  if (!joined_) return std::nullopt;
  for (const auto& board : model_.boards.get()) {
    const auto uuid = boardUUID(board.boardID.value_or(std::string()));
    if (!uuid || *uuid != joined_->board) continue;
    if (board.server.value_or(ServerConfig::defaultServerID) != joined_->server) continue;
    return board;
  }
  return std::nullopt;
}

// Finds this sheet's join by its invite. Empty can mean that the join has no problem or that it is
// no longer in the list. A failed redeem is kept apart from this, in problem_.
std::optional<std::string> JoinView::joinProblem() const {
  if (!joined_) return std::nullopt;
  for (const auto& join : model_.joins.get())
    if (join.invite == joined_->invite) return join.problem;
  return std::nullopt;
}

// Servers are compared by base URL alone, so a listed server with the same address counts as known
// whatever else differs. An invite that names no server has nothing to add.
std::optional<ServerConfig> JoinView::unknownServer() const {
  if (!invite_.server) return std::nullopt;
  const std::string address = invite_.server->baseURL();
  for (const auto& server : ServerConfig::allServers(model_.sharedStore()))
    if (server.baseURL() == address) return std::nullopt;
  return invite_.server;
}

// The board is checked first because joined_ is still set once it arrives. Index 3 is not
// returned: while waiting, reading out the words stays the current step.
int JoinView::currentStep() const {
  if (joinedBoard()) return 4;
  if (joined_) return 2;
  return isUsableName(nameField_->name().toStdString()) ? 1 : 0;
}

bool JoinView::canJoin() const {
  return invite_.isComplete() && !working_ && isUsableName(nameField_->name().toStdString());
}

void JoinView::joinAction() {
  if (!canJoin()) return;
  // Set and shown before the call, so a second click cannot redeem the link twice, and an answer
  // that came at once would still leave working_ false.
  working_ = true;
  problem_.clear();
  refresh();
  // The answer may come after the sheet is deleted; the QPointer is null by then and the result is
  // dropped.
  QPointer<JoinView> self(this);
  model_.redeem(invite_, trimmedWhitespaceAndNewlines(nameField_->name().toStdString()),
                [self](Result<PendingJoin> result) {
                  if (!self) return;
                  if (result.ok()) self->joinFinished(result.value(), std::nullopt);
                  else self->joinFinished(std::nullopt, result.errorDescription());
                });
}

// After an error joined_ stays empty, so the name and Join remain for another try. After a success
// the loop starts only if the sheet is still visible: closing it has already stopped the loop, and
// nothing here would stop it again.
void JoinView::joinFinished(const std::optional<PendingJoin>& join, const std::optional<std::string>& error) {
  working_ = false;
  if (error) {
    problem_ = QString::fromStdString(*error);
  } else if (join) {
    // Stored before the signal, so that a slot reading joined() already sees the pending join.
    joined_ = join;
    Q_EMIT redeemed(*join);
    // The loop starts when the redeem has succeeded: a first check-in at once, then every 4 seconds.
    if (isVisible()) loop_->start();
  }
  // Comes after the loop's start, so a board that is already listed stops it again.
  refresh();
}

// A listed board outranks a join problem, and either outranks waiting. Of middle_, the name block
// and the phrase block exactly one is shown: middle_ for a board or a problem, otherwise the
// phrase once joined and the name before that.
void JoinView::refresh() {
  const auto board = joinedBoard();
  const auto joinError = joinProblem();
  steps_->setCurrent(currentStep());
  if (board) loop_->stop();  // joined: nothing more to wait for

  QPalette palette = middle_->palette();
  if (board) {
    middle_->setText(QStringLiteral("You are on ") + QString::fromStdString(board->displayName()) + QStringLiteral("."));
    palette.setColor(QPalette::WindowText, primaryLabel());
  } else if (joinError) {
    middle_->setText(QString::fromStdString(*joinError));
    palette.setColor(QPalette::WindowText, brandPeach());
  }
  middle_->setPalette(palette);
  middle_->setVisible(board || joinError);
  nameBlock_->setVisible(!board && !joinError && !joined_);
  phraseBlock_->setVisible(!board && !joinError && joined_);
  if (joined_) phrase_->setText(phraseText(joined_->phrase));

  const auto unknown = unknownServer();
  notice_->setVisible(!joined_ && unknown);
  if (unknown)
    notice_->setText(QStringLiteral("This board lives on ") + QString::fromStdString(unknown->displayHost()) +
                     QStringLiteral(", which is not in your list of servers. Joining adds it."));
  problemLabel_->setText(problem_);
  problemLabel_->setVisible(!problem_.isEmpty());

  notNow_->setVisible(!joined_);
  join_->setVisible(!joined_);
  // A redeem under way outranks the server wording, so "Joining…" shows for unknown servers too.
  join_->setText(working_ ? QStringLiteral("Joining…") : unknown ? QStringLiteral("Add server and join")
                                                                 : QStringLiteral("Join"));
  join_->setEnabled(canJoin());
  done_->setVisible(joined_.has_value());
  done_->setText(board || joinError ? QStringLiteral("Done") : QStringLiteral("Close — keep waiting"));
  // Comes last, once the texts and visible blocks that decide the size are set.
  growToFit(this);
}

}  // namespace vosperine::ui
