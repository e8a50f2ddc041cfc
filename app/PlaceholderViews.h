#pragma once
// A plain stand-in for the settings window's view until it is built: it shows what the store knows and follows its
// changes, as plain text.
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
