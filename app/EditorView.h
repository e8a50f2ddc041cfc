#pragma once
// The board window's root view: the header (status dot and line, Copy, Share, Restart, Settings), the note pager with
// the reaction row of the note on screen, the composer, and the signature line with "Cancel" and "Post". It keeps
// only the draft and a few flags; everything else it reads from the board store on every store change.
#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppNotifications.h"
#include "core/BoardRecords.h"
#include "core/Uuid.h"
#include "platform/Published.h"

class QLabel;
class QMenu;
class QMessageBox;
class QTextEdit;
class QVariantAnimation;
class QPushButton;
class QToolButton;
class QHBoxLayout;

namespace vosperine {
class BoardModel;
namespace platform {
class Toast;
}
}  // namespace vosperine

namespace vosperine::ui {

class BoardPagerView;
class ComposerFrame;
class ViewTimers;
class StatusDot;
class ElidedLabel;
class PlainTextLabel;

enum class PostPhase { idle, sending, sent, failed };

// One emoji that people gave the note on screen, with the count of their names.
class ReactionChip : public QAbstractButton {
 public:
  ReactionChip(const BoardReaction& reaction, bool isMine, QWidget* parent = nullptr);
  const BoardReaction& reaction() const { return reaction_; }
  bool isMine() const { return isMine_; }
  // The chip's text: the emoji, a space and the number of names.
  QString label() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  BoardReaction reaction_;
  bool isMine_;
};

class EditorView : public QWidget {
  Q_OBJECT
 public:
  struct Environment {
    std::shared_ptr<BoardModel> model;
    std::shared_ptr<platform::Toast> toast;
    // Quits and starts the app again; none: the dialog's "Restart" does nothing.
    std::function<void()> restart;
    // The timers that end the short-lived states (closing after a post, the checkmarks); none: Qt's timers.
    std::shared_ptr<ViewTimers> timers;
  };

  EditorView(Environment environment, Uuid boardID, std::optional<std::string> page, QWidget* parent = nullptr);
  ~EditorView() override;

  // The draft exactly as typed (see the composer's note in the source).
  QString draft() const;
  PostPhase phase() const { return phase_; }
  const std::optional<std::string>& page() const { return page_; }
  bool copied() const { return copied_; }
  const Uuid& boardID() const { return boardID_; }

  std::vector<BoardNote> notes() const;
  std::optional<BoardNote> currentNote() const;
  std::optional<std::string> currentText() const;
  bool canPost() const;

  // The actions.
  void postDraft();
  void closeWindow();
  void openSettings();
  void copyNote();
  void shareBoard();
  void askToRestart();
  void restartApp();
  void toggleReaction(const std::string& emoji, const std::optional<std::string>& mine, const BoardNote& note);
  void takeReactionOff(const BoardNote& note);

  // Everything read from the store, redrawn.
  void refresh();
  // How many times the window redrew what it reads from the store, for the window's tests.
  int refreshCount() const { return refreshCount_; }

  // Controls, for the window's tests.
  QTextEdit* composer() const { return composer_; }
  QPushButton* postButton() const { return postButton_; }
  QLabel* postText() const { return postText_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  QToolButton* copyButton() const { return copyButton_; }
  QToolButton* shareButton() const { return shareButton_; }
  QToolButton* restartButton() const { return restartButton_; }
  QToolButton* settingsButton() const { return settingsButton_; }
  QToolButton* reactButton() const { return reactButton_; }
  QMenu* reactMenu() const { return reactMenu_; }
  QLabel* statusLabel() const;
  QWidget* statusDot() const;
  QColor statusColour() const;
  qreal composerBorderOpacity() const;
  PlainTextLabel* signatureLabel() const;
  PlainTextLabel* errorLabel() const;
  // The spring that brings in the Post button's label of a new phase.
  QVariantAnimation* phaseSpring() const { return phaseSpring_; }
  // The space between the composer's lines, in pixels.
  static constexpr qreal composerLineSpacing = 3;
  // The signature and the error under it show at most this many lines each.
  static constexpr int signatureLines = 2;
  BoardPagerView* pager() const { return pager_; }
  std::vector<ReactionChip*> reactionChips() const { return reactionChips_; }
  QWidget* reactionRow() const { return reactionRow_; }
  QMessageBox* restartDialog() const { return restartDialog_; }

  QSize minimumSizeHint() const override;

  static constexpr int closeDelayMs = 550;
  static constexpr int phaseResetMs = 2000;
  static constexpr int copiedMs = 1500;
  static constexpr double reactionToastSeconds = 2.4;

 Q_SIGNALS:
  void phaseChanged(vosperine::ui::PostPhase phase);

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void postFinished(const std::optional<std::string>& error);
  void reactFinished(const std::optional<std::string>& error);
  void setPhase(PostPhase phase);
  void setCopied(bool copied);
  void refreshPostButton();
  void refreshReactions();
  void refreshErrorLine(const std::string& error);
  void keepComposerLineSpacing();
  void receivePost(const Uuid& board);
  void receiveShowNote(const EditorPage& page);
  // The store's lists changed: redrawn only when this window's board or its state did.
  void storeChanged();

  // What the reaction row last showed.
  struct ReactionRowState {
    std::optional<BoardNote> note;
    std::vector<BoardReaction> reactions;
    bool canReact = false;
    std::vector<std::string> emojiList;
    std::optional<std::string> mine;
    friend bool operator==(const ReactionRowState&, const ReactionRowState&) = default;
  };

  Environment environment_;
  std::shared_ptr<ViewTimers> timers_;
  Uuid boardID_;
  std::optional<ReactionRowState> shownReactions_;
  // What the window last drew of its board and the board's state (defined with the view).
  struct ShownBoard;
  std::unique_ptr<ShownBoard> shownBoard_;
  int refreshCount_ = 0;
  std::optional<std::string> page_;
  PostPhase phase_ = PostPhase::idle;
  bool copied_ = false;
  bool askingAboutRestart_ = false;

  StatusDot* dot_;
  ElidedLabel* status_;
  QToolButton* copyButton_;
  QToolButton* shareButton_;
  QToolButton* restartButton_;
  QToolButton* settingsButton_;
  QWidget* noteArea_;
  BoardPagerView* pager_;
  QWidget* reactionRow_;
  QHBoxLayout* reactionLayout_;
  std::vector<ReactionChip*> reactionChips_;
  QToolButton* reactButton_;
  QMenu* reactMenu_;
  ComposerFrame* composerFrame_;
  QTextEdit* composer_;
  PlainTextLabel* signature_;
  PlainTextLabel* error_;
  // The window's height before an error line made it grow, and the height it grew to: a window still at that height
  // when the error goes shrinks back.
  std::optional<std::pair<int, int>> grownForError_;
  QVariantAnimation* phaseSpring_;
  QPushButton* cancelButton_;
  QPushButton* postButton_;
  QLabel* postText_;
  QLabel* postShortcut_;
  QMessageBox* restartDialog_ = nullptr;
  std::vector<QMetaObject::Connection> notifications_;
  platform::Subscription boardsWatch_;
  platform::Subscription statesWatch_;
};

}  // namespace vosperine::ui

Q_DECLARE_METATYPE(vosperine::ui::PostPhase)
