#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Bytes.h"

namespace vosperine::platform {

// Files shared by the app and the widget: folders are private to the user (0700), files are 0600 and every write
// replaces a file whole, so a reader in another process sees the old or the new document, never a mix.

// What tells one version of a file from another: a replacement gives another inode, and every write moves the
// change time. Two versions written within one tick of the file system's clock may share change times, so a version
// only identifies its content once its change time lies clearly in the past (see FileVersion::settledBefore).
struct FileVersion {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::int64_t changedNanoseconds = 0;

  // Whether any later write must show as another version: the change time is more than the clock's coarseness
  // before the wall-clock time (nanoseconds since 1970) at which the file was opened.
  bool settledBefore(std::int64_t openedAtNanoseconds) const;
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// The version of the file at the path now (following symbolic links); nothing when it cannot be examined.
std::optional<FileVersion> fileVersion(const std::filesystem::path& path);

// The wall clock as file systems stamp files, in nanoseconds since 1970.
std::int64_t fileClockNanoseconds();

// What a read found. Only a missing file (ENOENT) is `absent`. `failed` is a file that exists (or may exist) but
// could not be read whole: it is never taken for an absent one, so nobody replaces, moves or forgets what it holds.
// `damaged` is a file that was read whole but does not hold what its reader expects (see DefaultsSuite::readData).
struct FileRead {
  enum class Status { found, absent, failed, damaged };
  Status status = Status::absent;
  Bytes bytes;
  std::optional<FileVersion> version;  // of the file that was read, when it was found

  bool found() const { return status == Status::found; }
  bool absent() const { return status == Status::absent; }
  bool failed() const { return status == Status::failed; }
  bool damaged() const { return status == Status::damaged; }
};

// Found, absent or failed: an open that fails other than with ENOENT, something other than a regular file, a read
// error, or fewer bytes than the file held when it was opened.
FileRead readFile(const std::filesystem::path& path);

// Why a read of the path fails, in words for a person: the system's reason ("Permission denied", "Not a
// directory"), or what stands at the path instead of a file. Looked up anew, so a cause that went away in the
// meantime reads "could not be read whole".
std::string describeReadProblem(const std::filesystem::path& path);

// Creates the folder and every missing parent with mode 0700. False when it cannot be made or is not a folder.
bool makePrivateFolders(const std::filesystem::path& folder);

// Writes the bytes to a unique temporary file beside the target (mode 0600), flushes it to disk and renames it
// into place. Throws std::system_error on failure; the target is then unchanged. A cache (what can be fetched or
// built again) is replaced just as atomically but not flushed: after a crash it may be lost or torn, never mixed
// with a half-written temporary.
enum class Durability { flushed, cache };
void writeFileAtomically(const std::filesystem::path& path, ByteView bytes, Durability durability = Durability::flushed);

// Removes a file. True when it is gone afterwards (also when there was none).
bool removeFile(const std::filesystem::path& path) noexcept;

// Renames a file to "<name>.damaged-<time>-<random>" beside it, keeping what it holds for a later rescue.
// Returns the new path, or nothing when the file is gone already or cannot be renamed.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& path);

// Whether a copy moved aside by moveAside exists beside the path; also true when the folder exists (or may exist)
// but cannot be listed.
bool hasMovedAsideCopy(const std::filesystem::path& path);
// The copies moved aside by moveAside that exist beside the path, sorted by name (the oldest first); those found
// before an error when the folder cannot be listed to the end.
std::vector<std::filesystem::path> movedAsideCopies(const std::filesystem::path& path);

// A reversible encoding of any text as one file-name component: ASCII letters, digits, "-", "_", ":", "@", "+",
// ",", "=", "~" and bytes from 0x80 up stay; every other byte becomes "%" and two uppercase hexadecimal digits.
// An encoded name never holds "/" or ".", so it cannot name another folder, start a hidden file or clash with a
// separator.
std::string encodeFileName(std::string_view text);
std::optional<std::string> decodeFileName(std::string_view name);

// An advisory lock (flock) on a file, held until destruction. Excludes other processes and other holders in this
// process alike. Creates the lock file (0600) and its folder when they are missing.
class FileLock {
 public:
  // Throws std::system_error when the lock file cannot be opened or locked.
  explicit FileLock(const std::filesystem::path& path);
  ~FileLock();
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace vosperine::platform
