#include "support/FileModesApply.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

namespace vosperine::test {
namespace {

// The powers that let root past a file's mode: reading and writing any file, reading and searching any folder.
constexpr int overrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};

enum class Change { done, notHeld, refused };

// Capabilities belong to a thread; glibc wraps neither call, so the kernel is asked directly.
Change changeEffective(bool raise) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return Change::refused;
  bool held = false;
  for (const int power : overrides) {
    const unsigned bit = 1u << (power % 32);
    auto& word = data[power / 32];
    if (!(word.permitted & bit)) continue;
    held = true;
    if (raise) word.effective |= bit;
    else word.effective &= ~bit;
  }
  if (!held) return Change::notHeld;
  return ::syscall(SYS_capset, &header, data) == 0 ? Change::done : Change::refused;
}

}  // namespace

FileModesApply::FileModesApply() {
  const Change change = changeEffective(false);
  dropped_ = change == Change::done;
  holds_ = change != Change::refused;
}

FileModesApply::~FileModesApply() {
  // A test thread left without them would fail every later test's clean-up in ways far from here.
  if (dropped_ && changeEffective(true) != Change::done) std::abort();
}

}  // namespace vosperine::test
