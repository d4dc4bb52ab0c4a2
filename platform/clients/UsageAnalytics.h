#pragma once
// The usage-analytics client: switches for its own crash reporting and background sessions, then a session
// started with the application's token. The stand-in sends nothing and keeps what it was told.
#include <mutex>
#include <optional>
#include <string>

class UsageAnalytics {
public:
    static UsageAnalytics& sharedClient();

    void setCrashReportingEnabled(bool enabled);
    void setBackgroundSessionEnabled(bool enabled);
    void startSession(const std::string& token);

    struct State {
        bool crashReportingEnabled = true;
        bool backgroundSessionEnabled = true;
        std::optional<std::string> sessionToken;  // set once a session started
    };
    State state() const;

private:
    UsageAnalytics() = default;
    mutable std::mutex mutex_;
    State state_;
};
