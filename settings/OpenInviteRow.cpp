#include "settings/OpenInviteRow.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/Brand.h"
#include "ui/UiKit.h"
#include "settings/CardText.h"
#include "store/BoardModel.h"

namespace vosperine::ui {

QString worksUntilText(Date expires) {
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(qint64(expires.unixSeconds() * 1000)).toLocalTime();
  const QLocale locale;
  return QStringLiteral("Works until ") + locale.toString(when.time(), QLocale::ShortFormat) + QStringLiteral(" on ") +
         locale.toString(when.date(), QLocale::ShortFormat);
}

OpenInviteRow::OpenInviteRow(BoardModel& model, OpenInvite invite, QWidget* parent)
    : CardPanel(0.07, parent), model_(model), invite_(std::move(invite)) {
  setObjectName(QStringLiteral("openInviteRow"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(10);
  auto* column = new QVBoxLayout;
  column->setSpacing(3);
  column->addWidget(styledLabel(QStringLiteral("Step 1 of 3 · waiting for them to open the link"),
                                ui::font(TextStyle::caption), secondaryLabel(), this));
  title_ = styledLabel({}, systemFont(13, QFont::DemiBold), primaryLabel(), this, true);
  column->addWidget(title_);
  expiry_ = styledLabel({}, ui::font(TextStyle::footnote), secondaryLabel(), this);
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
