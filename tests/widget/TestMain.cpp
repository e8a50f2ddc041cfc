// The UI tests drive real Qt widgets, which need one application object for the whole program. They run on the
// offscreen platform unless the caller chose another, with fonts pinned so that screenshots are reproducible.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/UiKit.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  vosperine::ui::applyAppLook(application);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
