#pragma once
// The state store's statement layer over the SQLite C API: one connection,
// typed parameters and rows, and the connection's prepared statements kept for
// reuse (reset between uses, all finalized before the connection closes).
// Every failure is a DriveSyncStateError. It takes no lock: the store holds its
// own lock around every call.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace VabeKit::DriveSyncStateSQL {

class Checkpoints;

struct Null {
  bool operator==(const Null&) const = default;
};

// One bound parameter. A text is a view: its bytes must outlive the call that
// binds it (SQLite copies them at once), which every call site's temporaries do.
using Value = std::variant<std::string_view, std::int64_t, double, Null>;

inline Value text(std::string_view value) { return value; }
inline Value integer(std::int64_t value) { return value; }
inline Value real(double value) { return value; }
inline Value null() { return Null{}; }
inline Value textOrNull(const std::optional<std::string>& value) {
  return value ? Value(std::string_view(*value)) : Value(Null{});
}

// The current result row of a running statement, read by 0-based column.
class Row {
 public:
  explicit Row(sqlite3_stmt* statement) : statement_(statement) {}

  bool isNull(int column) const;
  // Texts are read as UTF-8, an ill-formed sequence repaired with U+FFFD.
  std::string text(int column) const;  // NULL gives ""
  std::optional<std::string> optionalText(int column) const;
  std::int64_t integer(int column) const;
  std::optional<std::int64_t> optionalInteger(int column) const;
  std::optional<double> optionalReal(int column) const;

 private:
  sqlite3_stmt* statement_;
};

class Connection {
 public:
  // Opens or creates the database `name` read-write; the caller serializes its use.
  explicit Connection(const std::string& name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs SQL without parameters, possibly several statements.
  void exec(const char* sql);

  // exec() for a statement that reads the file and then writes it, outside
  // any transaction. SQLite refuses its write at once, without the busy
  // handler, while another connection writes: waiting while holding a read
  // could deadlock two such connections. It is run again, from nothing, after
  // the same pauses the busy handler makes, until it goes through, the busy
  // wait's bound has passed, or the calling task is cancelled.
  void execRunAgainWhileRefused(const char* sql);

  // Runs one statement with its parameters bound at 1, 2, 3 ..., handing each
  // result row to `onRow`.
  void each(std::string_view sql, std::initializer_list<Value> params, const std::function<void(const Row&)>& onRow);

  template <class Decode>
  auto query(std::string_view sql, std::initializer_list<Value> params, Decode&& decode) {
    std::vector<decltype(decode(std::declval<const Row&>()))> rows;
    each(sql, params, [&](const Row& row) { rows.push_back(decode(row)); });
    return rows;
  }

  // A statement whose rows are ignored (INSERT, UPDATE, DELETE).
  void run(std::string_view sql, std::initializer_list<Value> params) {
    each(sql, params, [](const Row&) {});
  }

  // The rows the last INSERT, UPDATE or DELETE changed.
  std::int64_t changes() const;

  // Whether the database file no longer bears the name it was opened by.
  bool fileMoved() const;

  // Whether the statement gives at least one row.
  bool exists(std::string_view sql, std::initializer_list<Value> params) {
    bool found = false;
    each(sql, params, [&](const Row&) { found = true; });
    return found;
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  struct Cached {
    sqlite3_stmt* statement = nullptr;
    bool inUse = false;
  };
  class Lease;

  sqlite3_stmt* prepare(std::string_view sql);
  [[noreturn]] void fail() const;

  sqlite3* db_ = nullptr;
  // When the statement now running began to wait for other connections (the busy handler's).
  std::chrono::steady_clock::time_point busySince_{};
  std::unique_ptr<Checkpoints> checkpoints_;
  std::unordered_map<std::string, Cached, Hash, std::equal_to<>> statements_;
};

}  // namespace VabeKit::DriveSyncStateSQL
