/*
 * Runs two sheets: the list of servers and the form that adds or edits one of them. The list keeps
 * a copy of the servers read from the model's shared store, and reads it again and rebuilds its
 * rows after a save or a removal. Adding and editing both put a config into editing_ and open the
 * form, which checks the address as it is typed and hands the result back through a callback
 * before it closes. Removing a server that still has boards on it ends in an alert instead.
 */
#include "settings/ServersView.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/AppBackdrop.h"
#include "ui/Brand.h"
#include "ui/LiteralText.h"
#include "ui/UiKit.h"
#include "core/SharedStore.h"
#include "settings/ConfirmDialog.h"
#include "settings/SettingsSymbols.h"
#include "settings/SheetKit.h"
#include "store/BoardModel.h"

namespace vosperine::ui {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QLabel* styledLabel(const QString& text, TextStyle style, const QColor& colour, QWidget* parent,
                    FontOptions options = {}) {
  // Qt's label held to plain text: its wrapping gives the sheets their height.
  auto* label = new QLabel(text, parent);
  // Server names are typed by the user, and a name such as "<b>x</b>" should appear as written
  // rather than as markup.
  label->setTextFormat(Qt::PlainText);
  label->setFont(ui::font(style, options));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

// Holds UTF-8 bytes because of the dashes, so warning() converts it with fromUtf8().
constexpr const char* noHttpsWarning =
    "Without HTTPS, anybody on the network sees which board this device reads and when — not what it says, and not "
    "your name. Only sensible for a machine on your own network.";

}  // namespace

// Gives a dialog its common frame and returns the column to fill. The outer layout has no margins
// so that the backdrop reaches the sheet's edges; the padding goes on the inner column instead.
// Window modality blocks the parent window but not the application's other windows.
QVBoxLayout* sheetColumn(QDialog* sheet, int padding, int spacing) {
  sheet->setWindowModality(Qt::WindowModal);
  auto* outer = new QVBoxLayout(sheet);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* backdrop = new AppBackdrop(sheet);
  outer->addWidget(backdrop);
  QVBoxLayout* column = backdrop->contentLayout();
  column->setContentsMargins(padding, padding, padding, padding);
  column->setSpacing(spacing);
  return column;
}

// ---- the server form ----

const QString ServerFormView::exampleAddress = QStringLiteral("https://notes.example.org");
const QString ServerFormView::exampleAddressWithPort = QStringLiteral("https://notes.example.org:8443");

// The form edits its own copy of the server, so Cancel leaves the caller's config as it was. The
// caller puts into taken the base addresses of the other servers, without the one being edited.
ServerFormView::ServerFormView(ServerConfig server, bool isNew, std::set<std::string> taken,
                               std::function<void(const ServerConfig&)> onSave, QWidget* parent)
    : QDialog(parent), server_(std::move(server)), isNew_(isNew), taken_(std::move(taken)), onSave_(std::move(onSave)) {
  setObjectName(QStringLiteral("serverForm"));
  setWindowTitle(isNew_ ? QStringLiteral("Add a server") : QStringLiteral("Edit server"));
  setMinimumWidth(380);
  QVBoxLayout* column = sheetColumn(this, 20, 12);

  column->addWidget(styledLabel(windowTitle(), TextStyle::title3, primaryLabel(), this, {.weight = QFont::DemiBold}));

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);
  grid->addWidget(styledLabel(QStringLiteral("Name"), TextStyle::body, secondaryLabel(), this), 0, 0);
  name_ = new QLineEdit(qs(server_.name), this);
  name_->setObjectName(QStringLiteral("serverName"));
  name_->setPlaceholderText(QStringLiteral("optional"));
  grid->addWidget(name_, 0, 1);
  grid->addWidget(styledLabel(QStringLiteral("Address"), TextStyle::body, secondaryLabel(), this), 1, 0);
  address_ = new QLineEdit(qs(server_.url), this);
  address_->setObjectName(QStringLiteral("serverAddress"));
  address_->setPlaceholderText(exampleAddress);
  grid->addWidget(address_, 1, 1);
  column->addLayout(grid);

  QLabel* help = styledLabel(QStringLiteral("The base address, with no path — the app adds `/v2/…` to it. A port goes "
                                            "on the end: `%1`. Plain `http://` only for a machine on your own network.")
                                 .arg(exampleAddressWithPort),
                             TextStyle::caption, secondaryLabel(), this);
  help->setWordWrap(true);
  column->addWidget(help);

  warning_ = styledLabel({}, TextStyle::caption, brandPeach(), this);
  warning_->setObjectName(QStringLiteral("serverWarning"));
  warning_->setWordWrap(true);
  column->addWidget(warning_);

  const SheetButtons buttons = sheetButtons(QStringLiteral("Cancel"), QStringLiteral("Save"), this);
  buttons.row->setContentsMargins(0, 4, 0, 0);
  cancel_ = buttons.secondary;
  save_ = buttons.primary;
  save_->setDefault(true);
  column->addLayout(buttons.row);

  // Both handlers copy the text into server_ before calling refresh(), because the checks read
  // server_ and not the line edits.
  connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
    server_.name = text.toStdString();
    refresh();
  });
  connect(address_, &QLineEdit::textChanged, this, [this](const QString& text) {
    server_.url = text.toStdString();
    refresh();
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, &ServerFormView::saveAction);
  // The starting texts were set before the signals were connected, so this call gives the warning
  // and the Save button their first state.
  refresh();
}

// The set was filled from baseURL() too, so both sides are compared in the same form, whatever way
// the address was typed.
bool ServerFormView::isDuplicate() const { return taken_.contains(server_.baseURL()); }

bool ServerFormView::isAcceptable() const { return server_.isValid(); }

QString ServerFormView::warning() const {
  // Comes first because it is what blocks saving: a plain HTTP address already in the list is
  // reported as a duplicate, not as lacking HTTPS.
  if (isDuplicate()) return QStringLiteral("That server is already in the list.");
  // An address that is not acceptable yet (most often one still being typed) gets no text; Save stays disabled.
  if (isAcceptable() && !server_.isSecure()) return QString::fromUtf8(noHttpsWarning);
  return {};
}

void ServerFormView::refresh() {
  const QString text = warning();
  warning_->setText(text);
  // An empty label would still take up a line and its spacing in the column.
  warning_->setVisible(!text.isEmpty());
  // A missing HTTPS only warns. The button is held back by an address that is not valid or is
  // already listed.
  save_->setEnabled(isAcceptable() && !isDuplicate());
  // A warning that appears while typing makes the sheet taller rather than squeezing the fields.
  growToFit(this);
}

void ServerFormView::saveAction() {
  // Return reaches here through the default button even while it is disabled.
  if (!isAcceptable() || isDuplicate()) return;
  // Stores the address in the form the duplicate check used, so what is saved is what was
  // compared.
  server_.url = server_.baseURL();
  // Runs before accept(), so the list already shows the new data when the finished signal makes it
  // drop editing_.
  if (onSave_) onSave_(server_);
  accept();
}

// ---- the servers sheet ----

ServersView::ServersView(BoardModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName(QStringLiteral("serversSheet"));
  setWindowTitle(QStringLiteral("Servers"));
  setMinimumSize(400, 360);
  QVBoxLayout* column = sheetColumn(this, 20, 0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(0, 0, 0, 10);
  header->addWidget(styledLabel(QStringLiteral("Servers"), TextStyle::title3, primaryLabel(), this,
                                {.weight = QFont::DemiBold}));
  header->addStretch(1);
  add_ = new QToolButton(this);
  add_->setObjectName(QStringLiteral("addServer"));
  add_->setAutoRaise(true);
  add_->setIcon(settingsSymbol(SettingsSymbol::plus, primaryLabel()));
  add_->setToolTip(QStringLiteral("Add a server"));
  add_->setAccessibleName(QStringLiteral("Add a server"));
  header->addWidget(add_);
  column->addLayout(header);

  QLabel* intro = styledLabel(QStringLiteral("Notes are encrypted before they are sent, so a server only ever holds "
                                             "blobs it cannot open. Add your own if you would rather the blobs lived "
                                             "on your machine."),
                              TextStyle::footnote, secondaryLabel(), this);
  intro->setWordWrap(true);
  intro->setContentsMargins(0, 0, 0, 12);
  column->addWidget(intro);

  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("serverList"));
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setFrameShape(QFrame::NoFrame);
  list_->viewport()->setAutoFillBackground(false);
  // The backdrop shows through; a style sheet here would override the rows' own colours.
  QPalette palette = list_->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  list_->setPalette(palette);
  column->addWidget(list_, 1);

  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(0, 10, 0, 0);
  bottom->addStretch(1);
  done_ = prominentButton(QStringLiteral("Done"), this);
  // Return closes the sheet.
  done_->setDefault(true);
  bottom->addWidget(done_);
  column->addLayout(bottom);

  connect(add_, &QToolButton::clicked, this, &ServersView::addServer);
  connect(done_, &QPushButton::clicked, this, &QDialog::accept);

  // Nothing here subscribes to the store. The copy is renewed only after a save or removal made
  // through this sheet.
  servers_ = ServerConfig::allServers(model_.sharedStore());
  rebuildRows();
}

// Replaces the whole list instead of patching single rows. Widgets returned earlier by
// rowWidget(), editButton() or removeButton() must not be kept across this call.
void ServersView::rebuildRows() {
  list_->clear();
  for (const ServerConfig& server : servers_) {
    auto* row = new QWidget;
    // The id serves as the row's key: rowWidget() finds the row by this name. The fixed names
    // given to the title, tag and buttons below are looked up inside it in the same way.
    row->setObjectName(qs(server.id.text()));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 3, 8, 3);
    layout->setSpacing(10);
    // Picks both the icon and, for a built-in server, the wording of the tag.
    const bool isDefault = server.id == ServerConfig::defaultServerID;
    auto* icon = new QLabel(row);
    icon->setPixmap(settingsSymbol(isDefault ? SettingsSymbol::cloud : SettingsSymbol::externalDrive, brandRust(), 16)
                        .pixmap(16, 16));
    layout->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    QLabel* title = styledLabel(qs(server.title()), TextStyle::body, primaryLabel(), row);
    title->setObjectName(QStringLiteral("title"));
    texts->addWidget(title);
    texts->addWidget(styledLabel(qs(server.displayHost()), TextStyle::caption, secondaryLabel(), row));
    layout->addLayout(texts);
    layout->addStretch(1);
    // Matched by id and not by address, so a custom server is never taken for a built-in one
    // because of its URL. A built-in row gets a tag in place of the two buttons.
    bool builtIn = false;
    for (const auto& b : ServerConfig::builtInServers()) builtIn = builtIn || b.id == server.id;
    if (builtIn) {
      QLabel* tag = styledLabel(isDefault ? QStringLiteral("default") : QStringLiteral("built in"),
                                TextStyle::caption2, tertiaryLabel(), row);
      tag->setObjectName(QStringLiteral("tag"));
      layout->addWidget(tag);
    } else {
      auto* edit = new QPushButton(QStringLiteral("Edit"), row);
      edit->setObjectName(QStringLiteral("edit"));
      edit->setFlat(true);
      edit->setFont(ui::font(TextStyle::caption));
      edit->setCursor(Qt::PointingHandCursor);
      QPalette palette = edit->palette();
      palette.setColor(QPalette::ButtonText, brandPeach());
      edit->setPalette(palette);
      layout->addWidget(edit);
      auto* remove = new QToolButton(row);
      remove->setObjectName(QStringLiteral("remove"));
      remove->setAutoRaise(true);
      remove->setIcon(settingsSymbol(SettingsSymbol::trash, QColor::fromRgbF(1.0f, 0.42f, 0.38f), 12));
      // Carries the server's title so that a screen reader can tell the remove buttons of
      // different rows apart.
      const QString label = QStringLiteral("Remove ") + qs(server.title());
      remove->setAccessibleName(label);
      remove->setToolTip(plainToolTip(label));
      layout->addWidget(remove);
      // The config is captured by value, since servers_ is replaced on the next reload and a
      // reference into it would dangle.
      connect(edit, &QPushButton::clicked, this, [this, server] { editServer(server); });
      connect(remove, &QToolButton::clicked, this, [this, server] { removeServer(server); });
    }
    auto* item = new QListWidgetItem(list_);
    // The list sizes a row from its item, not from the widget placed on it, so the height has to
    // be copied over.
    item->setSizeHint(row->sizeHint());
    list_->setItemWidget(item, row);
    // The list's own palette reaches the row's labels once it is shown and replaces theirs; a style sheet colour is
    // kept.
    for (QLabel* label : row->findChildren<QLabel*>()) {
      // Reads the colour from the palette before the style sheet is set. The four parts are whole
      // numbers from 0 to 255, alpha included, so white at about half opacity becomes rgba(255,
      // 255, 255, 128).
      const QColor c = label->palette().color(QPalette::WindowText);
      label->setStyleSheet(
          QStringLiteral("color: rgba(%1, %2, %3, %4);").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha()));
    }
  }
}

// Searches the rows in order and returns null for an id that is not listed. The lookups below pass
// that on as a null button or an empty string.
QWidget* ServersView::rowWidget(const Uuid& server) const {
  for (int i = 0; i < list_->count(); ++i) {
    QWidget* row = list_->itemWidget(list_->item(i));
    if (row && row->objectName() == qs(server.text())) return row;
  }
  return nullptr;
}

// Also null for a built-in server, whose row has no such button.
QPushButton* ServersView::editButton(const Uuid& server) const {
  QWidget* row = rowWidget(server);
  return row ? row->findChild<QPushButton*>(QStringLiteral("edit")) : nullptr;
}

QToolButton* ServersView::removeButton(const Uuid& server) const {
  QWidget* row = rowWidget(server);
  return row ? row->findChild<QToolButton*>(QStringLiteral("remove")) : nullptr;
}

// Empty both for a custom server, which has no tag, and for an id that is not in the list.
QString ServersView::tagOf(const Uuid& server) const {
  QWidget* row = rowWidget(server);
  QLabel* tag = row ? row->findChild<QLabel*>(QStringLiteral("tag")) : nullptr;
  return tag ? tag->text() : QString();
}

QString ServersView::titleOf(const Uuid& server) const {
  QWidget* row = rowWidget(server);
  QLabel* title = row ? row->findChild<QLabel*>(QStringLiteral("title")) : nullptr;
  return title ? title->text() : QString();
}

void ServersView::addServer() {
  // The new random id matches no listed server, and that is how openForm() recognises an addition.
  // The address starts with the scheme so that HTTPS is the default.
  editing_ = ServerConfig{Uuid::random(), "", "https://"};
  openForm();
}

void ServersView::editServer(const ServerConfig& server) {
  editing_ = server;
  openForm();
}

// Works out from the id whether this is an addition or an edit. With servers A and B listed,
// editing B gives isNew = false and only A's address in taken, so B can be saved with its address
// unchanged. Adding a third gives isNew = true and both addresses.
void ServersView::openForm() {
  if (!editing_ || form_) return;
  bool isNew = true;
  std::set<std::string> taken;
  for (const ServerConfig& listed : servers_) {
    if (listed.id == editing_->id) isNew = false;
    else taken.insert(listed.baseURL());
  }
  form_ = new ServerFormView(*editing_, isNew, std::move(taken),
                             [this](const ServerConfig& server) { saveServer(server); }, this);
  form_->setAttribute(Qt::WA_DeleteOnClose);
  // Emitted for Save and Cancel alike, so the config being edited is dropped either way.
  connect(form_, &QDialog::finished, this, [this] { editing_.reset(); });
  // Returns at once; the result arrives later through saveServer().
  form_->open();
}

// Reads the list back from the store instead of changing servers_ by hand, so the rows show what
// was stored and in the store's order.
void ServersView::saveServer(const ServerConfig& server) {
  model_.saveCustomServer(server);
  servers_ = ServerConfig::allServers(model_.sharedStore());
  rebuildRows();
}

// Removes at once, without asking, when no board uses the server; otherwise the server stays and
// the alert says why. Built-in rows have no remove button, but the check on the id also covers
// direct calls.
void ServersView::removeServer(const ServerConfig& server) {
  for (const auto& builtIn : ServerConfig::builtInServers())
    if (builtIn.id == server.id) return;
  // One board gives the singular sentence; three give "3 boards live on" and the server's title.
  // Zero leaves refusal_ alone and goes on to the removal.
  const std::size_t count = boardsOnServer(server.id, model_.serverUsage());
  if (count == 1) {
    refusal_ = qs("A board lives on " + server.title() + ". Leave it first, then remove the server.");
  } else if (count > 1) {
    refusal_ = qs(std::to_string(count) + " boards live on " + server.title() +
                  ". Leave them first, then remove the server.");
  }
  if (count > 0) {
    showRefusal();
    return;
  }
  model_.removeCustomServer(server.id);
  // Has to come after the removal, or the rebuilt list would still show the server.
  servers_ = ServerConfig::allServers(model_.sharedStore());
  rebuildRows();
}

void ServersView::showRefusal() {
  // One alert at a time: a second refusal while one is up opens nothing new.
  if (refusalDialog_) return;
  refusalDialog_ = new ConfirmDialog(QStringLiteral("Can't remove this server"), refusal_, this);
  refusalDialog_->setObjectName(QStringLiteral("refusalDialog"));
  QPushButton* ok = refusalDialog_->addButton(QStringLiteral("OK"), ConfirmDialog::Role::cancel, {});
  refusalDialog_->setDefault(ok);
  // However the alert closes, the refusal is over.
  connect(refusalDialog_, &QDialog::finished, this, [this] { refusal_.clear(); });
  // Does not wait for an answer, so removeServer() returns while the alert is still open.
  refusalDialog_->open();
}

}  // namespace vosperine::ui
