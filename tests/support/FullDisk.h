#pragma once
// A disk that takes no more bytes, for tests of what a failed write keeps and reports.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

namespace vosperine::test {

// While it lives no file of this process can grow, as on a full disk: every write of a byte fails (EFBIG), while
// files can still be made empty, renamed and removed. A server in a process of its own is not affected.
class FullDisk {
 public:
  FullDisk() {
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &before_);
    rlimit none = before_;
    none.rlim_cur = 0;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  }
  ~FullDisk() { ::setrlimit(RLIMIT_FSIZE, &before_); }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit before_{};
};

// The same for another process (a server the test started, which ignores SIGXFSZ): while this lives, every write of
// that process to a file fails (EFBIG), as on a full disk, and nothing else of it changes.
class FullDiskOf {
 public:
  explicit FullDiskOf(pid_t process) : process_(process) {
    EXPECT_EQ(::prlimit(process_, RLIMIT_FSIZE, nullptr, &before_), 0);
    rlimit none = before_;
    none.rlim_cur = 0;
    EXPECT_EQ(::prlimit(process_, RLIMIT_FSIZE, &none, nullptr), 0);
  }
  ~FullDiskOf() { ::prlimit(process_, RLIMIT_FSIZE, &before_, nullptr); }
  FullDiskOf(const FullDiskOf&) = delete;
  FullDiskOf& operator=(const FullDiskOf&) = delete;

 private:
  pid_t process_;
  rlimit before_{};
};

}  // namespace vosperine::test
