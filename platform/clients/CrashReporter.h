#pragma once
// The crash reporter, started at launch with its reporting kits. The stand-in installs no handler and keeps
// the kits it was started with.
#include <mutex>
#include <string>
#include <vector>

class CrashReporter {
public:
    static CrashReporter& sharedReporter();

    void startWithKits(const std::vector<std::string>& kits);
    bool started() const;
    std::vector<std::string> kits() const;

private:
    CrashReporter() = default;
    mutable std::mutex mutex_;
    bool started_ = false;
    std::vector<std::string> kits_;
};
