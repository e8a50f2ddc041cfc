#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Bytes.h"

namespace vosperine::platform {

// Files shared by the app and the widget: folders are private to the user (0700), files are 0600 and every write
// replaces a file whole, so a reader in another process sees the old or the new document, never a mix.

// What a read found. Only a missing file (ENOENT) is `absent`. `failed` is a file that exists (or may exist) but
// could not be read whole: it is never taken for an absent one, so nobody replaces, moves or forgets what it holds.
// `damaged` is a file that was read whole but does not hold what its reader expects (see DefaultsSuite::readData).
struct FileRead {
  enum class Status { found, absent, failed, damaged };
  Status status = Status::absent;
  Bytes bytes;

  bool found() const { return status == Status::found; }
  bool absent() const { return status == Status::absent; }
  bool failed() const { return status == Status::failed; }
  bool damaged() const { return status == Status::damaged; }
};

// Found, absent or failed: an open that fails other than with ENOENT, something other than a regular file, a read
// error, or fewer bytes than the file held when it was opened.
FileRead readFile(const std::filesystem::path& path);

// Creates the folder and every missing parent with mode 0700. False when it cannot be made or is not a folder.
bool makePrivateFolders(const std::filesystem::path& folder);

// Writes the bytes to a unique temporary file beside the target (mode 0600), flushes it to disk and renames it
// into place. Throws std::system_error on failure; the target is then unchanged.
void writeFileAtomically(const std::filesystem::path& path, ByteView bytes);

// Removes a file. True when it is gone afterwards (also when there was none).
bool removeFile(const std::filesystem::path& path) noexcept;

// Renames a file to "<name>.damaged-<time>-<random>" beside it, keeping what it holds for a later rescue.
// Returns the new path, or nothing when the file is gone already or cannot be renamed.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& path);

// Whether a copy moved aside by moveAside exists beside the path; also true when the folder exists (or may exist)
// but cannot be listed.
bool hasMovedAsideCopy(const std::filesystem::path& path);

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
