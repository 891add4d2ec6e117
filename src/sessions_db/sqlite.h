#pragma once
// A thin RAII layer over the SQLite C API: one connection, prepared statements with numbered
// parameters, typed column reads and deferred transactions. Every failure is the library's own
// error text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quarn::sqlite {

class Connection;

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as written in the SQL (?1, ?2, ...).
  Status bind(int index, std::string_view text);
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const std::optional<std::string>& text);
  Status bind(int index, int64_t value);
  Status bind(int index, const std::optional<int64_t>& value);
  Status bind(int index, const std::optional<double>& value);

  // Advances to the next row: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Runs a statement that yields no rows of interest to its end.
  Status run();
  // Clears the bindings' results so the statement can run again with new bindings.
  Status reset();

  // Typed reads of the current row's columns (numbered from 0). A value of another storage class
  // is an error; NULL is an error for the plain readers.
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> opt_text(int column) const;
  Result<int64_t> integer(int column) const;
  Result<std::optional<int64_t>> opt_integer(int column) const;
  // An integer is read as floating point too.
  Result<std::optional<double>> opt_real(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Error last_error() const;
  Error column_type_error(int column, const char* wanted) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  // Opens read-write, creating the file when missing, with URI file names allowed and without
  // SQLite's own connection mutex: the owner serialises every use.
  static Result<Connection> open(const std::filesystem::path& file);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Result<Statement> prepare(std::string_view sql);
  // Runs one or more statements, discarding any rows they yield.
  Status execute_batch(const std::string& sql);
  // Whether a transaction is open on this connection.
  bool in_transaction() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  Error last_error() const;

  sqlite3* db_ = nullptr;
};

// A deferred transaction: "BEGIN DEFERRED" on start, "COMMIT" by `commit`, and "ROLLBACK" when it
// goes without a successful commit while still open (a failed rollback is ignored).
class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection);
  Transaction(Transaction&& other) noexcept : connection_(other.connection_) { other.connection_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Status commit();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
};

}  // namespace quarn::sqlite
