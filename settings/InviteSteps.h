#pragma once
// The numbered steps of an invitation on a light panel, the current one marked: the inviter's three, the joiner's
// four. Also the rounded panel the invitation cards sit on.
#include <QFrame>
#include <QStringList>
#include <vector>

class QLabel;

namespace vosperine::ui {

// A rounded panel (corner radius 16) filled with the primary label colour at a low opacity; content padded 14.
class CardPanel : public QFrame {
 public:
  explicit CardPanel(double fillOpacity = 0.07, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double fillOpacity_;
};

class InviteSteps : public CardPanel {
  Q_OBJECT
 public:
  InviteSteps(QStringList steps, QWidget* parent = nullptr);

  // The index of the current step; a value at or past the number of steps means every step is done.
  void setCurrent(int current);
  int current() const { return current_; }
  QString caption() const;
  QLabel* captionLabel() const { return caption_; }
  // Each step's icon and text (tests).
  QLabel* iconLabel(int index) const;
  QLabel* textLabel(int index) const;

 private:
  void refresh();

  QStringList steps_;
  int current_ = 0;
  QLabel* caption_;
  std::vector<QLabel*> icons_;
  std::vector<QLabel*> texts_;
};

}  // namespace vosperine::ui
