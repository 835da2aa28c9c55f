#pragma once

#include <mutex>
#include <string>

struct sqlite3;

struct UnsentCounts {
    int failed = 0;     // uploads that were tried and failed
    int unsent = 0;     // results never uploaded
};

// The exam results in exam.db. One connection, serialised: the HTTP handlers run on a pool.
class ExamStore
{
public:
    ExamStore() = default;
    ~ExamStore();
    ExamStore(const ExamStore&) = delete;
    ExamStore& operator=(const ExamStore&) = delete;

    // Opens (and on first use creates and seeds) the database; returns an error text or "".
    std::string open(const std::string& path);

    // Stores one submitted answer sheet as unsent; returns its id, or -1 on failure.
    long long addResult(const std::string& student, const std::string& answers);
    // There is no upstream here: uploading marks every outstanding result as uploaded.
    bool markAllUploaded();
    // Counts on failure read as -1, the mark of a count that was not obtained.
    UnsentCounts unsentCounts();

private:
    bool execute(const char* sql);
    int countWithState(const char* state);

    std::mutex mutex;
    sqlite3* db = nullptr;
};
