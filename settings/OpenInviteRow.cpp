#include "settings/OpenInviteRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "ui/Brand.h"
#include "ui/UiKit.h"
#include "settings/CardText.h"
#include "store/BoardModel.h"

namespace vosperine::ui {

namespace {

// One of ICU's formatters for the locale and zone, or for the user's when none is named.
QString formatted(icu::DateFormat* format, UDate when, const std::string& zoneID) {
  if (!format) return {};
  std::unique_ptr<icu::DateFormat> owned(format);
  if (!zoneID.empty()) owned->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneID)));
  icu::UnicodeString text;
  owned->format(when, text);
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

// Qt's own styles stop at the numeric short date, and with no locale set its short time carries seconds; ICU's
// medium date style is the abbreviated one ("Dec 17, 2026"), whatever the locale.
QString worksUntilText(Date expires, const std::string& localeID, const std::string& zoneID) {
  const icu::Locale locale = localeID.empty() ? icu::Locale::getDefault() : icu::Locale(localeID.c_str());
  const UDate when = expires.unixSeconds() * 1000.0;
  return QStringLiteral("Works until ") +
         formatted(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale), when, zoneID) +
         QStringLiteral(" on ") +
         formatted(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale), when, zoneID);
}

OpenInviteRow::OpenInviteRow(BoardModel& model, OpenInvite invite, QWidget* parent)
    : CardPanel(0.07, parent), model_(model), invite_(std::move(invite)) {
  setObjectName(QStringLiteral("openInviteRow"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(10);
  auto* column = new QVBoxLayout;
  column->setSpacing(3);
  // The lines wrap rather than widen the card past a narrow window.
  column->addWidget(styledLabel(QStringLiteral("Step 1 of 3 · waiting for them to open the link"),
                                ui::font(TextStyle::caption), secondaryLabel(), this, true));
  title_ = styledLabel({}, systemFont(13, QFont::DemiBold), primaryLabel(), this, true);
  column->addWidget(title_);
  expiry_ = styledLabel({}, ui::font(TextStyle::footnote), secondaryLabel(), this, true);
  column->addWidget(expiry_);
  layout->addLayout(column, 1);
  withdraw_ = borderedButton(QStringLiteral("Withdraw"), this);
  // The destructive role: the label in the accent's warning colour.
  QPalette palette = withdraw_->palette();
  palette.setColor(QPalette::ButtonText, brandPeach());
  withdraw_->setPalette(palette);
  layout->addWidget(withdraw_, 0, Qt::AlignVCenter);
  connect(withdraw_, &QPushButton::clicked, this, &OpenInviteRow::withdrawAction);
  refresh();
}

void OpenInviteRow::update(OpenInvite invite) {
  invite_ = std::move(invite);
  refresh();
}

void OpenInviteRow::withdrawAction() { model_.withdraw(invite_); }

void OpenInviteRow::refresh() {
  const auto board = model_.board(invite_.board);
  title_->setText(QStringLiteral("Invite to ") +
                  (board ? QString::fromStdString(board->displayName()) : QStringLiteral("a board")));
  expiry_->setText(worksUntilText(invite_.expires));
}

}  // namespace vosperine::ui
