#pragma once
// The board window's note card: one page per author (the author's name and the note's age above the text, fitted to
// at most four lines), a chip row to switch authors with a "Latest" chip, and a context menu to hide an author.
// It owns no data: the caller passes the notes and the selected author and receives the selection and hide requests.
#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/PressableButton.h"
#include "ui/WidgetSkin.h"
#include "core/BoardRecords.h"

class QHBoxLayout;
class QMenu;
class QScrollArea;
class QVariantAnimation;

namespace vosperine::ui {

// How the user turns pages: swiping sideways, or only through the chips and the caller's selection.
enum class BoardPagerDrive { swipe, taps };

// How a note's text fits its page: the scale applied to the text size (1 down to 0.5) and the lines that show.
struct PageTextFit {
  qreal scale = 1;
  int lines = 0;
  bool cut = false;  // the text did not fit even at half size and ends in an ellipsis
};

struct FittedPageText;

// One page: the header (author and age) and the note's text.
class NotePage : public QWidget {
 public:
  NotePage(const BoardNote& note, qreal textSize, QWidget* parent = nullptr);
  const std::string& author() const { return note_.author; }
  void setNote(const BoardNote& note);
  // What the page shows as the text: the note's text, or "—" when it is blank.
  QString shownText() const;
  // The author's name as the header shows it at the page's width: one line, cut with "…" when it is too long.
  QString headerName() const;
  PageTextFit fit() const;
  // The text's lines as drawn (the last one cut with "…" when the text did not fit), and the box they fill.
  QStringList shownLines() const;
  QRectF textRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The text fitted and laid out for the page's size: kept until the note or the size changes, so that a repaint or
  // a page change lays nothing out again.
  const FittedPageText& fitted() const;

  BoardNote note_;
  qreal textSize_;
  mutable std::shared_ptr<const FittedPageText> fitted_;
};

// A chip of the row: plain text label, highlighted when selected, outlined when asked.
class PagerChip : public PressableButton {
 public:
  PagerChip(const QString& label, bool outlined, QWidget* parent = nullptr);
  const QString& label() const { return label_; }
  // A chip on screen springs into its new highlight; one not shown yet takes it at once.
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }
  // How lit the chip is drawn: 0 unselected, 1 selected (the spring may overshoot a little on the way).
  qreal highlight() const { return highlight_; }
  // A chip new to the row springs in, from small and clear to its full size.
  void springIn();
  qreal presence() const { return presence_; }
  bool isAnimating() const;
  bool isOutlined() const { return outlined_; }
  // The widest the chip may be (its share of the strip it sits in); a longer label is cut with "…". 0: no limit.
  void setWidest(int width);
  // Its width with the whole label.
  int naturalWidth() const;
  // The label as drawn at the chip's width.
  QString shownLabel() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont labelFont() const;

  QString label_;
  bool outlined_;
  int widest_ = 0;
  bool selected_ = false;
  qreal highlight_ = 0;
  qreal presence_ = 1;
  QVariantAnimation* highlightSpring_;
  QVariantAnimation* presenceSpring_;
};

class BoardPagerView : public WidgetSkinFrame {
  Q_OBJECT
 public:
  BoardPagerView(qreal textSize, qreal height, BoardPagerDrive drive, QWidget* parent = nullptr);

  // The notes to show, in order; the selection is kept valid whenever the list of authors changes.
  void setNotes(const std::vector<BoardNote>& notes);
  const std::vector<BoardNote>& notes() const { return notes_; }
  // The caller's side of the selection: sets it without announcing it back.
  void setAuthor(const std::optional<std::string>& author);
  const std::optional<std::string>& author() const { return author_; }
  void setOwn(std::optional<std::string> own) { own_ = std::move(own); }
  void setOnMute(std::function<void(const std::string&)> onMute) { onMute_ = std::move(onMute); }
  BoardPagerDrive drive() const { return drive_; }

  // The page on screen (the selected author's, else the first), or none without notes.
  NotePage* currentPage() const;
  // The chip row's chips, "Latest" first; empty when the row is absent.
  std::vector<PagerChip*> chips() const;
  // The context menu of an author's page, or none when it would have no items.
  std::unique_ptr<QMenu> pageMenu(const std::string& author);
  // Whether the page on screen has come to rest (it slides in with the spring when the selection moves).
  bool isSettled() const;
  // Whether the chips have come to rest (they spring into their highlight, and chips new to the row spring in).
  bool chipsSettled() const;

 Q_SIGNALS:
  // The pager changed the selection (a chip, or keeping it valid).
  void authorChanged(const std::optional<std::string>& author);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void keepSelection();
  // Shares the strip's width out among the chips, the longest giving up width first, so that every chip lies inside
  // the strip and a name that does not fit its share is cut with "…" inside its capsule.
  void fitChipsToStrip();
  void select(const std::optional<std::string>& author);
  void rebuildPages();
  void rebuildChips(const std::optional<std::vector<std::string>>& before);
  void showSelection();

  qreal textSize_;
  qreal height_;
  BoardPagerDrive drive_;
  std::vector<BoardNote> notes_;
  std::optional<std::vector<std::string>> authors_;  // none until the first notes arrive
  std::optional<std::string> author_;
  std::optional<std::string> own_;
  std::function<void(const std::string&)> onMute_;
  QWidget* pageArea_;
  std::vector<NotePage*> pages_;
  QScrollArea* chipScroll_;
  QWidget* chipRow_;
  QHBoxLayout* chipLayout_;
  std::vector<PagerChip*> chips_;
  QVariantAnimation* slide_;
};

}  // namespace vosperine::ui
