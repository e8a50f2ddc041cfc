#pragma once
// What the sheets share: the backdrop and scrolling column every sheet sits in, the round close button, the
// spinner, and a server's title.
#include <QString>
#include <QTimer>
#include <QWidget>

#include "core/ServerConfig.h"

class QDialog;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vosperine::ui {

// A server's title: its name trimmed of spaces and tabs, else the host of its base address, else the address.
QString serverTitle(const ServerConfig& server);

// Puts the sheet's content on the brand backdrop, padded 22, inside a vertical scroll area when asked; returns the
// content's column.
QVBoxLayout* sheetColumn(QDialog* sheet, int spacing, Qt::Alignment alignment, bool scrolling = false);

// A horizontal strip that scrolls without indicators, drawn transparent over whatever is behind it.
QScrollArea* chipStrip(QWidget* row, QWidget* parent);

// Makes a shown sheet tall enough for its content at its width, after a text came or went.
void growToFit(QDialog* sheet);

// The round close button of a sheet's header: an "xmark" on a faint disc, Escape's action.
QPushButton* closeButton(QWidget* parent);

// A grey spinning arc while something is being made.
class Spinner : public QWidget {
 public:
  explicit Spinner(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {20, 20}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer timer_;
  int angle_ = 0;
};

}  // namespace vosperine::ui
