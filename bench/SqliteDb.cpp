// SPDX-License-Identifier: MIT
#include "SqliteDb.h"

#include <stdexcept>
#include <utility>

namespace bench {

// Wraps SQLite connections and prepared statements so that destructors release them and error
// codes become std::runtime_error with SQLite's message. A statement is prepared on an open
// connection, has its parameters bound and is then stepped; columns are read after a step that
// returned true, and reset readies it for another run.
SqliteStatement::SqliteStatement(sqlite3 *db, std::string_view sql) : m_db(db)
{
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr) !=
        SQLITE_OK)
        fail("prepare");
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

// Leaves the source null, so its destructor finalizes nothing and the statement keeps one owner.
SqliteStatement::SqliteStatement(SqliteStatement &&other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_stmt(std::exchange(other.m_stmt, nullptr))
{
}

SqliteStatement &SqliteStatement::operator=(SqliteStatement &&other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_db = std::exchange(other.m_db, nullptr);
        m_stmt = std::exchange(other.m_stmt, nullptr);
    }
    return *this;
}

void SqliteStatement::fail(const char *what) const
{
    throw std::runtime_error(std::string("SQLite ") + what + ": " + sqlite3_errmsg(m_db));
}

void SqliteStatement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go after the call.
    if (sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        fail("bind");
}

void SqliteStatement::bind(int index, int64_t value)
{
    if (sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK)
        fail("bind");
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail("step");
}

void SqliteStatement::reset()
{
    // The error of a failed step is reported by that step; reset repeats it, so it is ignored.
    sqlite3_reset(m_stmt);
}

std::string_view SqliteStatement::text(int column) const
{
    // Fetched before the length, so that the byte count is of the UTF-8 text. The view ends with
    // the next step or reset.
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    if (!bytes)
        return {};
    return {bytes, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column))};
}

int64_t SqliteStatement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

SqliteDb::SqliteDb(const std::filesystem::path &path, bool create)
{
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle, so the message is copied before closing it.
        const std::string words = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        throw std::runtime_error("SQLite open " + path.string() + ": " + words);
    }
}

SqliteDb::~SqliteDb()
{
    // Unlike sqlite3_close, this defers the close while statements are unfinalized.
    sqlite3_close_v2(m_db);
}

void SqliteDb::exec(const char *sql)
{
    char *words = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &words) != SQLITE_OK) {
        // Copied first, because the next line frees SQLite's buffer.
        const std::string message =
            std::string("SQLite exec: ") + (words ? words : sqlite3_errmsg(m_db));
        sqlite3_free(words);
        throw std::runtime_error(message);
    }
}

// Reads the first column of the first row and ignores further rows.
int64_t SqliteDb::scalar(std::string_view sql)
{
    SqliteStatement statement = prepare(sql);
    if (!statement.step())
        throw std::runtime_error("SQLite: no row from " + std::string(sql));
    return statement.integer(0);
}

} // namespace bench
