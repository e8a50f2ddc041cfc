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

BoardPlaceholderView::BoardPlaceholderView(std::shared_ptr<BoardModel> model, Uuid board, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), board_(board) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 10);
  title_ = addLabel(layout, TextStyle::headline, primaryLabel());
  status_ = addLabel(layout, TextStyle::caption, secondaryLabel());
  notes_ = addLabel(layout, TextStyle::body, primaryLabel());
  notes_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  layout->addStretch(1);
  layout->addWidget(new BrandFooter(this));
  boardsWatch_ = model_->boards.subscribe([this](const auto&) { refresh(); });
  statesWatch_ = model_->states.subscribe([this](const auto&) { refresh(); });
  refresh();
}

void BoardPlaceholderView::refresh() {
  const auto board = model_->board(board_);
  title_->setText(board ? QString::fromStdString(board->displayName()) : QStringLiteral("Vosperine"));
  status_->setText(QString::fromStdString(model_->statusLine(board_)));
  QString notes;
  for (const auto& note : model_->visibleNotes(board_))
    notes += QString::fromStdString(note.author) + QStringLiteral(": ") + QString::fromStdString(note.text) + "\n";
  notes_->setText(notes.trimmed());
}

SettingsPlaceholderView::SettingsPlaceholderView(std::shared_ptr<BoardModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 10);
  addLabel(layout, TextStyle::title3, primaryLabel())->setText(QStringLiteral("Boards"));
  boards_ = addLabel(layout, TextStyle::body, secondaryLabel());
  boards_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  layout->addStretch(1);
  layout->addWidget(new BrandFooter(this));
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
  boards_->setText(text.isEmpty() ? QStringLiteral("No board set up") : text.trimmed());
}

}  // namespace vosperine::ui
