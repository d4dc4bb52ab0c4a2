#pragma once
// Under the address sanitizer the allocator keeps freed memory aside for a while (its quarantine), which
// hides what the server holds behind what it freed a moment ago: the server started meanwhile gives freed
// memory back to its allocator at once.
#include <cstdlib>
#include <string>

namespace zdtest {

class NoQuarantine {
protected:
    NoQuarantine() {
        const char* options = std::getenv("ASAN_OPTIONS");
        if (options) saved_ = options;
        ::setenv("ASAN_OPTIONS", ((options ? saved_ + ":" : std::string()) + "quarantine_size_mb=0").c_str(), 1);
    }
    // Once the server has started.
    void restore() {
        if (saved_.empty())
            ::unsetenv("ASAN_OPTIONS");
        else
            ::setenv("ASAN_OPTIONS", saved_.c_str(), 1);
    }

private:
    std::string saved_;
};

}  // namespace zdtest
