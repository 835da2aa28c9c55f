/*
 * Stores exam results in one SQLite connection behind a mutex. open creates the results table and
 * seeds it. addResult inserts a row as unsent, markAllUploaded moves every other row to uploaded,
 * and unsentCounts counts the failed and unsent rows. The public methods take the mutex, and the
 * private helpers run while it is held.
 */
#include "examstore.h"

#include <sqlite3.h>

namespace {

// The CHECK limits state to the three values the other methods use, and submitted defaults to the
// local time of insertion.
const char* const schema =
    "CREATE TABLE IF NOT EXISTS results ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " student TEXT NOT NULL,"
    " answers TEXT NOT NULL,"
    " state TEXT NOT NULL CHECK (state IN ('unsent', 'failed', 'uploaded')),"
    " submitted TEXT NOT NULL DEFAULT (datetime('now', 'localtime')));";

// A fresh database holds one failed upload, so the settings screen and the close guard have
// something to show on a first run.
const char* const seed =
    "INSERT INTO results (student, answers, state)"
    " SELECT '示例考生', '{\"1\":\"B\"}', 'failed'"
    " WHERE NOT EXISTS (SELECT 1 FROM results);";

} // namespace

ExamStore::~ExamStore()
{
    sqlite3_close(db);
}

std::string ExamStore::open(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex);
    // SQLite can hand back a connection even when opening fails, so it is closed and cleared here;
    // a null handle means it could not be allocated.
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        const std::string reason = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        db = nullptr;
        return "无法打开数据库 " + path + ": " + reason;
    }
    // Waits up to 5 s for a lock held by another connection instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    // The seed inserts only into an empty table, so reopening an existing database adds no row.
    if (!execute(schema) || !execute(seed)) return std::string("无法初始化数据库: ") + sqlite3_errmsg(db);
    return {};
}

long long ExamStore::addResult(const std::string& student, const std::string& answers)
{
    std::lock_guard<std::mutex> lock(mutex);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO results (student, answers, state) VALUES (?, ?, 'unsent');", -1,
                           &statement, nullptr) != SQLITE_OK)
        return -1;
    // SQLITE_TRANSIENT makes SQLite copy each text, with its length given explicitly.
    sqlite3_bind_text(statement, 1, student.c_str(), static_cast<int>(student.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, answers.c_str(), static_cast<int>(answers.size()), SQLITE_TRANSIENT);
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_finalize(statement);
    // The row id is read while the lock is still held, so it belongs to this insert.
    return done ? sqlite3_last_insert_rowid(db) : -1;
}

bool ExamStore::markAllUploaded()
{
    std::lock_guard<std::mutex> lock(mutex);
    // This also succeeds when no row needed changing.
    return execute("UPDATE results SET state = 'uploaded' WHERE state <> 'uploaded';");
}

UnsentCounts ExamStore::unsentCounts()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Each count can be -1 on its own.
    return UnsentCounts{countWithState("failed"), countWithState("unsent")};
}

bool ExamStore::execute(const char* sql)
{
    return db && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

int ExamStore::countWithState(const char* state)
{
    sqlite3_stmt* statement = nullptr;
    if (!db || sqlite3_prepare_v2(db, "SELECT count(*) FROM results WHERE state = ?;", -1, &statement, nullptr) != SQLITE_OK)
        return -1;
    // SQLITE_STATIC requires the text to outlive the statement; the callers pass literals.
    sqlite3_bind_text(statement, 1, state, -1, SQLITE_STATIC);
    const int count = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    return count;
}
