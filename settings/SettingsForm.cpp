// The settings window's right-hand pane: the invitation cards, the empty state or the selected board's form, and
// what its buttons do: save (the signing name locally, the board's name and reactions to its server) and the
// server test.
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/Brand.h"
#include "ui/BrandFooter.h"
#include "ui/LiteralText.h"
#include "ui/PlainText.h"
#include "ui/UiKit.h"
#include "core/BoardContent.h"
#include "core/BoardUUID.h"
#include "core/SealedRecords.h"
#include "core/SharedStore.h"
#include "core/Text.h"
#include "platform/MainQueue.h"
#include "settings/CardText.h"
#include "settings/EmojiListField.h"
#include "settings/InviteAskRow.h"
#include "settings/NameField.h"
#include "settings/OpenInviteRow.h"
#include "settings/PendingJoinRow.h"
#include "settings/SettingsSymbols.h"
#include "settings/SettingsView.h"
#include "store/BoardModel.h"
#include "sync/SlotSync.h"

namespace vosperine::ui {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Plain text; when it wraps, its least height is one line and its real height follows its width, so that the pane
// in its scroll area is as tall as its texts at the pane's width and no taller.
QLabel* textLabel(const QString& text, TextStyle style, const QColor& colour, QWidget* parent) {
  return styledLabel(text, ui::font(style), colour, parent);
}

// A row label level with the single-line field beside it, whatever the field's full height (the form aligns its
// labels to the top of their rows).
QLabel* lineLabel(const QString& text, int lineHeight, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setFixedHeight(lineHeight);
  return label;
}

void setColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

// Writes a text into a field only when it differs, so the cursor of a field being typed in stays where it is.
void showText(QLineEdit* field, const std::string& text) {
  const QString value = qs(text);
  if (field->text() != value) field->setText(value);
}

}  // namespace

void SettingsView::buildDetail(QHBoxLayout* stack) {
  // The detail column scrolls when the cards and the form need more height than the window has, so that nothing in
  // it is squeezed below its own size.
  detailScroll_ = new QScrollArea(this);
  detailScroll_->setObjectName(QStringLiteral("detailScroll"));
  detailScroll_->setFrameShape(QFrame::NoFrame);
  detailScroll_->setWidgetResizable(true);
  detailScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  detailScroll_->setAutoFillBackground(false);
  detailScroll_->viewport()->setAutoFillBackground(false);
  auto* pane = new QWidget;
  pane->setObjectName(QStringLiteral("detail"));
  pane->setAutoFillBackground(false);
  detailScroll_->setWidget(pane);
  stack->addWidget(detailScroll_, 1);

  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);

  // A stored list that could not be read: said first, and the empty state's fresh start is not offered over it.
  readFault_ = problemLabel(pane);
  readFault_->setObjectName(QStringLiteral("readFault"));
  readFault_->setText(qs(model().readFault()));
  readFault_->setVisible(!model().readFault().empty());
  column->addWidget(readFault_);

  cards_ = new QVBoxLayout;
  cards_->setSpacing(12);
  column->addLayout(cards_);

  // No board yet.
  emptyState_ = new QWidget(pane);
  emptyState_->setObjectName(QStringLiteral("emptyState"));
  auto* empty = new QVBoxLayout(emptyState_);
  empty->setSpacing(8);
  empty->addStretch(1);
  QLabel* emptyTitle = textLabel(QStringLiteral("No boards yet"), TextStyle::headline, primaryLabel(), emptyState_);
  emptyTitle->setAlignment(Qt::AlignHCenter);
  empty->addWidget(emptyTitle);
  QLabel* emptyText = textLabel(QStringLiteral("Press + to join from an invite link somebody sent you, or to start a "
                                               "board of your own."),
                                TextStyle::caption, secondaryLabel(), emptyState_);
  emptyText->setWordWrap(true);
  emptyText->setAlignment(Qt::AlignHCenter);
  empty->addWidget(emptyText);
  empty->addStretch(1);
  column->addWidget(emptyState_, 1);

  // The board group.
  boardGroup_ = new QWidget(pane);
  boardGroup_->setObjectName(QStringLiteral("boardGroup"));
  auto* group = new QVBoxLayout(boardGroup_);
  group->setContentsMargins(0, 0, 0, 0);
  group->setSpacing(12);
  column->addWidget(boardGroup_, 1);

  form_ = new QFormLayout;
  form_->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
  form_->setHorizontalSpacing(10);
  form_->setVerticalSpacing(8);
  form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  name_ = new QLineEdit(boardGroup_);
  name_->setObjectName(QStringLiteral("boardName"));
  name_->setPlaceholderText(QStringLiteral("Kitchen"));
  const int lineHeight = name_->sizeHint().height();
  form_->addRow(lineLabel(QStringLiteral("Name"), lineHeight, boardGroup_), name_);
  reactions_ = new EmojiListField(boardGroup_);
  reactions_->setObjectName(QStringLiteral("boardReactions"));
  form_->addRow(lineLabel(QStringLiteral("Reactions"), lineHeight, boardGroup_), reactions_);
  // The signing name with, under it, the names signed with elsewhere. One field of the form: a row that shows and
  // hides itself inside a form layout upsets the form's height for its width.
  auto* authorColumn = new QWidget(boardGroup_);
  auto* authorLayout = new QVBoxLayout(authorColumn);
  authorLayout->setContentsMargins(0, 0, 0, 0);
  authorLayout->setSpacing(6);
  author_ = new QLineEdit(authorColumn);
  author_->setObjectName(QStringLiteral("boardAuthor"));
  author_->setPlaceholderText(qs(defaultUserName()));
  authorLayout->addWidget(author_);
  suggestions_ = new AuthorSuggestions(author_, authorColumn);
  authorLayout->addWidget(suggestions_);
  form_->addRow(lineLabel(QStringLiteral("Sign notes as"), lineHeight, boardGroup_), authorColumn);
  // A narrow window breaks it rather than widening the pane.
  livesOn_ = styledLabel({}, ui::font(TextStyle::caption, {.monospaced = true}), secondaryLabel(), boardGroup_, true);
  livesOn_->setObjectName(QStringLiteral("livesOn"));
  livesOn_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  form_->addRow(QStringLiteral("Lives on"), livesOn_);
  status_ = textLabel(QStringLiteral("waiting for the server to approve it"), TextStyle::body, brandPeach(), boardGroup_);
  status_->setObjectName(QStringLiteral("boardWaiting"));
  form_->addRow(QStringLiteral("Status"), status_);
  group->addLayout(form_);

  QLabel* explanation = textLabel(
      QStringLiteral("The name and the reactions are the board's — the same for everybody on it, and sealed like the "
                     "notes. Your name is a label inside your note, not an account; the server never sees it. "
                     "Everybody on the board is somebody who was let in."),
      TextStyle::caption2, secondaryLabel(), boardGroup_);
  explanation->setWordWrap(true);
  group->addWidget(explanation);

  hiddenRow_ = new QWidget(boardGroup_);
  hiddenRow_->setObjectName(QStringLiteral("hiddenAuthors"));
  hiddenLayout_ = new QHBoxLayout(hiddenRow_);
  hiddenLayout_->setContentsMargins(0, 0, 0, 0);
  hiddenLayout_->setSpacing(6);
  hiddenLayout_->addWidget(textLabel(QStringLiteral("Hidden:"), TextStyle::caption2, secondaryLabel(), hiddenRow_));
  hiddenLayout_->addStretch(1);
  group->addWidget(hiddenRow_);

  result_label_ = styledLabel({}, ui::font(TextStyle::caption), primaryLabel(), boardGroup_, true);
  result_label_->setObjectName(QStringLiteral("result"));
  group->addWidget(result_label_);

  group->addStretch(1);

  auto* footer = new QHBoxLayout;
  support_ = new QPushButton(QStringLiteral("Support Vosperine"), boardGroup_);
  support_->setObjectName(QStringLiteral("support"));
  support_->setFlat(true);
  support_->setFont(ui::font(TextStyle::caption));
  support_->setCursor(Qt::PointingHandCursor);
  support_->setAutoDefault(false);
  support_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; color: %1; }")
                              .arg(brandPeach().name(QColor::HexRgb)));
  footer->addWidget(support_);
  footer->addStretch(1);
  test_ = borderedButton(QStringLiteral("Test"), boardGroup_);
  test_->setObjectName(QStringLiteral("test"));
  footer->addWidget(test_);
  save_ = prominentButton(QStringLiteral("Save"), boardGroup_);
  save_->setObjectName(QStringLiteral("save"));
  save_->setAutoDefault(false);
  footer->addWidget(save_);
  group->addLayout(footer);
  group->addWidget(new BrandFooter(boardGroup_));

  connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { setDraftName(text.toStdString()); });
  connect(author_, &QLineEdit::textEdited, this, [this](const QString& text) { setDraftAuthor(text.toStdString()); });
  // Typing and a chip's removal alike; the view's own writes are ignored while it syncs.
  connect(reactions_, &EmojiListField::textChanged, this, [this](const QString& text) { setEmoji(text.toStdString()); });
  connect(suggestions_, &AuthorSuggestions::namePicked, this,
          [this](const QString& name) { setDraftAuthor(name.toStdString()); });
  connect(support_, &QPushButton::clicked, this, [this] { openSupportPage(); });
  connect(test_, &QPushButton::clicked, this, [this] { runServerTest(); });
  connect(save_, &QPushButton::clicked, this, [this] { saveDraft(); });
  // Return with no modifier saves, from anywhere in the window, unless Save is disabled.
  for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
      if (save_->isEnabled() && save_->isVisible()) saveDraft();
    });
  }
}

void SettingsView::refresh() {
  refreshSidebar();
  refreshCards();
  refreshForm();
}

QLineEdit* SettingsView::reactionsField() const { return reactions_->field(); }

namespace {

// Keeps one card per record, in the records' order from `position` on: a card still listed gets its newer record
// (so its own state, such as an admission under way, survives a check-in), a new record gets a new card, and a card
// whose record went is hidden and deleted later (it may be the one whose click is being handled).
template <typename Card, typename Record, typename Make, typename Update>
void syncCards(std::map<std::string, Card*>& cards, const std::vector<Record>& records, QVBoxLayout* layout,
               int& position, Make make, Update update) {
  for (auto it = cards.begin(); it != cards.end();) {
    const bool listed = std::any_of(records.begin(), records.end(),
                                    [&](const Record& record) { return record.invite == it->first; });
    if (listed) {
      ++it;
      continue;
    }
    layout->removeWidget(it->second);
    it->second->hide();
    it->second->deleteLater();
    it = cards.erase(it);
  }
  for (const Record& record : records) {
    auto found = cards.find(record.invite);
    if (found == cards.end()) found = cards.emplace(record.invite, make(record)).first;
    else update(found->second, record);
    layout->removeWidget(found->second);
    layout->insertWidget(position++, found->second);
    found->second->show();  // a card made while the pane is on screen would wait for the event loop
  }
}

}  // namespace

void SettingsView::refreshCards() {
  BoardModel& m = model();
  QWidget* pane = emptyState_->parentWidget();
  auto titleOf = [&m](const InviteAsk& ask) {
    const std::optional<BoardConfig> board = m.board(ask.board);
    return qs(board ? board->displayName() : std::string("a board"));
  };
  int position = 0;
  syncCards(
      askCards_, m.asks.get(), cards_, position,
      [&](const InviteAsk& ask) { return new InviteAskRow(m, ask, titleOf(ask), pane); },
      [&](InviteAskRow* card, const InviteAsk& ask) { card->update(ask, titleOf(ask)); });
  syncCards(
      joinCards_, m.joins.get(), cards_, position,
      [&](const PendingJoin& join) { return new PendingJoinRow(m, join, pane); },
      [](PendingJoinRow* card, const PendingJoin& join) { card->update(join); });
  syncCards(
      inviteCards_, m.invitesWithoutAsk(), cards_, position,
      [&](const OpenInvite& invite) { return new OpenInviteRow(m, invite, pane); },
      [](OpenInviteRow* card, const OpenInvite& invite) { card->update(invite); });
}

void SettingsView::refreshForm() {
  const bool noBoards = model().boards.get().empty();
  emptyState_->setVisible(noBoards && model().readFault().empty());
  boardGroup_->setVisible(!noBoards);

  syncing_ = true;
  showText(name_, draft_.name);
  showText(author_, draft_.author);
  showText(reactions_->field(), emoji_);
  syncing_ = false;
  suggestions_->setNames(model().authorSuggestions());
  const bool ready = draft_.isReady();
  name_->setEnabled(ready);
  reactions_->setEnabled(ready);

  const ServerConfig server = ServerConfig::resolveServer(draft_.server, model().sharedStore());
  const std::optional<std::string> uuid = boardUUID(draft_.boardID.value_or(""));
  livesOn_->setText(qs(server.displayHost() + " \u00B7 " + uuid.value_or("\u2014")));
  form_->setRowVisible(status_, draft_.isWaiting());

  refreshHidden();
  refreshResult();
  test_->setText(testing_ ? QStringLiteral("Testing\u2026") : QStringLiteral("Test"));
  test_->setEnabled(!testing_ && ready);
  save_->setEnabled(draft_.boardKeys().has_value());
}

void SettingsView::refreshHidden() {
  const std::vector<std::string> muted = draft_.muted.value_or(std::vector<std::string>{});
  hiddenRow_->setVisible(!muted.empty());
  if (muted == shownHidden_) return;
  shownHidden_ = muted;
  for (QToolButton* old : hiddenRow_->findChildren<QToolButton*>()) {
    hiddenLayout_->removeWidget(old);
    old->deleteLater();
  }
  int position = 1;  // after "Hidden:"
  for (const std::string& name : muted) {
    auto* chip = new QToolButton(hiddenRow_);
    chip->setObjectName(qs(name));
    chip->setAutoRaise(true);
    chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    chip->setText(menuText(qs(name)));
    chip->setIcon(settingsSymbol(SettingsSymbol::xmarkCircleFill, secondaryLabel(), 10));
    chip->setIconSize(QSize(10, 10));
    chip->setFont(ui::font(TextStyle::caption2));
    chip->setToolTip(plainToolTip(qs("Show " + name + " again")));
    chip->setAccessibleName(qs("Show " + name + " again"));
    connect(chip, &QToolButton::clicked, this, [this, name] { unhideAuthor(name); });
    hiddenLayout_->insertWidget(position++, chip);
  }
}

void SettingsView::refreshResult() {
  result_label_->setText(qs(result_));
  result_label_->setVisible(!result_.empty());
  setColour(result_label_, resultIsGood_ ? primaryLabel() : brandPeach());
}

// ---- editing ----

void SettingsView::setDraftName(const std::string& name) {
  if (syncing_) return;
  draft_.name = name;
}

void SettingsView::setDraftAuthor(const std::string& author) {
  if (syncing_) return;
  draft_.author = author;
}

void SettingsView::setEmoji(const std::string& text) {
  if (syncing_) return;
  emoji_ = text;
}

bool SettingsView::nameChanged() const {
  return !textEquals(trimmedSpacesAndTabs(draft_.name), trimmedSpacesAndTabs(baseline_.name));
}

bool SettingsView::authorChanged() const {
  return !textEquals(trimmedSpacesAndTabs(draft_.author), trimmedSpacesAndTabs(baseline_.author));
}

bool SettingsView::reactionsChanged() const {
  const std::vector<std::string> parsed = parseEmojiList(emoji_);
  if (parsed.empty()) return false;
  const std::vector<std::string>& stored = baseline_.emoji ? *baseline_.emoji : defaultReactions();
  if (parsed.size() != stored.size()) return true;
  for (std::size_t i = 0; i < parsed.size(); ++i)
    if (!textEquals(parsed[i], stored[i])) return true;
  return false;
}

// ---- saving ----

void SettingsView::saveDraft() {
  BoardSettingsChange change;
  if (authorChanged()) change.author = draft_.author;
  if (nameChanged()) change.name = draft_.name;
  if (reactionsChanged()) change.emoji = parseEmojiList(emoji_);
  const Uuid id = draft_.id;
  const bool storeAuthor = change.author.has_value();
  const std::optional<SavedBoardSettings> saved = model().saveSettingsDraft(
      id, change,
      [self = QPointer<SettingsView>(this), id](std::optional<std::string> error) {
        if (self) self->settingsPushed(error, id);
      },
      // Said to be saved once it is stored.
      [self = QPointer<SettingsView>(this), id](std::optional<std::string> error) {
        if (self) self->authorStored(error, id);
      });
  if (!saved) {
    result_ = "This board was removed.";
    resultIsGood_ = false;
    refreshResult();
    return;
  }
  if (saved->pushing) settingsInFlight_ = id;
  const BoardConfig& updated = saved->board;
  baseline_ = updated;
  draft_ = updated;
  emoji_ = reactionText(updated);
  selected_ = updated.id;
  result_ = storeAuthor ? "" : "Saved.";
  resultIsGood_ = true;
  refresh();
}

void SettingsView::authorStored(const std::optional<std::string>& error, const Uuid& board) {
  result_ = error.value_or("Saved.");
  resultIsGood_ = !error;
  if (error && draft_.id == board) {
    // The author is as stored again; the form shows it.
    if (const std::optional<BoardConfig> stored = model().board(draft_.id)) {
      baseline_.author = stored->author;
      draft_.author = stored->author;
    }
  }
  refresh();
}

void SettingsView::settingsPushed(const std::optional<std::string>& error, const Uuid& board) {
  if (settingsInFlight_ == board) settingsInFlight_.reset();
  if (!error) return;
  result_ = *error;
  resultIsGood_ = false;
  if (draft_.id == board) {
    if (const std::optional<BoardConfig> stored = model().board(board)) {
      baseline_.name = stored->name;
      baseline_.emoji = stored->emoji;
    }
  }
  refresh();
}

void SettingsView::unhideAuthor(const std::string& name) {
  draft_.setMuted(name, false);
  model().muteAuthor(name, false, draft_.id);
  refresh();
}

// ---- the server test ----

void SettingsView::runServerTest() {
  if (testing_ || !draft_.isReady()) return;
  const BoardConfig copy = draft_;
  testing_ = true;
  result_.clear();
  refresh();
  std::shared_ptr<SharedStore> store = model().environment().store;
  std::shared_ptr<platform::MainQueue> mainQueue = model().environment().mainQueue;
  // The pointer is only moved on the worker, never copied there.
  serverTests_.async([store, mainQueue, copy, self = QPointer<SettingsView>(this)]() mutable {
    std::string text;
    bool good = false;
    try {
      text = serverTestSummary(*store, copy);
      good = true;
    } catch (...) {
      text = errorDescription(std::current_exception());
    }
    mainQueue->post([self = std::move(self), text, good] {
      if (self) self->serverTestFinished(text, good);
    });
  });
}

void SettingsView::serverTestFinished(const std::string& text, bool good) {
  testing_ = false;
  result_ = text;
  resultIsGood_ = good;
  refresh();
}

}  // namespace vosperine::ui
