#pragma once
// Screenshots of real widgets for a person to look at: saved as PNG under $VOSPERINE_SCREENSHOTS (the build
// folder's tests/screenshots when run by CTest), nothing when it is not set.
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QString>
#include <QWidget>
#include <string>

namespace vosperine::ui {

inline void saveScreenshot(QWidget* widget, const std::string& name) {
  const QString folder = qEnvironmentVariable("VOSPERINE_SCREENSHOTS");
  if (folder.isEmpty() || !widget) return;
  QDir().mkpath(folder);
  // A text that changed a moment ago has its layout request still queued: let it run, so the picture shows what
  // a person would see.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  widget->grab().save(folder + "/" + QString::fromStdString(name) + ".png");
}

}  // namespace vosperine::ui
