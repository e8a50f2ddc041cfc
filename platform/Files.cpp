#include "platform/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>
#include <utility>

#include "platform/Clock.h"
#include "platform/PercentEncoding.h"

namespace vosperine::platform {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void syncFolder(const fs::path& folder) noexcept {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool keptInFileName(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case ':': case '@': case '+': case ',': case '=': case '~': return true;
    default: return false;
  }
}

std::string asidePrefix(const fs::path& path) { return path.filename().string() + ".damaged-"; }

std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(time.tv_nsec);
}

FileVersion versionOf(const struct stat& info) {
  return FileVersion{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                     static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

}  // namespace

bool FileVersion::settledBefore(std::int64_t openedAtNanoseconds) const {
  // File times come from a clock that moves in ticks of up to 10 ms (and a network file system's server clock may
  // differ a little); a second is far beyond both.
  constexpr std::int64_t coarseness = 1'000'000'000;
  return changedNanoseconds < openedAtNanoseconds - coarseness;
}

std::optional<FileVersion> fileVersion(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return versionOf(info);
}

std::int64_t fileClockNanoseconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

FileRead readFile(const fs::path& path) {
  FileRead out;
  // Without O_NONBLOCK a FIFO (or a device) at the path would hold the reader in open() until someone writes to it;
  // whatever is not a regular file is refused below, before anything is read.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    // Only a missing file (or a missing folder on the way to it) is an absent item. Anything else, also a file
    // standing where a folder belongs (ENOTDIR), may hide the item and is a failed read.
    out.status = errno == ENOENT ? FileRead::Status::absent : FileRead::Status::failed;
    return out;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    out.status = FileRead::Status::failed;
    return out;
  }
  out.bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.bytes.clear();
      out.status = FileRead::Status::failed;
      return out;
    }
    if (n == 0) break;
    out.bytes.insert(out.bytes.end(), buffer, buffer + n);
  }
  // Fewer bytes than the file had when it was opened: it shrank under us or the device lost some. Not a whole file.
  if (out.bytes.size() < static_cast<std::size_t>(info.st_size)) {
    out.bytes.clear();
    out.status = FileRead::Status::failed;
    return out;
  }
  out.status = FileRead::Status::found;
  out.version = versionOf(info);
  return out;
}

std::string describeReadProblem(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::strerror(errno);
  if (S_ISDIR(info.st_mode)) return "a folder stands in its place";
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::strerror(errno);
  return "it could not be read whole";
}

bool makePrivateFolders(const fs::path& folder) {
  if (folder.empty()) return false;
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  const fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder && !makePrivateFolders(parent)) return false;
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  // Another process may have made it in the meantime.
  return errno == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void writeFileAtomically(const fs::path& path, ByteView bytes, Durability durability) {
  const fs::path folder = path.parent_path();
  // Built by appending: GCC 12 warns falsely (-Wrestrict) about "." + std::string in optimised builds.
  std::string name = ".";
  name += path.filename().string();
  name += ".XXXXXX";
  std::string pattern = (folder / name).string();
  // mkstemp creates the file with mode 0600 and a name nobody else holds.
  Descriptor fd(::mkstemp(pattern.data()));
  if (fd.get() < 0) throwErrno(errno, "cannot create a temporary file in " + folder.string());
  const fs::path temporary = pattern;
  const auto fail = [&](const std::string& what) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throwErrno(error, what + " " + path.string());
  };
  if (!writeAll(fd.get(), bytes.data(), bytes.size())) fail("cannot write");
  if (durability == Durability::flushed && ::fsync(fd.get()) != 0) fail("cannot flush");
  if (::close(fd.release()) != 0) fail("cannot close");
  if (::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot replace");
  if (durability == Durability::flushed) syncFolder(folder);
}

bool removeFile(const fs::path& path) noexcept { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

std::optional<fs::path> moveAside(const fs::path& path) {
  std::string name = asidePrefix(path);
  name += std::to_string(static_cast<long long>(Clock::wallSecondsSince1970()));
  name += '-';
  // Only needs to differ between two copies moved aside in the same second.
  std::uint8_t random[4] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    const auto fallback = static_cast<std::uint32_t>(::getpid()) ^ static_cast<std::uint32_t>(Clock::steadyNow().time_since_epoch().count());
    std::memcpy(random, &fallback, sizeof random);
  }
  name += lowercaseHex(random);
  const fs::path aside = path.parent_path() / name;
  if (::rename(path.c_str(), aside.c_str()) != 0) return std::nullopt;
  syncFolder(path.parent_path());
  return aside;
}

bool hasMovedAsideCopy(const fs::path& path) {
  const std::string prefix = asidePrefix(path);
  std::error_code error;
  fs::directory_iterator entries(path.parent_path(), error);
  if (error) return error != std::errc::no_such_file_or_directory;
  // A folder that cannot be listed to the end may hold a copy.
  for (fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return true;
    if (entries->path().filename().string().starts_with(prefix)) return true;
  }
  return static_cast<bool>(error);
}

std::vector<fs::path> movedAsideCopies(const fs::path& path) {
  const std::string prefix = asidePrefix(path);
  std::vector<fs::path> copies;
  std::error_code error;
  for (fs::directory_iterator entries(path.parent_path(), error), end; !error && entries != end;
       entries.increment(error))
    if (entries->path().filename().string().starts_with(prefix)) copies.push_back(entries->path());
  std::sort(copies.begin(), copies.end());
  return copies;
}

std::string encodeFileName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (keptInFileName(c))
      out += ch;
    else
      appendPercentEscape(out, c);
  }
  return out;
}

std::optional<std::string> decodeFileName(std::string_view name) { return percentDecodeBytes(name, keptInFileName); }

FileLock::FileLock(const fs::path& path) {
  if (!makePrivateFolders(path.parent_path())) throwErrno(ENOENT, "cannot make the folder of " + path.string());
  Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) throwErrno(errno, "cannot open the lock " + path.string());
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throwErrno(errno, "cannot take the lock " + path.string());
  }
  fd_ = fd.release();
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace vosperine::platform
