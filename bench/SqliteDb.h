// SPDX-License-Identifier: MIT
// A small owner of a SQLite connection and its prepared statements for the benchmarks: every
// return code is checked and a failure becomes std::runtime_error with SQLite's own words.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace bench {

class SqliteStatement
{
public:
    SqliteStatement() = default;
    SqliteStatement(sqlite3 *db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement &&other) noexcept;
    SqliteStatement &operator=(SqliteStatement &&other) noexcept;
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    // Binds text (copied by SQLite) or an integer to parameter index (1-based).
    void bind(int index, std::string_view text);
    void bind(int index, int64_t value);
    // One step: true when a row is ready, false when the statement is done. Throws on error.
    bool step();
    // Ready to run again with the same bindings.
    void reset();
    // A column of the current row as text (empty for NULL).
    std::string_view text(int column) const;
    int64_t integer(int column) const;

private:
    [[noreturn]] void fail(const char *what) const;

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
};

class SqliteDb
{
public:
    // Opens (create: creates) the database file at path for reading and writing.
    explicit SqliteDb(const std::filesystem::path &path, bool create = false);
    ~SqliteDb();
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;

    // Runs one or more statements that return no rows.
    void exec(const char *sql);
    SqliteStatement prepare(std::string_view sql) { return SqliteStatement(m_db, sql); }
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int64_t changes() const { return sqlite3_changes64(m_db); }
    // The single integer a query such as SELECT count(*) gives.
    int64_t scalar(std::string_view sql);
    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
};

} // namespace bench
