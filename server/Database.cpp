#include "server/Database.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

namespace vosperine::server {
namespace {

// The system's error behind SQLite's last one. SQLite keeps it only until its next system call, which a failed commit
// makes while it rolls back; each file keeps its last one, the log's included.
int systemError(sqlite3* db) {
  if (const int error = sqlite3_system_errno(db); error != 0) return error;
  int error = 0;
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) == SQLITE_OK && log && log->pMethods &&
      log->pMethods->xFileControl(log, SQLITE_FCNTL_LAST_ERRNO, &error) == SQLITE_OK && error != 0)
    return error;
  error = 0;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &error) == SQLITE_OK) return error;
  return 0;
}

// SQLite says "disk I/O error" for any failed read or write; the system's reason (a full disk, a file past the size
// limit, a permission) is what the operator needs to hear.
std::string withSystemReason(sqlite3* db, std::string message) {
  const int primary = sqlite3_extended_errcode(db) & 0xFF;
  if (primary != SQLITE_IOERR && primary != SQLITE_FULL && primary != SQLITE_CANTOPEN) return message;
  if (const int error = systemError(db); error != 0) message += std::string(" (") + std::strerror(error) + ")";
  return message;
}

// SQLite says SQLITE_FULL for a full disk, and a write error for the other ways a file cannot grow.
bool lacksRoom(sqlite3* db) {
  const int primary = sqlite3_extended_errcode(db) & 0xFF;
  return primary == SQLITE_FULL || (primary == SQLITE_IOERR && DatabaseError::meansNoRoom(systemError(db)));
}

}  // namespace

bool DatabaseError::isConstraint() const noexcept { return (code_ & 0xFF) == SQLITE_CONSTRAINT; }

bool DatabaseError::meansNoRoom(int error) noexcept { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

Statement::~Statement() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) db_.fail("binding a value");
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    db_.fail("binding a value");
  return *this;
}

Statement& Statement::bind(int index, ByteView blob) {
  // A zero-length blob needs a non-null pointer, or SQLite stores NULL.
  static const std::uint8_t empty = 0;
  const void* data = blob.empty() ? static_cast<const void*>(&empty) : blob.data();
  if (sqlite3_bind_blob64(stmt_, index, data, blob.size(), SQLITE_TRANSIENT) != SQLITE_OK)
    db_.fail("binding a value");
  return *this;
}

Statement& Statement::bindNull(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) db_.fail("binding a value");
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  db_.fail("running a statement");
}

void Statement::run() {
  while (step()) {
  }
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::text(int column) const {
  const auto* data = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  return data ? std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}

Bytes Statement::blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return data ? Bytes(data, data + size) : Bytes();
}

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Database::Database(const std::string& path) {
  const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    const std::string message = db_ ? withSystemReason(db_, sqlite3_errmsg(db_)) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DatabaseError("cannot open the database " + path + ": " + message, rc);
  }
  sqlite3_extended_result_codes(db_, 1);
  // Other processes (the operator commands) use the same file; wait for their short transactions.
  sqlite3_busy_timeout(db_, 5000);
  try {
    exec("PRAGMA journal_mode = WAL");
    exec("PRAGMA synchronous = FULL");
    exec("PRAGMA foreign_keys = ON");
  } catch (const DatabaseError& error) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw DatabaseError("cannot open the database " + path + ": " + error.what(), error.code(), error.noRoom());
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

Database::~Database() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

void Database::fail(std::string_view during) const {
  throw DatabaseError(
      withSystemReason(db_, std::string("database error while ") + std::string(during) + ": " + sqlite3_errmsg(db_)),
      sqlite3_extended_errcode(db_), lacksRoom(db_));
}

void Database::exec(std::string_view sql) {
  const std::string text(sql);
  char* error = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    const std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw DatabaseError(withSystemReason(db_, "database error: " + message), sqlite3_extended_errcode(db_),
                        lacksRoom(db_));
  }
}

Statement Database::prepare(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
        SQLITE_OK)
      fail("preparing a statement");
    it = cache_.emplace(std::string(sql), stmt).first;
  }
  return Statement(*this, it->second);
}

std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

std::int64_t Database::userVersion() {
  auto statement = prepare("PRAGMA user_version");
  return statement.step() ? statement.integer(0) : 0;
}

void Database::setUserVersion(std::int64_t version) {
  // PRAGMA takes no bound parameters; the value is our own integer, never outside input.
  exec("PRAGMA user_version = " + std::to_string(version));
}

void Database::onLogCommit(std::function<void(int pages)> hook) {
  logHook_ = std::move(hook);
  sqlite3_wal_hook(
      db_,
      [](void* self, sqlite3*, const char*, int pages) {
        auto& hook = static_cast<Database*>(self)->logHook_;
        try {
          if (hook) hook(pages);
        } catch (...) {
          // Nothing may go through SQLite; the commit itself stands either way.
        }
        return SQLITE_OK;
      },
      this);
}

bool Database::checkpointLog() {
  const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (rc == SQLITE_BUSY) return false;
  if (rc != SQLITE_OK) fail("copying the log into the database");
  return true;
}

Transaction::Transaction(Database& db, Durability durability) : db_(db) {
  db_.setDurability(durability);
  db_.prepare("BEGIN IMMEDIATE").run();
}

void Database::setDurability(Durability durability) {
  if (durability == durability_) return;
  prepare(durability == Durability::full ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL").run();
  durability_ = durability;
}

Transaction::~Transaction() {
  if (!open_) return;
  try {
    db_.exec("ROLLBACK");
  } catch (...) {
    // The connection rolls back by itself when a failed statement already ended the transaction.
  }
}

void Transaction::commit() {
  db_.prepare("COMMIT").run();
  open_ = false;
}

ReadTransaction::ReadTransaction(Database& db) : db_(db) { db_.prepare("BEGIN").run(); }

ReadTransaction::~ReadTransaction() {
  try {
    db_.prepare("COMMIT").run();
  } catch (...) {
    // Nothing was written; a read transaction that cannot end is closed with the statement that failed.
  }
}

}  // namespace vosperine::server
