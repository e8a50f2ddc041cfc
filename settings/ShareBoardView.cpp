/*
 * Makes an invite link for one board, shows it as a QR code, and follows the devices that ask to
 * join until one is let in. Showing the sheet requests a link; the result lands in url_ and code_
 * or in problem_, and refresh() redraws from those, admitted_, mailQuery_ and the model's asks.
 * The model's subscriptions, the cards' signals and the mail query lead back to refresh() too, so
 * state is changed first and refresh() called after. "Send" asks the desktop for its mail handler
 * before opening a mailto: link, and closing the sheet or replacing the link drops that question.
 */
#include "settings/ShareBoardView.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <qrencode.h>

#include "app/ToastLayer.h"
#include "ui/Brand.h"
#include "ui/LiteralText.h"
#include "ui/PlainText.h"
#include "ui/Symbols.h"
#include "ui/UiKit.h"
#include "platform/Toast.h"
#include "settings/CardText.h"
#include "settings/CheckInLoop.h"
#include "settings/InviteAskRow.h"
#include "settings/InviteSteps.h"
#include "settings/MailHandoff.h"
#include "settings/SheetKit.h"
#include "store/BoardModel.h"

namespace vosperine::ui {
namespace {

constexpr int copiedMs = 1400;
constexpr int codeSide = 220;
// Leaves (248 - 220) / 2 = 14 pixels of white on each side of the drawn code.
constexpr int panelSide = 248;
// Modules of white around the code inside the bitmap; the white panel around the bitmap adds to it.
constexpr int quietModules = 1;

// The white panel with the code drawn over it, modules kept sharp, or a spinner while the link is being made.
class CodePanel : public QWidget {
 public:
  explicit CodePanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("codePanel"));
    setFixedSize(panelSide, panelSide);
    spinner_ = new Spinner(this);
    // Relies on Spinner fixing its size in its own constructor: (248 - 20) / 2 puts it at 114,
    // 114.
    spinner_->move((panelSide - spinner_->width()) / 2, (panelSide - spinner_->height()) / 2);
  }

  // A null image means there is no code to show. The spinner then runs only if `spinning` is set,
  // which refresh() clears once a problem is known, so a failed request leaves a plain white
  // panel.
  void setCode(const QImage& code, bool spinning) {
    code_ = code;
    spinner_->setVisible(code_.isNull() && spinning);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(rect()), 18, 18);
    if (code_.isNull()) return;
    // Smoothing is wanted for the rounded corners only. The 600-pixel bitmap is scaled down to 220
    // here, and blending neighbouring pixels would turn module edges grey.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const int inset = (panelSide - codeSide) / 2;
    painter.drawImage(QRect(inset, inset, codeSide, codeSide), code_);
  }

 private:
  QImage code_;
  Spinner* spinner_;
};

const QStringList& inviterSteps() {
  static const QStringList steps = {
      QStringLiteral("Send this link, or let them scan the code."),
      QStringLiteral("When they open it, you both see four words. Compare them — call, or say them in person."),
      QStringLiteral("If the words match, let them in.")};
  return steps;
}

}  // namespace

// Maps each pixel back to the module it falls in, so no separate scaling step is needed and
// modules may differ by one pixel in size. With 33 modules, the border makes 35; at width 600,
// rows 0 to 17 give 0 - 1 = -1 and stay white, and row 18 gives 18 * 35 / 600 - 1 = 0, the first
// module row.
QImage qrImage(const std::string& link, int width) {
  if (width <= 0) return {};
  // The bytes are passed with their length, so nothing depends on a terminating zero. Version 0
  // lets the library pick the smallest symbol that holds them; it returns null on failure, for
  // instance when they do not fit.
  QRcode* code = QRcode_encodeData(int(link.size()), reinterpret_cast<const unsigned char*>(link.data()), 0, QR_ECLEVEL_M);
  if (!code) return {};
  const int modules = code->width + 2 * quietModules;
  QImage image(width, width, QImage::Format_Grayscale8);
  image.fill(255);
  for (int y = 0; y < width; ++y) {
    uchar* line = image.scanLine(y);
    const int row = y * modules / width - quietModules;
    if (row < 0 || row >= code->width) continue;
    for (int x = 0; x < width; ++x) {
      const int column = x * modules / width - quietModules;
      if (column < 0 || column >= code->width) continue;
      // The library keeps one byte per module and uses its lowest bit for black; the other bits
      // describe the module's role and must be masked off.
      if (code->data[row * code->width + column] & 1) line[x] = 0;
    }
  }
  // The symbol belongs to the caller and is freed here, the single way out once encoding has
  // succeeded.
  QRcode_free(code);
  return image;
}

// The link is percent-encoded as a whole, so its own "&", "=", "#" or "%" cannot end or alter the
// body field: "a&b=c" travels as "a%26b%3Dc". The result is already encoded and so goes through
// fromEncoded().
QUrl sendLinkURL(const std::string& link) {
  const QByteArray body = QUrl::toPercentEncoding(QString::fromStdString(link));
  return QUrl::fromEncoded(QByteArrayLiteral("mailto:?body=") + body, QUrl::StrictMode);
}

// Builds the fixed controls once; afterwards refresh() fills, shows or hides them and creates just
// the ask cards. No link is requested here: that waits for showEvent().
ShareBoardView::ShareBoardView(BoardModel& model, BoardConfig board, QWidget* parent)
    : QDialog(parent), model_(model), board_(std::move(board)), mailQueryLimit_(MailHandlerQuery::defaultLimitSeconds) {
  setObjectName(QStringLiteral("shareBoardView"));
  setWindowTitle(windowTitleText(QStringLiteral("Invite to ") + QString::fromStdString(board_.displayName())));
  setMinimumSize(320, 520);
  resize(380, 620);
  QVBoxLayout* column = sheetColumn(this, 18, Qt::AlignTop, true);

  // Header: title and server centred, the close button over the trailing corner.
  auto* header = new QWidget(this);
  auto* headerGrid = new QGridLayout(header);
  headerGrid->setContentsMargins(0, 0, 0, 0);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(3);
  title_ = styledLabel(QStringLiteral("Invite to ") + QString::fromStdString(board_.displayName()),
                       ui::font(TextStyle::title3, {.weight = QFont::DemiBold}), primaryLabel(), header, true);
  title_->setObjectName(QStringLiteral("title"));
  title_->setAlignment(Qt::AlignHCenter);
  // A long board name ends the second line in "…"; the label's tooltip then holds the whole title.
  static_cast<PlainTextLabel*>(title_)->setMaximumLineCount(2);
  server_ = styledLabel(serverTitle(ServerConfig::resolveServer(board_.server, model_.sharedStore())),
                        ui::font(TextStyle::footnote), secondaryLabel(), header);
  server_->setAlignment(Qt::AlignHCenter);
  titles->addWidget(title_);
  titles->addWidget(server_);
  // No alignment for the titles: a layout aligned in its cell is never made taller than its size hint, which is
  // the title's height at a width of its own choosing, so a title wrapping onto more lines would lose its last.
  headerGrid->addLayout(titles, 0, 0);
  headerGrid->setColumnMinimumWidth(0, 0);
  closeButton_ = ui::closeButton(header);
  // Shares cell 0, 0 with the titles, so the button lies over them and the titles stay centred on
  // the full width.
  headerGrid->addWidget(closeButton_, 0, 0, Qt::AlignTop | Qt::AlignRight);
  // Keeps the text clear of the button, which is 22 wide, with 4 pixels to spare; the same margin
  // on the left keeps the centring true.
  titles->setContentsMargins(26, 0, 26, 0);
  column->addWidget(header);
  connect(closeButton_, &QPushButton::clicked, this, &QDialog::reject);

  steps_ = new InviteSteps(inviterSteps(), this);
  column->addWidget(steps_);

  askColumn_ = new QWidget(this);
  askLayout_ = new QVBoxLayout(askColumn_);
  askLayout_->setContentsMargins(0, 0, 0, 0);
  askLayout_->setSpacing(10);
  column->addWidget(askColumn_);

  admittedLabel_ = styledLabel(QStringLiteral("They are in. The board shows up on their device within a minute."),
                               ui::font(TextStyle::footnote), primaryLabel(), this, true);
  admittedLabel_->setAlignment(Qt::AlignHCenter);
  column->addWidget(admittedLabel_);

  panel_ = new CodePanel(this);
  column->addWidget(panel_, 0, Qt::AlignHCenter);

  linkButtons_ = new QWidget(this);
  auto* buttons = new QHBoxLayout(linkButtons_);
  buttons->setContentsMargins(12, 0, 12, 0);
  buttons->setSpacing(10);
  copyButton_ = borderedButton(QStringLiteral("Copy link"), linkButtons_);
  copyButton_->setObjectName(QStringLiteral("copyLink"));
  {
    // The label's change between "Copy link" and "Copied" springs in: the icon grows back to its size.
    auto* copiedSpring = new QVariantAnimation(copyButton_);
    copiedSpring->setObjectName(QStringLiteral("copiedSpring"));
    connect(copiedSpring, &QVariantAnimation::valueChanged, copyButton_,
            [button = copyButton_, full = copyButton_->iconSize()](const QVariant& value) {
              button->setIconSize(full * value.toReal());
            });
  }
  sendButton_ = prominentButton(QStringLiteral("Send"), linkButtons_);
  sendButton_->setObjectName(QStringLiteral("sendLink"));
  // Push buttons in a QDialog are auto-default unless told otherwise, and Return could then press
  // this one.
  sendButton_->setAutoDefault(false);
  {
    // Drawn in the label's colour, also while disabled: Qt's own greying of a disabled icon ignores the fill.
    QIcon icon = symbolIcon(Symbol::share, prominentLabel());
    const QIcon disabled = symbolIcon(Symbol::share, prominentLabel(false));
    for (const QSize& size : disabled.availableSizes()) icon.addPixmap(disabled.pixmap(size), QIcon::Disabled);
    sendButton_->setIcon(icon);
  }
  for (QPushButton* button : {copyButton_, sendButton_}) {
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    buttons->addWidget(button, 1);
  }
  column->addWidget(linkButtons_);
  connect(copyButton_, &QPushButton::clicked, this, &ShareBoardView::copyLink);
  connect(sendButton_, &QPushButton::clicked, this, &ShareBoardView::sendLink);

  problemLabel_ = styledLabel({}, ui::font(TextStyle::footnote), brandPeach(), this, true);
  problemLabel_->setObjectName(QStringLiteral("problem"));
  problemLabel_->setAlignment(Qt::AlignHCenter);
  column->addWidget(problemLabel_);

  auto* footer = styledLabel(
      QStringLiteral("This link works once, for a day, and holds no key. Each device is invited on its own."),
      ui::font(TextStyle::footnote), secondaryLabel(), this, true);
  footer->setAlignment(Qt::AlignHCenter);
  footer->setContentsMargins(24, 0, 24, 0);
  column->addWidget(footer);
  column->addStretch(1);

  // The sheet covers its window's corner: the app's messages show over the sheet too, where the user is looking
  // ("No mail app…" after "Send", "Let in." after an admission).
  if (const auto& toast = model_.environment().toast) toastLayer_ = ToastLayer::install(this, toast);

  // The loop is given isFinished() as a callback, so it can judge by the sheet's state at the time
  // it asks.
  loop_ = new CheckInLoop(model_, [this] { return isFinished(); }, this);
  // finished is emitted however the dialog is dismissed, so the check-ins and a pending mail query
  // end with the close button and Escape alike.
  connect(this, &QDialog::finished, loop_, &CheckInLoop::stop);
  connect(this, &QDialog::finished, this, &ShareBoardView::stopSending);
  // refresh() uses the controls and the card layout, so subscribing comes after they are built.
  asksWatch_ = model_.asks.subscribe([this](const std::vector<InviteAsk>&) { refresh(); });
  invitesWatch_ = model_.openInvites.subscribe([this](const std::vector<OpenInvite>&) { refresh(); });
  // Gives the button its first text and icon. copied_ is already false, so no animation starts.
  setCopied(false);
  refresh();
}

ShareBoardView::~ShareBoardView() = default;

std::vector<InviteAsk> ShareBoardView::asks() const {
  std::vector<InviteAsk> mine;
  for (const auto& ask : model_.asks.get())
    if (ask.board == board_.id) mine.push_back(ask);
  return mine;
}

// Index into inviterSteps(), counted from 0: 0 while waiting for someone to open the link, 1 once
// a device has asked. After an admission it is 3, one past the last of the three entries.
int ShareBoardView::currentStep() const {
  if (admitted_) return 3;
  return asks().empty() ? 0 : 1;
}

// Tells the check-in loop whether anything is left to wait for. A pending ask always keeps it
// going, even after an earlier admission. With neither link nor problem the request is still under
// way, so that is not the end; after that, one unexpired open invite for this board, even one made
// earlier, is enough to go on.
bool ShareBoardView::isFinished() const {
  if (!asks().empty()) return false;
  if (admitted_) return true;
  if (!url_ && problem_.isEmpty()) return false;
  const Date now = Date::now();
  for (const auto& invite : model_.openInvites.get())
    if (invite.board == board_.id && invite.expires > now) return false;
  return true;
}

void ShareBoardView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The window system also sends show events, for example when a minimised window is restored;
  // those must not ask for an invite or start the loop again.
  if (event->spontaneous()) return;
  createInvite();
  loop_->start();
}

void ShareBoardView::createInvite() {
  if (url_) return;
  // The answer can arrive after the sheet has closed and been deleted; the guarded pointer is then
  // null and the result is dropped.
  QPointer<ShareBoardView> self(this);
  model_.createInvite(board_.id, [self](Result<std::string> result) {
    if (!self) return;
    if (result.ok()) self->inviteCreated(result.value(), std::nullopt);
    else self->inviteCreated(std::nullopt, result.errorDescription());
  });
}

// An error takes precedence and leaves url_ and code_ as they are; otherwise link and bitmap are
// set together, so the panel and the buttons speak of the same invite.
void ShareBoardView::inviteCreated(const std::optional<std::string>& link, const std::optional<std::string>& error) {
  if (error) {
    problem_ = QString::fromStdString(*error);
  } else if (link) {
    url_ = link;
    code_ = qrImage(*link, 600);
  }
  refresh();
}

// Runs when a card reports a declined device. url_ has to be cleared before createInvite(), which
// returns at once while a link is held; the refresh() in between takes the old code and its
// buttons away while the new link is requested.
void ShareBoardView::restartInvite() {
  // The link being sent is withdrawn.
  stopSending();
  url_.reset();
  code_ = QImage();
  refresh();
  createInvite();
}

void ShareBoardView::copyLink() {
  if (!url_) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(QString::fromStdString(*url_));
  setCopied(true);
  // Not cancelled by a later click: the confirmation ends 1.4 seconds after the first.
  QTimer::singleShot(copiedMs, Qt::PreciseTimer, this, [this] { setCopied(false); });
}

// A non-null mailQuery_ is the whole "sending" state: it blocks a second click here and sets the
// button's text and enabled state in refresh(). Without xdg-mime there is nobody to ask, so the
// handler is taken as unknown straight away.
void ShareBoardView::sendLink() {
  if (!url_ || mailQuery_) return;
  const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (xdgMime.isEmpty()) {
    mailHandlerFound(*url_, MailHandler::unknown);
    return;
  }
  // The answer comes on the main queue; the query dies with the sheet, and no answer comes after it.
  mailQuery_ = std::make_unique<MailHandlerQuery>(
      xdgMime, model_.environment().mainQueue,
      [this, link = *url_](MailHandler handler) { mailHandlerFound(link, handler); }, mailQueryLimit_);
  refresh();
}

void ShareBoardView::mailHandlerFound(const std::string& link, MailHandler handler) {
  const std::string sent = link;  // `link` lives in the query
  // Ends the sending state before the mail app is tried, so the button is usable again whether or
  // not that works. When called directly from sendLink() there is no query and this does nothing.
  mailQuery_.reset();
  refresh();
  if (openInMailApp(sendLinkURL(sent), handler)) return;
  if (const auto& toast = model_.environment().toast) toast->show(noMailAppText, 2.4);
}

// Destroying the query is what cancels it. With none pending it returns without a refresh, which
// makes it harmless to call on every close.
void ShareBoardView::stopSending() {
  if (!mailQuery_) return;
  mailQuery_.reset();
  refresh();
}

void ShareBoardView::setCopied(bool copied) {
  // The spring plays only on a real change, so clicking again while "Copied" is shown does not
  // restart it. The icon starts at half size and ends at its full size.
  if (copied != copied_)
    if (auto* spring = copyButton_->findChild<QVariantAnimation*>(QStringLiteral("copiedSpring")))
      startSpring(*spring, pressSpring(), 0.5, 1.0);
  copied_ = copied;
  copyButton_->setText(copied_ ? QStringLiteral("Copied") : QStringLiteral("Copy link"));
  copyButton_->setIcon(symbolIcon(copied_ ? Symbol::checkmark : Symbol::copy, primaryLabel()));
}

// Brings every visible part in line with the current state and may be called at any time once the
// sheet is built. First cards without an ask are dropped, then listed ones are updated or created,
// and only then are the labels and the panel set, because dropping a card can still set admitted_.
void ShareBoardView::refresh() {
  const std::vector<InviteAsk> mine = asks();

  // Cards are kept and given their newer record, so an admission under way and its error survive a check-in.
  const QString boardTitle = QString::fromStdString(board_.displayName());
  for (auto it = askRows_.begin(); it != askRows_.end();) {
    const bool listed = std::any_of(mine.begin(), mine.end(), [&](const InviteAsk& a) { return a.invite == it->first; });
    if (listed) {
      ++it;
      continue;
    }
    // A card whose admission failed here but went through on the server: the check-in found the invite used.
    if (model_.wasAdmittedLate(it->first)) admitted_ = true;
    it->second->hide();
    // Deletion is deferred because refresh() may be running inside this very card's admitted
    // signal.
    it->second->deleteLater();
    it = askRows_.erase(it);
  }
  for (std::size_t i = 0; i < mine.size(); ++i) {
    const InviteAsk& ask = mine[i];
    auto found = askRows_.find(ask.invite);
    if (found != askRows_.end()) {
      found->second->update(ask, boardTitle);
    } else {
      auto* row = new InviteAskRow(model_, ask, boardTitle, askColumn_);
      connect(row, &InviteAskRow::admitted, this, [this] {
        admitted_ = true;
        refresh();
      });
      connect(row, &InviteAskRow::declined, this, &ShareBoardView::restartInvite);
      found = askRows_.emplace(ask.invite, row).first;
    }
    // askRows_ is sorted by invite id, but the cards follow the order of asks(). Putting card i at
    // position i on each pass restores that order and pushes cards awaiting deletion behind the
    // listed ones.
    askLayout_->removeWidget(found->second);
    askLayout_->insertWidget(int(i), found->second);
  }
  askColumn_->setVisible(!mine.empty());
  steps_->setCurrent(currentStep());

  admittedLabel_->setVisible(admitted_);
  // The code gives way to the cards as soon as a device asks, and comes back if the asks go away
  // without an admission. admitted_ is never reset, so after an admission it stays hidden.
  const bool showPanel = !admitted_ && mine.empty();
  panel_->setVisible(showPanel);
  // The cast holds because the constructor stores a CodePanel in panel_ and nothing replaces it.
  static_cast<CodePanel*>(panel_)->setCode(code_, problem_.isEmpty());
  linkButtons_->setVisible(showPanel && url_.has_value());
  sendButton_->setText(mailQuery_ ? QStringLiteral("Send…") : QStringLiteral("Send"));
  sendButton_->setEnabled(!mailQuery_);
  problemLabel_->setText(problem_);
  problemLabel_->setVisible(!problem_.isEmpty());
}

// The sheet works on its own copy of the board's record. open() returns at once and the sheet
// deletes itself on closing, so a caller that keeps the pointer should hold it in a QPointer.
ShareBoardView* openShareSheet(BoardModel& model, QWidget* window, const Uuid& board) {
  const auto config = model.board(board);
  if (!config) return nullptr;
  auto* sheet = new ShareBoardView(model, *config, window);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
  return sheet;
}

}  // namespace vosperine::ui
