/*
 * Creates the app's one notification hub on the first call.
 */
#include "app/AppNotifications.h"

namespace vosperine::ui {

AppNotifications& AppNotifications::shared() {
  static AppNotifications hub;
  return hub;
}

}  // namespace vosperine::ui
