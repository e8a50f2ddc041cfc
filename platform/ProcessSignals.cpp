/*
 * Makes the whole process ignore SIGXFSZ, in all its threads.
 */
#include "platform/ProcessSignals.h"

#include <csignal>

namespace vosperine::platform {

void ignoreFileSizeLimitSignal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace vosperine::platform
