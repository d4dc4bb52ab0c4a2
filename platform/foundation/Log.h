#pragma once
// The leveled logging facility (error, info, verbose; each entry with file, function and line) on spdlog,
// with console, system-log and rolling-file sinks, NSLog for plain system-log lines, and a capture sink
// that tests read.
#include <fmt/core.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

// A text value as a log line shows it. Values come from outside (the back end, files, devices), so control
// characters are escaped: a value can neither end the line and forge the next one, nor make the log a binary
// file. Tab, line feed and carriage return become \t, \n and \r; other C0 controls and DEL \xNN; C1
// controls \u00NN; bytes that are not UTF-8 \xNN. Everything else stays as it is.
// Inline: the modules that define their own write() (see the Bluetooth module) format lines too.
inline std::string escapedText(std::string_view text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    auto continuation = [&](std::size_t i, unsigned char low, unsigned char high) {
        return i < text.size() && byte(i) >= low && byte(i) <= high;
    };
    // The length of the well-formed UTF-8 sequence of more than one byte at i, 0 when there is none.
    auto sequence = [&](std::size_t i) -> std::size_t {
        const unsigned char c = byte(i);
        if (c >= 0xC2 && c <= 0xDF) return continuation(i + 1, 0x80, 0xBF) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF) {
            const unsigned char low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
            return continuation(i + 1, low, high) && continuation(i + 2, 0x80, 0xBF) ? 3 : 0;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            const unsigned char low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
            return continuation(i + 1, low, high) && continuation(i + 2, 0x80, 0xBF) && continuation(i + 3, 0x80, 0xBF)
                       ? 4
                       : 0;
        }
        return 0;
    };
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = byte(i);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
        } else if (c == '\t' || c == '\n' || c == '\r') {
            out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
            ++i;
        } else if (const std::size_t length = c >= 0x80 ? sequence(i) : 0; length == 0) {
            out += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
            ++i;
        } else if (c == 0xC2 && byte(i + 1) < 0xA0) {
            const unsigned char code = byte(i + 1);
            out += {'\\', 'u', '0', '0', kHex[code >> 4], kHex[code & 0xF]};
            i += 2;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

// A value as it enters a log line: text escaped (see escapedText), anything else as fmt formats it.
template <class T>
decltype(auto) lineValue(const T& value) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>)
        return escapedText(std::string_view(value));
    else
        return (value);
}
template <class T>
using LineValue = decltype(lineValue(std::declval<const std::remove_cvref_t<T>&>()));

// The text of a log line: the format's own text as written, its values through lineValue. Checked at compile
// time like fmt::format.
template <class... Args>
std::string format(fmt::format_string<LineValue<Args>...> format, Args&&... args) {
    return fmt::vformat(format, fmt::make_format_args(lineValue(args)...));
}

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
        if (::Log::enabled(lvl)) ::Log::write(lvl, __FILE__, __func__, __LINE__, ::Log::format(__VA_ARGS__)); \
    } while (0)
#define ZDLogError(...) ZD_LOG_AT(LogLevel::Error, __VA_ARGS__)
#define ZDLogInfo(...) ZD_LOG_AT(LogLevel::Info, __VA_ARGS__)
#define ZDLogVerbose(...) ZD_LOG_AT(LogLevel::Verbose, __VA_ARGS__)

// Plain system-log line.
template <class... Args>
void NSLog(fmt::format_string<Log::LineValue<Args>...> format, Args&&... args) {
    Log::plain(Log::format(format, std::forward<Args>(args)...));
}
