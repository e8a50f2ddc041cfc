/*
 * Shows the boards of a BoardModel as one text label, one line for each board. Changes to the
 * boards or to their states both lead to refresh, which ignores the value delivered and rebuilds
 * the whole text from the model.
 */
#include "app/PlaceholderViews.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/BrandFooter.h"
#include "app/UiKit.h"
#include "store/BoardModel.h"

namespace vosperine::ui {
namespace {

QLabel* addLabel(QVBoxLayout* layout, TextStyle style, QColor colour) {
  QLabel* label = plainLabel(QString());
  label->setFont(font(style));
  label->setWordWrap(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  layout->addWidget(label);
  return label;
}

}  // namespace

// The model must not be null: it is used here without a check.
SettingsPlaceholderView::SettingsPlaceholderView(std::shared_ptr<BoardModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 10);
  addLabel(layout, TextStyle::title3, primaryLabel())->setText(QStringLiteral("Boards"));
  boards_ = addLabel(layout, TextStyle::body, secondaryLabel());
  boards_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  layout->addStretch(1);
  layout->addWidget(new BrandFooter(this));
  // The callbacks write to boards_, so the label has to exist before either subscription is made.
  boardsWatch_ = model_->boards.subscribe([this](const auto&) { refresh(); });
  statesWatch_ = model_->states.subscribe([this](const auto&) { refresh(); });
  refresh();
}

void SettingsPlaceholderView::refresh() {
  QString text;
  for (const auto& board : model_->boards.get()) {
    text += QString::fromStdString(board.displayName()) + QStringLiteral(" — ") +
            QString::fromStdString(boardStatusLine(board, model_->sharedStore())) + "\n";
  }
  // Trimming drops the line break that the loop leaves after the last board.
  boards_->setText(text.isEmpty() ? QStringLiteral("No board set up") : text.trimmed());
}

}  // namespace vosperine::ui
