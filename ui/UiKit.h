#pragma once
// The small kit every window of the app (and the widget program) builds from: text styles in logical pixels, the
// label colours, the bordered / prominent button pair, problem texts, and the dark look of the application.
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <functional>

class QApplication;
class QHBoxLayout;
class QPainter;
class QPixmap;
class QLabel;
class QPushButton;
class QWidget;

namespace vosperine::ui {

// The text styles of the views, as logical pixel sizes (a point of the views is a logical pixel).
enum class TextStyle { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };

struct FontOptions {
  QFont::Weight weight = QFont::Normal;  // headline is semibold unless a weight is given
  bool rounded = false;                  // the rounded design: Comfortaa, else the system sans
  bool monospaced = false;
};

int pixelSize(TextStyle style);
QFont font(TextStyle style, FontOptions options = {});
// The system's sans-serif face (Comfortaa first when rounded) at an exact size in logical pixels, emoji behind it.
QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal, bool rounded = false);

// Label colours on the dark look.
QColor primaryLabel();
QColor secondaryLabel();
QColor tertiaryLabel();
QColor quaternaryLabel();
// The label of a bordered-prominent button: brandNight on its peach, which reads at 7 : 1 where white reads at
// 2.7 : 1; white on the darkened peach of a disabled one. (The style lightens and pales the fill it is given.)
QColor prominentLabel(bool enabled = true);

// Fusion style, the dark palette built from the brand colours, brandPeach as accent, emoji fonts as fallback.
void applyAppLook(QApplication& application);

// A label for text written by other people or by a server: always plain text, never markup.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);
// A failed operation's text shown in place: plain text in brandPeach, wrapping.
QLabel* problemLabel(QWidget* parent = nullptr);
// The pair that ends forms and sheets: a bordered secondary button and a bordered-prominent primary button, each
// at least wide enough to keep its label 12 pixels off its edges.
QPushButton* borderedButton(const QString& title, QWidget* parent = nullptr);
QPushButton* prominentButton(const QString& title, QWidget* parent = nullptr);
// The row that ends a sheet: the pair right-aligned, the secondary button first.
struct SheetButtons {
  QHBoxLayout* row;
  QPushButton* secondary;
  QPushButton* primary;
};
SheetButtons sheetButtons(const QString& secondary, const QString& primary, QWidget* parent);
// A small line drawing as an icon, sharp on dense screens: `draw` paints in a square of `size` logical pixels with
// an antialiased round pen of the colour and the weight already set, and no brush.
QIcon drawnIcon(int size, const QColor& colour, qreal weight, const std::function<void(QPainter&, qreal size)>& draw);
// The same square drawing on a transparent pixmap, antialiased, with the pen and brush left to `draw`.
QPixmap drawnPixmap(int size, const std::function<void(QPainter&, qreal size)>& draw);
// "&" doubled, so a menu or action text shows it as it stands.
QString menuText(const QString& text);

}  // namespace vosperine::ui
