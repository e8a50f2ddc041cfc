/*
 * Keeps each value in its own file, whose first byte tells data from a real number. Both setters
 * go through store, which adds that byte and replaces the file atomically; the readers check it
 * before using the rest. Nothing is cached, so each read sees what another process last wrote.
 */
#include "platform/Defaults.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace vosperine::platform {
namespace fs = std::filesystem;
namespace {

// A value's file: one byte naming its kind, then the value ("D": the bytes; "R": the shortest decimal text that
// reads back as the same double).
constexpr char dataKind = 'D';
constexpr char realKind = 'R';

}  // namespace

fs::path DefaultsSuite::fileOf(std::string_view key) const { return folder_ / encodeFileName(key); }

FileRead DefaultsSuite::readData(std::string_view key) const {
  FileRead read = readFile(fileOf(key));
  if (!read.found()) return read;
  // An empty data value is still one byte, the kind, so a file of no bytes is damaged, and so is a
  // real number read as data.
  if (read.bytes.empty() || read.bytes.front() != dataKind) return {FileRead::Status::damaged, {}, std::nullopt};
  read.bytes.erase(read.bytes.begin());
  return read;
}

std::optional<Bytes> DefaultsSuite::data(std::string_view key) const {
  FileRead read = readData(key);
  if (!read.found()) return std::nullopt;
  return std::move(read.bytes);
}

std::optional<double> DefaultsSuite::real(std::string_view key) const {
  const FileRead read = readFile(fileOf(key));
  if (!read.found() || read.bytes.empty() || read.bytes.front() != realKind) return std::nullopt;
  const char* begin = reinterpret_cast<const char*>(read.bytes.data()) + 1;
  const char* end = reinterpret_cast<const char*>(read.bytes.data()) + read.bytes.size();
  double value = 0;
  const auto [at, error] = std::from_chars(begin, end, value);
  // The number must fill the rest of the file: "R1.5" gives 1.5, but "R1.5x" stops early and gives
  // nothing.
  if (error != std::errc() || at != end) return std::nullopt;
  return value;
}

bool DefaultsSuite::store(std::string_view key, char kind, ByteView payload) const {
  // The folder is made on writing; reading a suite that was never written creates nothing.
  if (!makePrivateFolders(folder_)) return false;
  Bytes bytes;
  bytes.reserve(payload.size() + 1);
  bytes.push_back(static_cast<std::uint8_t>(kind));
  append(bytes, payload);
  try {
    writeFileAtomically(fileOf(key), bytes);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool DefaultsSuite::setData(std::string_view key, ByteView value) const { return store(key, dataKind, value); }

bool DefaultsSuite::setReal(std::string_view key, double value) const {
  // Refused before the file is touched, so the earlier value stays.
  if (!std::isfinite(value)) return false;
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  if (error != std::errc()) return false;
  return store(key, realKind, bytesOf(std::string_view(text, static_cast<std::size_t>(end - text))));
}

bool DefaultsSuite::remove(std::string_view key) const { return removeFile(fileOf(key)); }

// The platform:: prefix is needed: inside the class the bare name finds this member, not the free
// function.
bool DefaultsSuite::moveAside(std::string_view key) const { return platform::moveAside(fileOf(key)).has_value(); }

bool DefaultsSuite::hasMovedAsideCopy(std::string_view key) const { return platform::hasMovedAsideCopy(fileOf(key)); }

std::vector<std::string> DefaultsSuite::keys() const {
  std::vector<std::string> out;
  std::error_code error;
  // A listing that fails part way ends there: callers only act on the keys they are given.
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // encodeFileName escapes dots, so no stored key is skipped here.
    if (name.starts_with('.')) continue;  // a write in progress
    if (auto key = decodeFileName(name)) out.push_back(std::move(*key));
  }
  return out;
}

}  // namespace vosperine::platform
