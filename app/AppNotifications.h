#pragma once
// The four in-app notifications that carry the key monitor's and the links' results to the windows. Posted and
// observed on the main thread; a window connects to the hub and checks the board itself.
#include <QObject>
#include <string>

#include "core/BoardInvite.h"
#include "core/Uuid.h"

namespace vosperine::ui {

// The object of "vosperine.showNote": which board's window should show which author's page.
struct EditorPage {
  Uuid board;
  std::string author;
  friend bool operator==(const EditorPage&, const EditorPage&) = default;
};

class AppNotifications : public QObject {
  Q_OBJECT
 public:
  static AppNotifications& shared();

  // The notification names, as other parts of the program log or compare them.
  static constexpr const char* postName = "vosperine.post";
  static constexpr const char* inviteName = "vosperine.invite";
  static constexpr const char* selectBoardName = "vosperine.selectBoard";
  static constexpr const char* showNoteName = "vosperine.showNote";

 Q_SIGNALS:
  void post(const vosperine::Uuid& board);
  void invite(const vosperine::BoardInvite& invite);
  void selectBoard(const vosperine::Uuid& board);
  void showNote(const vosperine::ui::EditorPage& page);
};

}  // namespace vosperine::ui

Q_DECLARE_METATYPE(vosperine::Uuid)
Q_DECLARE_METATYPE(vosperine::BoardInvite)
Q_DECLARE_METATYPE(vosperine::ui::EditorPage)
