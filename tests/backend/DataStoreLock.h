#pragma once
// The back end's data store, locked for writing by the test: a call of the server that writes waits for it
// (up to the store's busy time-out, 5 s) on its worker, and the calls after it wait for that one, each on
// its worker. So a test keeps workers busy for as long as it holds the lock, within those 5 s.
#include <sqlite3.h>

#include <string>

namespace zdtest {

class DataStoreLock {
public:
    explicit DataStoreLock(const std::string& dataDir) {
        if (sqlite3_open_v2((dataDir + "/backend.sqlite").c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) ==
            SQLITE_OK)
            locked_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    DataStoreLock(const DataStoreLock&) = delete;
    DataStoreLock& operator=(const DataStoreLock&) = delete;
    ~DataStoreLock() {
        release();
        sqlite3_close(db_);
    }

    bool locked() const { return locked_; }
    void release() {
        if (locked_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        locked_ = false;
    }

private:
    sqlite3* db_ = nullptr;
    bool locked_ = false;
};

}  // namespace zdtest
