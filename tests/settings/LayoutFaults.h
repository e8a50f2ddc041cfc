#pragma once
// What a person would see as a broken layout: controls squeezed below their size, drawn over each other, or cut off
// by the widget they sit in.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QWidget>

namespace vosperine::ui {

inline bool isControl(const QWidget* widget) {
  return qobject_cast<const QLabel*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
         qobject_cast<const QAbstractButton*>(widget);
}

inline QString nameOf(const QWidget* widget) {
  QString text;
  if (const auto* label = qobject_cast<const QLabel*>(widget)) text = label->text();
  else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) text = button->text();
  else if (const auto* field = qobject_cast<const QLineEdit*>(widget)) text = field->text();
  return QStringLiteral("%1 \"%2\" (%3)").arg(QString::fromLatin1(widget->metaObject()->className()), text.left(30),
                                              widget->objectName());
}

// The controls a person sees in `pane`: labels, fields and buttons shown on screen (a field's own inner parts are
// not looked at).
inline QList<QWidget*> visibleControls(QWidget* pane) {
  QList<QWidget*> controls;
  for (QWidget* widget : pane->findChildren<QWidget*>()) {
    if (!isControl(widget) || !widget->isVisibleTo(pane)) continue;
    bool inner = false;
    for (QWidget* up = widget->parentWidget(); up && up != pane; up = up->parentWidget())
      inner = inner || qobject_cast<QLineEdit*>(up) || qobject_cast<QAbstractButton*>(up);
    if (!inner) controls << widget;
  }
  return controls;
}

// What is wrong with the layout of `pane`: a control lower than it needs to be, two controls drawn over each other,
// a control reaching beyond a widget it sits in (cut off there, also inside a strip that scrolls sideways).
inline QStringList layoutFaults(QWidget* pane) {
  QStringList faults;
  const QList<QWidget*> controls = visibleControls(pane);
  for (QWidget* control : controls) {
    // A wrapping text needs the height of its lines at its width; anything else its least height.
    const int needed = control->hasHeightForWidth() ? control->heightForWidth(control->width())
                                                    : control->minimumSizeHint().height();
    if (control->height() < needed)
      faults << QStringLiteral("%1 is %2 high, needs %3").arg(nameOf(control)).arg(control->height()).arg(needed);
    for (QWidget* inner = control; inner != pane; inner = inner->parentWidget()) {
      QWidget* outer = inner->parentWidget();
      if (!QRect(QPoint(0, 0), outer->size()).contains(inner->geometry()))
        faults << QStringLiteral("%1 is cut off by %2 (%3,%4 %5x%6 in %7x%8)")
                      .arg(nameOf(control), nameOf(outer))
                      .arg(inner->x())
                      .arg(inner->y())
                      .arg(inner->width())
                      .arg(inner->height())
                      .arg(outer->width())
                      .arg(outer->height());
    }
  }
  for (int i = 0; i < controls.size(); ++i) {
    for (int j = i + 1; j < controls.size(); ++j) {
      if (controls[i]->isAncestorOf(controls[j]) || controls[j]->isAncestorOf(controls[i])) continue;
      const QRect a(controls[i]->mapTo(pane, QPoint(0, 0)), controls[i]->size());
      const QRect b(controls[j]->mapTo(pane, QPoint(0, 0)), controls[j]->size());
      if (a.intersects(b)) faults << QStringLiteral("%1 overlaps %2").arg(nameOf(controls[i]), nameOf(controls[j]));
    }
  }
  return faults;
}

}  // namespace vosperine::ui
