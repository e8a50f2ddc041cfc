#pragma once
// The servers sheet: every server the app knows (the built-in ones first, then the user's own), adding a server,
// editing or removing one of the user's own; and the smaller sheet that edits one server's name and address.
#include <QDialog>
#include <QPointer>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/ServerConfig.h"
#include "settings/ConfirmDialog.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vosperine {
class BoardModel;
}

namespace vosperine::ui {


class ServerFormView : public QDialog {
  Q_OBJECT
 public:
  // `taken`: the base addresses of every other listed server; `onSave` gets the finished server.
  ServerFormView(ServerConfig server, bool isNew, std::set<std::string> taken,
                 std::function<void(const ServerConfig&)> onSave, QWidget* parent);

  const ServerConfig& server() const { return server_; }
  bool isNew() const { return isNew_; }
  bool isDuplicate() const;
  bool isAcceptable() const;
  // The warning line's text, empty when there is none.
  QString warning() const;
  void saveAction();

  QLineEdit* nameField() const { return name_; }
  QLineEdit* addressField() const { return address_; }
  QLabel* warningLabel() const { return warning_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* cancelButton() const { return cancel_; }

  static const QString exampleAddress;
  static const QString exampleAddressWithPort;

 private:
  void refresh();

  ServerConfig server_;
  bool isNew_;
  std::set<std::string> taken_;
  std::function<void(const ServerConfig&)> onSave_;
  QLineEdit* name_;
  QLineEdit* address_;
  QLabel* warning_;
  QPushButton* cancel_;
  QPushButton* save_;
};

class ServersView : public QDialog {
  Q_OBJECT
 public:
  ServersView(BoardModel& model, QWidget* parent);

  const std::vector<ServerConfig>& servers() const { return servers_; }
  const std::optional<ServerConfig>& editing() const { return editing_; }
  const QString& refusal() const { return refusal_; }

  void addServer();
  void editServer(const ServerConfig& server);
  void saveServer(const ServerConfig& server);
  void removeServer(const ServerConfig& server);

  // Controls, for tests.
  QToolButton* addButton() const { return add_; }
  QPushButton* doneButton() const { return done_; }
  QListWidget* list() const { return list_; }
  QPushButton* editButton(const Uuid& server) const;
  QToolButton* removeButton(const Uuid& server) const;
  // The text of the row's tag ("default", "built in"), empty for the user's own servers.
  QString tagOf(const Uuid& server) const;
  QString titleOf(const Uuid& server) const;
  ServerFormView* form() const { return form_; }
  ConfirmDialog* refusalDialog() const { return refusalDialog_; }

 private:
  void rebuildRows();
  void openForm();
  void showRefusal();
  QWidget* rowWidget(const Uuid& server) const;

  BoardModel& model_;
  std::vector<ServerConfig> servers_;
  std::optional<ServerConfig> editing_;
  QString refusal_;
  QToolButton* add_;
  QListWidget* list_;
  QPushButton* done_;
  QPointer<ServerFormView> form_;
  QPointer<ConfirmDialog> refusalDialog_;
};

// Builds a sheet's frame: the brand backdrop over the whole dialog, with its content column padded by `padding`.
// Returns that column.
QVBoxLayout* sheetColumn(QDialog* sheet, int padding, int spacing);

}  // namespace vosperine::ui
