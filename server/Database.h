#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vosperine::server {

// A failure of the database itself (cannot open, disk full, a constraint we did not expect).
class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(const std::string& what, int code, bool noRoom = false)
      : std::runtime_error(what), code_(code), noRoom_(noRoom) {}
  int code() const noexcept { return code_; }
  bool isConstraint() const noexcept;
  // The write failed for want of room: a full disk, a quota, a file past the size limit. Reads still work.
  bool noRoom() const noexcept { return noRoom_; }
  // Whether a system error number means that.
  static bool meansNoRoom(int error) noexcept;

 private:
  int code_;
  bool noRoom_;
};

class Database;

// One prepared statement in use. Values are bound by position (1-based); every value reaches SQLite as a bound
// parameter, never as SQL text. Resets itself when it goes out of scope so the cached statement can be reused.
class Statement {
 public:
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, ByteView blob);
  Statement& bindNull(int index);

  // Advances to the next row: true while there is one. Throws DatabaseError on failure.
  bool step();
  // Runs a statement that returns no rows.
  void run();

  std::int64_t integer(int column) const;
  std::string text(int column) const;
  Bytes blob(int column) const;
  bool isNull(int column) const;

 private:
  friend class Database;
  Statement(Database& db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Database& db_;
  sqlite3_stmt* stmt_;
};

// How far a commit goes before it returns. `full` syncs the log to disk, so the change survives a power loss.
// `normal` (in WAL mode) only writes it to the log: it survives a crash of the process but an OS crash may lose the
// latest commits.
enum class Durability { full, normal };

// A connection to one SQLite file in WAL mode with foreign keys on; commits are `full` unless a transaction asks
// otherwise. Not thread-safe: callers serialise their use of one connection. Statements are prepared once and cached
// by their SQL text.
class Database {
 public:
  explicit Database(const std::string& path);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  void exec(std::string_view sql);
  Statement prepare(std::string_view sql);
  std::int64_t changes() const;
  [[noreturn]] void fail(std::string_view during) const;

  std::int64_t userVersion();
  void setUserVersion(std::int64_t version);
  // Outside a transaction only; a no-op when already set.
  void setDurability(Durability durability);

  // Called on the committing thread right after each commit, once the transaction has ended, with the number of
  // pages the write-ahead log holds; it may checkpoint this connection (checkpointLog). Replaces SQLite's own
  // checkpoints after a number of pages.
  void onLogCommit(std::function<void(int pages)> hook);
  // Copies what the log holds into the database, as far as no reader still needs it, without waiting for anyone (a
  // passive checkpoint). False when another connection's checkpoint was under way (nothing was copied then).
  bool checkpointLog();

 private:
  sqlite3* db_ = nullptr;
  Durability durability_ = Durability::full;
  std::function<void(int)> logHook_;
  std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
};

// BEGIN IMMEDIATE … COMMIT; rolls back when left without commit() (an exception on the way).
class Transaction {
 public:
  explicit Transaction(Database& db, Durability durability = Durability::full);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  Database& db_;
  bool open_ = true;
};

// BEGIN … COMMIT around reads that must see one state of the database.
class ReadTransaction {
 public:
  explicit ReadTransaction(Database& db);
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  ~ReadTransaction();

 private:
  Database& db_;
};

}  // namespace vosperine::server
