/*
 * Sends log entries to two spdlog loggers, one for leveled entries with their location and one for
 * plain lines, and can keep a copy in memory for tests. configure() builds new loggers and swaps
 * them in under the state's mutex. Writers copy the shared pointer under that mutex and log after
 * releasing it, so a swap cannot destroy a logger that is in use. The level and the capture flag
 * are atomics read without a lock, and the captured entries have a mutex of their own.
 */
#include "foundation/Log.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/syslog_sink.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

struct LogState {
    std::mutex mutex;
    std::shared_ptr<spdlog::logger> logger;  // leveled entries
    std::shared_ptr<spdlog::logger> plain;   // NSLog lines
    std::atomic<int> level{static_cast<int>(LogLevel::Verbose)};
    std::atomic<bool> capture{false};
    std::mutex captureMutex;
    std::vector<Log::Entry> entries;
};

LogState& logState() {
    // Allocated once and not freed, so destructors of static objects can still reach it at exit.
    static LogState* s = [] {
        auto* st = new LogState;
        auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        st->logger = std::make_shared<spdlog::logger>("zendarox", console);
        st->plain = std::make_shared<spdlog::logger>("system", console);
        // spdlog's own filter is opened fully, because write() already decides by the level kept
        // in this state.
        st->logger->set_level(spdlog::level::trace);
        st->plain->set_level(spdlog::level::trace);
        return st;
    }();
    return *s;
}

spdlog::level::level_enum toSpd(LogLevel l) {
    switch (l) {
        case LogLevel::Error: return spdlog::level::err;
        case LogLevel::Info: return spdlog::level::info;
        case LogLevel::Verbose: return spdlog::level::debug;
    }
    // Reached only by a value outside the enum, such as one cast from an integer.
    return spdlog::level::info;
}

// Keeps what follows the last slash: "src/foundation/Log.cpp" gives "Log.cpp", and a path without
// a slash comes back whole.
const char* baseName(const char* path) {
    const char* b = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/') b = p + 1;
    return b;
}

// Log files hold what the application did: readable by the user only, like every file it writes. The file is
// made 0600 before the sink opens it (also after each roll-over), and one left by an older run is narrowed.
spdlog::file_event_handlers privateFileHandlers() {
    spdlog::file_event_handlers handlers;
    handlers.before_open = [](const spdlog::filename_t& name) {
        // The mode counts only when this call creates the file. A failure is passed over here,
        // since the sink opens the file itself next and reports its own error.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    };
    handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) { ::fchmod(::fileno(file), 0600); };
    return handlers;
}

}  // namespace

namespace Log {

void configure(const Configuration& c) {
    auto& s = logState();
    std::vector<spdlog::sink_ptr> sinks;
    std::vector<spdlog::sink_ptr> plainSinks;
    if (c.console) {
        auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        sinks.push_back(console);
        plainSinks.push_back(console);
    }
    if (c.systemLog) {
        // With formatting off, syslog receives the bare message without the pattern's time and
        // level.
        auto sys = std::make_shared<spdlog::sinks::syslog_sink_mt>("zendarox", 0, LOG_USER, false);
        sinks.push_back(sys);
        plainSinks.push_back(sys);
    }
    if (!c.fileFolder.empty()) {
        try {
            // Only the leveled logger gets the file, so plain lines do not appear in it. The false
            // means no roll-over at opening: a new run appends to the existing file.
            sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
                c.fileFolder + "/" + c.fileName + ".log", c.maxFileSize, c.maxFiles, false, privateFileHandlers()));
        } catch (const spdlog::spdlog_ex&) {
            // no file sink when the folder cannot be written; console and system log go on
        }
    }
    auto logger = std::make_shared<spdlog::logger>("zendarox", sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::trace);
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%^%l%$] %v");
    auto plain = std::make_shared<spdlog::logger>("system", plainSinks.begin(), plainSinks.end());
    plain->set_level(spdlog::level::trace);
    plain->set_pattern("%Y-%m-%d %H:%M:%S.%e %v");
    // Taken only after the loggers are built, so writers wait for the swap and not for files being
    // opened.
    std::lock_guard lock(s.mutex);
    s.logger = logger;
    s.plain = plain;
    s.level = static_cast<int>(c.level);
}

void setLevel(LogLevel l) { logState().level = static_cast<int>(l); }
LogLevel level() { return static_cast<LogLevel>(logState().level.load()); }
// A smaller number is more severe: at level Info, Error (0) and Info (1) pass and Verbose (2) does
// not. Capture lets all of them through, so that the macros still format the entries tests look
// for.
bool enabled(LogLevel l) { return static_cast<int>(l) <= logState().level.load() || logState().capture.load(); }

void write(LogLevel l, const char* file, const char* function, int line, std::string_view message) {
    auto& s = logState();
    // Comes before the level check, so with the level at Error a Verbose entry is captured but
    // does not reach the sinks.
    if (s.capture.load()) {
        std::lock_guard lock(s.captureMutex);
        s.entries.push_back(Entry{l, baseName(file), function, line, std::string(message)});
    }
    if (static_cast<int>(l) > s.level.load()) return;
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard lock(s.mutex);
        logger = s.logger;
    }
    // The message is an argument and not the format, so braces inside it are printed as they
    // stand.
    logger->log(toSpd(l), "{}:{} {}: {}", baseName(file), line, function, message);
}

void plain(std::string_view message) {
    auto& s = logState();
    if (s.capture.load()) {
        std::lock_guard lock(s.captureMutex);
        s.entries.push_back(Entry{LogLevel::Info, "", "", 0, std::string(message)});
    }
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard lock(s.mutex);
        logger = s.plain;
    }
    logger->info("{}", message);
}

void flush() {
    auto& s = logState();
    // Held during the flush itself, so configure() and writers fetching a logger wait until it is
    // done.
    std::lock_guard lock(s.mutex);
    s.logger->flush();
    s.plain->flush();
}

// Turning capture off keeps the entries already taken; clearCaptured() drops them.
void setCaptureEnabled(bool e) { logState().capture = e; }

// Returns a copy, so the caller can walk through it while other threads go on logging.
std::vector<Entry> captured() {
    auto& s = logState();
    std::lock_guard lock(s.captureMutex);
    return s.entries;
}

void clearCaptured() {
    auto& s = logState();
    std::lock_guard lock(s.captureMutex);
    s.entries.clear();
}

// Searches the message text only, not the file or function. An empty text matches once there is
// any entry.
bool capturedContains(std::string_view text) {
    auto& s = logState();
    std::lock_guard lock(s.captureMutex);
    for (auto& e : s.entries)
        if (e.message.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace Log
