#pragma once
// The functions of an outside library that the program calls through a table, opened at the first use rather
// than at the program's start. The first call opens the first of the library's names that opens and binds the
// table (other threads wait for it); when that fails the reason is logged once and every call answers nullptr,
// which the caller handles as it handles a missing device.
#include <atomic>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Log.h"
#include "foundation/SharedLibrary.h"

template <class Table>
class LibraryTable {
public:
    // Binds every function of the table from the open library (and may start the library); false with the
    // reason in *error.
    using Binder = bool (*)(const SharedLibrary& library, Table& table, std::string* error);

    // `what` names the library and what its absence means, for the log line.
    LibraryTable(std::string what, std::vector<std::string> names, Binder bind)
        : what_(std::move(what)), usualNames_(std::move(names)), names_(usualNames_), bind_(bind) {}

    const Table* get() {
        if (const Table* table = loaded_.load(std::memory_order_acquire)) return table;
        std::lock_guard lock(mutex_);
        if (!tried_) {
            tried_ = true;
            loaded_.store(open(), std::memory_order_release);
        }
        return loaded_.load(std::memory_order_acquire);
    }

    // For tests: the names the next open tries (the usual ones when empty), forgetting what was opened so far.
    // Tables handed out before stay valid. Only while nothing uses the library.
    void reopenForTesting(std::initializer_list<const char*> names) {
        std::lock_guard lock(mutex_);
        names_ = names.size() ? std::vector<std::string>(names.begin(), names.end()) : usualNames_;
        tried_ = false;
        loaded_.store(nullptr, std::memory_order_release);
    }

private:
    const Table* open() {
        std::string reasons;
        for (const auto& name : names_) {
            std::string reason;
            auto library = SharedLibrary::open({name.c_str()}, &reason);
            if (library) {
                auto table = std::make_unique<Table>();
                if (bind_(*library, *table, &reason)) {
                    libraries_.push_back(std::move(library));  // kept to the end: what it made may be in use
                    return table.release();
                }
            }
            if (!reasons.empty()) reasons += "; ";
            reasons += reason;
        }
        ZDLogError("{} ({})", what_, reasons);
        return nullptr;
    }

    const std::string what_;
    const std::vector<std::string> usualNames_;
    std::vector<std::string> names_;
    const Binder bind_;
    std::mutex mutex_;
    std::atomic<const Table*> loaded_{nullptr};
    bool tried_ = false;
    std::vector<std::shared_ptr<SharedLibrary>> libraries_;
};

// Binds each function named in a list X(name) into the table member of the same name: in a Binder,
// `return ZD_BIND_FUNCTIONS(LIST, library, table, error);`.
#define ZD_BIND_ONE_FUNCTION(fn) \
    (ok = ok && (library_.bind(table_.fn, #fn) || (*error_ = library_.name() + " has no " #fn, false)));
#define ZD_BIND_FUNCTIONS(LIST, library, table, error)                                                   \
    [&](const SharedLibrary& library_, auto& table_, std::string* error_) {                              \
        bool ok = true;                                                                                  \
        LIST(ZD_BIND_ONE_FUNCTION)                                                                       \
        return ok;                                                                                       \
    }(library, table, error)
