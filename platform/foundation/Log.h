#pragma once
// The leveled logging facility (error, info, verbose; each entry with file, function and line) on spdlog,
// with console, system-log and rolling-file sinks, NSLog for plain system-log lines, and a capture sink
// that tests read.
#include <fmt/core.h>

#include <string>
#include <string_view>
#include <vector>

enum class LogLevel { Error = 0, Info = 1, Verbose = 2 };

namespace Log {

struct Configuration {
    bool console = true;
    bool systemLog = true;
    std::string fileFolder;  // rolling files here when not empty
    std::string fileName = "zendarox";
    std::size_t maxFileSize = 1024 * 1024;
    std::size_t maxFiles = 5;
    LogLevel level = LogLevel::Verbose;
};

// Replaces the sinks. Before this, entries go to the console (and to the capture sink when enabled).
void configure(const Configuration& configuration);
void setLevel(LogLevel level);
LogLevel level();
bool enabled(LogLevel level);
void write(LogLevel level, const char* file, const char* function, int line, std::string_view message);
// A plain line to the system log (and the console).
void plain(std::string_view message);
void flush();

// Capture for tests: every entry's level, location and text as one line "<L> <file>:<line> <function>: text".
struct Entry {
    LogLevel level;
    std::string file;
    std::string function;
    int line;
    std::string message;
};
void setCaptureEnabled(bool enabled);
std::vector<Entry> captured();
void clearCaptured();
// True when some captured entry contains the text.
bool capturedContains(std::string_view text);

}  // namespace Log

#define ZD_LOG_AT(lvl, ...)                                                                      \
    do {                                                                                         \
        if (::Log::enabled(lvl)) ::Log::write(lvl, __FILE__, __func__, __LINE__, ::fmt::format(__VA_ARGS__)); \
    } while (0)
#define ZDLogError(...) ZD_LOG_AT(LogLevel::Error, __VA_ARGS__)
#define ZDLogInfo(...) ZD_LOG_AT(LogLevel::Info, __VA_ARGS__)
#define ZDLogVerbose(...) ZD_LOG_AT(LogLevel::Verbose, __VA_ARGS__)

// Plain system-log line.
template <class... Args>
void NSLog(fmt::format_string<Args...> format, Args&&... args) {
    Log::plain(fmt::format(format, std::forward<Args>(args)...));
}
