#pragma once
// Plain stand-ins for the board window's and the settings window's views until those are built: each shows what the
// store knows and follows its changes, as plain text.
#include <QWidget>
#include <memory>
#include <optional>

#include "core/Uuid.h"
#include "platform/Published.h"

class QLabel;

namespace vosperine {
class BoardModel;
}

namespace vosperine::ui {

class BoardPlaceholderView : public QWidget {
  Q_OBJECT
 public:
  BoardPlaceholderView(std::shared_ptr<BoardModel> model, Uuid board, QWidget* parent = nullptr);
  void refresh();

 private:
  std::shared_ptr<BoardModel> model_;
  Uuid board_;
  QLabel* title_;
  QLabel* status_;
  QLabel* notes_;
  platform::Subscription boardsWatch_;
  platform::Subscription statesWatch_;
};

class SettingsPlaceholderView : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsPlaceholderView(std::shared_ptr<BoardModel> model, QWidget* parent = nullptr);
  void refresh();

 private:
  std::shared_ptr<BoardModel> model_;
  QLabel* boards_;
  platform::Subscription boardsWatch_;
  platform::Subscription statesWatch_;
};

}  // namespace vosperine::ui
