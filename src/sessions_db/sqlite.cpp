/*
 * Wraps SQLite handles so each is released by its destructor. Connection owns the database handle;
 * Statement owns a prepared statement and keeps the database pointer only for error texts;
 * Transaction borrows a Connection. Typical use is prepare, bind, step or run, read typed columns,
 * then reset to reuse the statement. A move hands the handle over and leaves the source null,
 * which every release call accepts.
 */
#include "sessions_db/sqlite.h"

#include <sqlite3.h>
#include <utility>

namespace quarn::sqlite {

namespace {

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "null";
  }
}

// Turns a result code into a Status, taking the connection's latest error text when the code is
// not SQLITE_OK.
Status bind_result(sqlite3* db, int rc) {
  if (rc == SQLITE_OK) return ok_status();
  return err(sqlite3_errmsg(db));
}

}  // namespace

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

// Finalizes the statement held so far before taking over the other's; finalizing a null statement
// does nothing in SQLite.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Error Statement::last_error() const { return Error{sqlite3_errmsg(db_)}; }

// Builds a text such as "invalid column type null at index 2 (cost), expected text", using "?"
// when SQLite gives no column name.
Error Statement::column_type_error(int column, const char* wanted) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return Error{std::string("invalid column type ") + storage_class_name(sqlite3_column_type(stmt_, column)) +
               " at index " + std::to_string(column) + " (" + (name ? name : "?") + "), expected " + wanted};
}

Status Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the buffer only needs to outlive this call;
  // insert_message_rows relies on that when it binds a temporary dump.
  return bind_result(db_,
                     sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
}

Status Statement::bind(int index, const std::optional<std::string>& text) {
  if (!text) return bind_result(db_, sqlite3_bind_null(stmt_, index));
  return bind(index, std::string_view(*text));
}

Status Statement::bind(int index, int64_t value) {
  return bind_result(db_, sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(value)));
}

Status Statement::bind(int index, const std::optional<int64_t>& value) {
  if (!value) return bind_result(db_, sqlite3_bind_null(stmt_, index));
  return bind(index, *value);
}

Status Statement::bind(int index, const std::optional<double>& value) {
  if (!value) return bind_result(db_, sqlite3_bind_null(stmt_, index));
  return bind_result(db_, sqlite3_bind_double(stmt_, index, *value));
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  // Any other code, SQLITE_BUSY for one, becomes the connection's error text.
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return last_error();
}

Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return row.take_error();
    if (!*row) return ok_status();
  }
}

Status Statement::reset() {
  // sqlite3_reset repeats the error of the last step; that error was reported there already.
  sqlite3_reset(stmt_);
  // Clearing the bindings makes a parameter that is not rebound NULL instead of its old value;
  // only the result of clearing is reported.
  return bind_result(db_, sqlite3_clear_bindings(stmt_));
}

Result<std::string> Statement::text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return column_type_error(column, "text");
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  int size = sqlite3_column_bytes(stmt_, column);
  // A null pointer from sqlite3_column_text becomes an empty string, and the byte count keeps any
  // embedded NUL bytes.
  return std::string(bytes ? bytes : "", static_cast<size_t>(size));
}

Result<std::optional<std::string>> Statement::opt_text(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>();
  auto value = text(column);
  if (!value) return value.take_error();
  return std::optional<std::string>(std::move(value).value());
}

Result<int64_t> Statement::integer(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return column_type_error(column, "integer");
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::optional<int64_t>> Statement::opt_integer(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<int64_t>();
  auto value = integer(column);
  if (!value) return value.take_error();
  return std::optional<int64_t>(*value);
}

Result<std::optional<double>> Statement::opt_real(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_NULL:
      return std::optional<double>();
    case SQLITE_FLOAT:
    case SQLITE_INTEGER:
      // Integers are accepted as well, so a cost stored as 3 reads back as 3.0.
      return std::optional<double>(sqlite3_column_double(stmt_, column));
    default:
      return column_type_error(column, "real");
  }
}

// ---- Connection ----

Result<Connection> Connection::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  Connection connection(db);  // closes the handle on every path, a failed open included
  // When no handle was allocated, the result code's generic text is used instead.
  if (rc != SQLITE_OK) return Error{db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
  // With extended result codes on, errors carry finer codes, such as specific I/O failures, rather
  // than only the primary ones.
  sqlite3_extended_result_codes(db, 1);
  return connection;
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // A null handle is a no-op here; with statements still unfinalized, close_v2 defers the actual
    // close until they are finalized.
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() { sqlite3_close_v2(db_); }

Error Connection::last_error() const { return Error{sqlite3_errmsg(db_)}; }

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  // Wrapped before the check so that any statement created by a failed prepare is still finalized.
  Statement statement(db_, stmt);
  if (rc != SQLITE_OK) return last_error();
  return statement;
}

Status Connection::execute_batch(const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return ok_status();
  // SQLite owns the message, so it is copied before being freed; without a message, the result
  // code's generic text is used.
  std::string text = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return err(std::move(text));
}

bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& connection) {
  auto started = connection.execute_batch("BEGIN DEFERRED");
  if (!started) return started.take_error();
  return Transaction(connection);
}

Transaction::~Transaction() {
  // Rolls back only a transaction that is still open; after commit or a move, connection_ is null
  // and nothing happens.
  if (connection_ && connection_->in_transaction()) (void)connection_->execute_batch("ROLLBACK");
}

Status Transaction::commit() {
  // connection_ is cleared before COMMIT so the destructor does nothing whatever the outcome;
  // commit must therefore be called at most once.
  Connection* connection = std::exchange(connection_, nullptr);
  auto done = connection->execute_batch("COMMIT");
  // A commit that fails may leave the transaction open (a busy database, for one); roll it back so
  // the connection is usable again and the database stays as it was.
  if (!done && connection->in_transaction()) (void)connection->execute_batch("ROLLBACK");
  return done;
}

}  // namespace quarn::sqlite
