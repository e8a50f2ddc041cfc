/*
 * Collects the details of a new board and asks the store to create it. Edits to either name run
 * refresh(), which sets the button and the problem label from working_, problem_ and canCreate().
 * createAction() sets working_ to block a second request, then hands the trimmed names to the
 * store with a callback. That callback may come after the sheet is deleted, so it deals with the
 * toast first and reaches the sheet only through a guarded pointer. A failure leaves the error on
 * the sheet; a success emits boardCreated and then accepts.
 */
#include "settings/CreateBoardView.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/Brand.h"
#include "ui/UiKit.h"
#include "core/BoardContent.h"
#include "core/BoardKeys.h"
#include "core/SealedRecords.h"
#include "core/Text.h"
#include "platform/Toast.h"
#include "settings/CardText.h"
#include "settings/EmojiListField.h"
#include "settings/NameField.h"
#include "settings/SheetKit.h"
#include "store/BoardModel.h"

namespace vosperine::ui {
namespace {

QString joinedReactions(const std::vector<std::string>& list) {
  QStringList parts;
  for (const auto& emoji : list) parts << QString::fromStdString(emoji);
  return parts.join(QLatin1Char(' '));
}

}  // namespace

CreateBoardView::CreateBoardView(BoardModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName(QStringLiteral("createBoardView"));
  setWindowTitle(QStringLiteral("Start a board"));
  setMinimumWidth(380);
  QVBoxLayout* column = sheetColumn(this, 12, Qt::AlignTop);
  column->addWidget(styledLabel(QStringLiteral("Start a board"), ui::font(TextStyle::title3, {.weight = QFont::DemiBold}),
                                primaryLabel(), this));

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);
  auto rowLabel = [this](const QString& text) { return styledLabel(text, ui::font(TextStyle::body), secondaryLabel(), this); };
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("boardName"));
  name_->setPlaceholderText(QStringLiteral("Kitchen"));
  grid->addWidget(rowLabel(QStringLiteral("Name")), 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
  grid->addWidget(name_, 0, 1);
  emoji_ = new EmojiListField(this);
  // The default set goes in as ordinary editable text, joined by spaces, and the field's own
  // parser turns it back into chips.
  emoji_->setText(joinedReactions(defaultReactions()));
  grid->addWidget(rowLabel(QStringLiteral("Reactions")), 1, 0, Qt::AlignLeft | Qt::AlignTop);
  grid->addWidget(emoji_, 1, 1);
  server_ = new QComboBox(this);
  server_->setObjectName(QStringLiteral("serverPicker"));
  server_->setAccessibleName(QStringLiteral("Server"));
  // Each entry carries the server's id as text in its item data, which chosenServer() parses back;
  // the title is for display only.
  for (const auto& server : ServerConfig::allServers(model_.sharedStore()))
    server_->addItem(serverTitle(server), QString::fromStdString(server.id.text()));
  grid->addWidget(rowLabel(QStringLiteral("Server")), 2, 0, Qt::AlignLeft | Qt::AlignVCenter);
  grid->addWidget(server_, 2, 1);
  grid->setColumnStretch(1, 1);
  column->addLayout(grid);

  author_ = new NameField(model_, true, this);
  author_->setName(QString::fromStdString(defaultUserName()));
  column->addWidget(author_);
  column->addWidget(styledLabel(
      QStringLiteral("The name and the reactions are sealed like the notes — everybody on the board can change them, "
                     "the server cannot read them. New boards are approved by hand on the server; until then this one "
                     "shows as waiting."),
      ui::font(TextStyle::footnote), secondaryLabel(), this, true));
  problemLabel_ = styledLabel({}, ui::font(TextStyle::footnote), brandPeach(), this, true);
  problemLabel_->setObjectName(QStringLiteral("problem"));
  column->addWidget(problemLabel_);

  const SheetButtons buttons = sheetButtons(QStringLiteral("Cancel"), QStringLiteral("Ask for it"), this);
  cancel_ = buttons.secondary;
  create_ = buttons.primary;
  create_->setObjectName(QStringLiteral("create"));
  // Push buttons in a dialog are auto-default unless told otherwise, so Return in a text field
  // could press this one and send the request.
  create_->setAutoDefault(false);
  column->addLayout(buttons.row);
  column->addStretch(1);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(create_, &QPushButton::clicked, this, &CreateBoardView::createAction);
  connect(name_, &QLineEdit::textChanged, this, [this] { refresh(); });
  connect(author_, &NameField::nameChanged, this, [this] { refresh(); });
  refresh();
}

// False while a request runs, which also stops a direct call of createAction(). A board name of
// only spaces and tabs counts as empty. The reactions play no part here.
bool CreateBoardView::canCreate() const {
  return !working_ && !trimmedSpacesAndTabs(name_->text().toStdString()).empty() &&
         isUsableName(author_->name().toStdString());
}

// Item data that does not parse as an id gives the default server, so the caller gets an id either
// way.
Uuid CreateBoardView::chosenServer() const {
  if (const auto id = Uuid::parse(server_->currentData().toString().toStdString())) return *id;
  return ServerConfig::defaultServerID;
}

void CreateBoardView::createAction() {
  if (!canCreate()) return;
  std::vector<std::string> reactions = emoji_->list();
  // Set before refresh(), which reads it to disable the button and show "Asking…". Clearing
  // problem_ takes down the error of an earlier try.
  working_ = true;
  problem_.clear();
  refresh();
  const std::string name = trimmedSpacesAndTabs(name_->text().toStdString());
  // With no emoji in the field, the board gets the default reactions instead of none.
  if (reactions.empty()) reactions = defaultReactions();
  const std::string author = trimmedSpacesAndTabs(author_->name().toStdString());
  const ServerConfig server = ServerConfig::resolveServer(chosenServer(), model_.sharedStore());
  // The toast outlives the sheet: a request finished after Cancel still says so.
  QPointer<CreateBoardView> self(this);
  // Copied out now because the callback may run when the sheet, and its model_ member with it, is
  // gone.
  const auto toast = model_.environment().toast;
  // The store makes the board on its work queue and calls back on the main queue.
  model_.createBoard(name, reactions, server, author, [self, toast](Result<BoardConfig> result) {
    if (result.ok() && toast)
      toast->show("Asked for " + result.value().displayName() + ". It shows as waiting until it is approved.", 2.4);
    if (!self) return;
    // Reset on success and failure alike; otherwise canCreate() would stay false and a failed
    // request could not be tried again.
    self->working_ = false;
    if (!result.ok()) {
      self->problem_ = QString::fromStdString(result.errorDescription());
      self->refresh();
      return;
    }
    self->refresh();
    Q_EMIT self->boardCreated(result.value());
    self->accept();
  });
}

void CreateBoardView::refresh() {
  problemLabel_->setText(problem_);
  problemLabel_->setVisible(!problem_.isEmpty());
  create_->setText(working_ ? QStringLiteral("Asking…") : QStringLiteral("Ask for it"));
  create_->setEnabled(canCreate());
  growToFit(this);
}

}  // namespace vosperine::ui
