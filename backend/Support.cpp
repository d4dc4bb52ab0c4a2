/*
 * Holds free functions for logging, random identifiers, digests, header and text checks,
 * whole-file reads and writes, and the reading of client JSON under limits. One strict UTF-8
 * check, sequenceAt, serves both the log escaping and isValidUtf8, so the two agree on what is
 * well formed. Files are written under a marked temporary name and renamed, and the clean-up knows
 * leftovers by the same marker. JSON events pass through a counting reader on their way to the
 * library's builder, and a breach of the shape leaves as an exception. Threads share a mutex
 * around log output and an atomic switch for request logging.
 */
#include "Support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

namespace backend {

namespace {
// Held while a finished line is written and flushed, so that lines of several threads do not mix.
std::mutex logMutex;
// logLine does not consult this switch: a caller that wants it obeyed asks requestLogging()
// itself.
std::atomic<bool> requestLog{true};

// The length of the well-formed UTF-8 sequence of more than one byte at i (no overlong form, surrogate or
// value past U+10FFFF), 0 when there is none.
std::size_t sequenceAt(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    // The bounds check comes first, so a sequence cut off by the end of the text counts as
    // malformed and nothing past the end is read.
    auto continuation = [&](std::size_t k, unsigned char low, unsigned char high) {
        return k < text.size() && byte(k) >= low && byte(k) <= high;
    };
    // Read without a check: i must lie inside the text.
    const unsigned char c = byte(i);
    // 0xC0 and 0xC1 are left out because they could start nothing but overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) return continuation(i + 1, 0x80, 0xBF) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // The second byte alone has a narrowed range: below 0xA0 after 0xE0 the form is overlong,
        // above 0x9F after 0xED it is a surrogate. ED A0 80 would be U+D800 and gives 0.
        const unsigned char low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        return continuation(i + 1, low, high) && continuation(i + 2, 0x80, 0xBF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // F0 90 80 80 is U+10000, the first value that needs four bytes, and F4 8F BF BF is
        // U+10FFFF, the last there is.
        const unsigned char low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
        return continuation(i + 1, low, high) && continuation(i + 2, 0x80, 0xBF) && continuation(i + 3, 0x80, 0xBF)
                   ? 4
                   : 0;
    }
    // ASCII ends here too, so callers deal with bytes below 0x80 before they take 0 to mean
    // malformed.
    return 0;
}

// Whether a C1 control (U+0080-U+009F: 0xC2 followed by 0x80-0x9F) starts at i.
bool c1ControlAt(std::string_view text, std::size_t i) {
    // The lower bound 0x80 of the second byte is not tested, so the answer holds for well-formed
    // UTF-8; printable has already escaped malformed bytes when it asks.
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) < 0xA0;
}

// A log line carries what clients send (request paths, decoded by the server): its control characters are
// escaped so that it can neither end the line and forge the next one nor make the log a binary file; each
// byte that is not part of a UTF-8 sequence is escaped alone, and the text around it stays as it is.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char escaped[8];
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && sequenceAt(text, i) == 0)) {
            // The length stays 1, so reading resumes at the very next byte: a stray C3 before "("
            // becomes the four characters \xC3 and the parenthesis is kept.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else if (c1ControlAt(text, i)) {
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned char>(text[i + 1]));
            out += escaped;
            length = 2;
        } else {
            // sequenceAt cannot answer 0 here, as an earlier branch took that case, so the loop
            // moves on at every turn.
            length = c < 0x80 ? 1 : sequenceAt(text, i);
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}
}  // namespace

void logLine(LogLevel level, std::string_view text) {
    auto now = std::chrono::system_clock::now();
    auto seconds = std::chrono::system_clock::to_time_t(now);
    // Taken from the same instant as the seconds, so that the two halves of the stamp belong
    // together.
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    // Fills the caller's own structure, where gmtime would share one between threads; this part
    // therefore runs before the lock.
    gmtime_r(&seconds, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
    const char* name = level == LogLevel::Info ? "info" : level == LogLevel::Warning ? "warning" : "error";
    // Escaped before the lock is taken, so that a long text does not hold up other threads. A NUL
    // byte has become \x00 by now, so c_str() below does not cut the line short.
    const std::string line = printable(text);
    std::lock_guard lock(logMutex);
    std::fprintf(stderr, "%s.%03dZ zendarox-backend [%s] %s\n", stamp, static_cast<int>(millis), name, line.c_str());
    std::fflush(stderr);
}

void setRequestLogging(bool on) { requestLog = on; }
bool requestLogging() { return requestLog; }

std::string socketAddress(int fd, bool peer, int* port) {
    // Large enough for either family read below; the length goes in as the room available and
    // comes back as the size of the address.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int result = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                            : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // On failure the caller's port is left as it was; the same holds for a family other than IPv4
    // and IPv6, for which the text stays empty.
    if (result != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        // The port is held in network byte order, so it is converted before it is handed out; a
        // null pointer means the caller does not want it.
        if (port) *port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        if (port) *port = ntohs(in6->sin6_port);
    }
    return text;
}

double unixNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    // Throws rather than go on with the zeros the buffer starts with, which would make a
    // predictable identifier.
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) throw std::runtime_error("RAND_bytes failed");
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char b : buffer) {
        // The high half goes first: the byte 0xAF becomes "af", so the result is twice as long as
        // the bytes asked for.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Sets length to the 32 bytes of a SHA-256 digest, which makes 64 digits below.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(digits[digest[i] >> 4]);
        out.push_back(digits[digest[i] & 15]);
    }
    return out;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    // Differences are gathered with OR, so a bit once set stays: "ab" against "ac" leaves 1 from
    // the last byte. The loop covers the whole of a, with 0 standing in past the end of b; unequal
    // lengths are already marked in diff, so that padding cannot produce a match.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return diff == 0;
}

std::string gzip(std::string_view bytes) {
    z_stream zs{};
    // Adding 16 to the window size of 15 bits makes zlib write a gzip header and trailer instead
    // of its own.
    if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // Room for the worst case, so that a single deflate call with Z_FINISH can take all the input
    // and end the stream.
    std::string out(deflateBound(&zs, bytes.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    // The result is checked after deflateEnd, so that zlib's memory is released on the failing
    // path too.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

namespace {
// A weight in thousandths; nothing when it does not read as one.
std::optional<int> weight(std::string_view text) {
    if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
    int value = (text[0] - '0') * 1000;
    text.remove_prefix(1);
    if (text.empty()) return value;
    // The four characters include the point, so up to three decimals pass; "0." passes as well and
    // reads as 0.
    if (text[0] != '.' || text.size() > 4) return std::nullopt;
    int scale = 100;
    for (char c : text.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        // "0.25" adds 2 * 100 and then 5 * 10, giving 250.
        value += (c - '0') * scale;
        scale /= 10;
    }
    // Catches "1.001", which adds up to 1001, while "1.000" passes.
    return value <= 1000 ? std::optional<int>(value) : std::nullopt;
}
}  // namespace

std::vector<AcceptEntry> acceptEntries(std::string_view header) {
    std::vector<AcceptEntry> entries;
    while (!header.empty()) {
        const auto comma = header.find(',');
        // Without a comma the count is npos, which substr cuts to what is left, so the last entry
        // needs no case of its own.
        const std::string_view entry = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        const auto semicolon = entry.find(';');
        // Full weight until a q parameter says otherwise: " GZIP ;q=0.5" ends as "gzip" with 500.
        AcceptEntry parsed{lowercase(trim(entry.substr(0, semicolon))), 1000};
        for (std::string_view parameters = semicolon == std::string_view::npos ? "" : entry.substr(semicolon + 1);
             !parameters.empty();) {
            const auto next = parameters.find(';');
            const std::string parameter = trim(parameters.substr(0, next));
            parameters = next == std::string_view::npos ? std::string_view() : parameters.substr(next + 1);
            const auto equals = parameter.find('=');
            if (equals != std::string::npos && lowercase(trim(std::string_view(parameter).substr(0, equals))) == "q")
                parsed.weight = weight(trim(std::string_view(parameter).substr(equals + 1))).value_or(0);
        }
        // Drops empty entries, such as the middle one of "gzip,,br".
        if (!parsed.value.empty()) entries.push_back(std::move(parsed));
    }
    return entries;
}

bool acceptsGzip(std::string_view acceptEncoding) {
    // The first gzip or x-gzip entry decides, even if a later one differs; a "*" entry is not
    // taken as gzip.
    for (const auto& entry : acceptEntries(acceptEncoding))
        if (entry.value == "gzip" || entry.value == "x-gzip") return entry.weight > 0;
    return false;
}

bool hasControlCharacters(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Going byte by byte is enough: 0xC2 cannot be a continuation byte, so in valid UTF-8 this
        // does not match in the middle of a character. Tabs and line breaks count as controls.
        if (c < 0x20 || c == 0x7F || c1ControlAt(text, i)) return true;
    }
    return false;
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = sequenceAt(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

bool isDigits(std::string_view text) {
    // Empty text is no number. The length is not limited, so a caller that converts the digits
    // still has to mind overflow.
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string lowercase(std::string_view text) {
    std::string out(text);
    // Changes ASCII letters alone, whatever the locale; the bytes of longer UTF-8 sequences and
    // the length stay as they are.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::size_t countCharacters(std::string_view utf8, std::size_t most) {
    // A break iterator is costly to make and not to be shared between threads: one for each thread.
    thread_local std::unique_ptr<icu::BreakIterator> breaker = [] {
        // Runs at a thread's first call. If it throws, the variable stays uninitialised and the
        // thread's next call tries again.
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) throw std::runtime_error("no character break rules");
        return made;
    }();
    UErrorCode status = U_ZERO_ERROR;
    UText text = UTEXT_INITIALIZER;
    utext_openUTF8(&text, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    breaker->setText(&text, status);
    // Stops at one past the limit: with most 3, a text of ten characters gives 4, enough to tell
    // that it is too long.
    std::size_t count = 0;
    if (U_SUCCESS(status))
        while (count <= most && breaker->next() != icu::BreakIterator::DONE) ++count;
    // The iterator keeps a pointer to the text: it is left on an empty one.
    UText empty = UTEXT_INITIALIZER;
    // A status of its own, since ICU calls do nothing once theirs holds a failure: the iterator is
    // still reset after an error, and that error is judged after both texts are closed.
    UErrorCode ignored = U_ZERO_ERROR;
    utext_openUTF8(&empty, "", 0, &ignored);
    breaker->setText(&empty, ignored);
    utext_close(&empty);
    utext_close(&text);
    if (U_FAILURE(status)) throw std::runtime_error("cannot count the characters of a text");
    return count;
}

std::string trim(std::string_view text) {
    // Text of blanks alone ends with b equal to e and gives an empty string; line breaks are not
    // trimmed.
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    return std::string(text.substr(b, e - b));
}

std::optional<std::uint64_t> freeDiskSpace(const std::string& folder) {
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0) return std::nullopt;
    // Blocks open to unprivileged processes, in units of f_frsize; the cast comes first so that
    // the product is worked out in 64 bits.
    return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
}

bool isDiskFull(int error) { return error == ENOSPC || error == EDQUOT; }

namespace {

// Shared by the writer and the clean-up: if it changes, leftovers under the old marker are no
// longer recognised.
constexpr std::string_view kUnfinished = ".part-";

// Whether a file name is one of writeFileAtomically's unfinished writes: its marker followed by hex digits.
bool isUnfinishedWrite(std::string_view name) {
    // The last marker counts, as the final name may contain one itself. "a.json.part-0f3c"
    // matches; ".part-0f3c", with no name before it, does not.
    const std::size_t at = name.rfind(kUnfinished);
    if (at == std::string_view::npos || at == 0) return false;
    const std::string_view digits = name.substr(at + kUnfinished.size());
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

}  // namespace

void writeFileAtomically(const std::string& path, std::string_view bytes) {
    // In the same folder, so that the rename stays within one file system; the random digits keep
    // two writes of the same path apart.
    std::string temporary = path + std::string(kUnfinished) + randomHex(6);
    // Both branches throw, so nothing after a call to it runs; descriptor and temporary file must
    // be dealt with before.
    auto fail = [&](const std::string& what, int error) {
        if (isDiskFull(error)) {
            logLine(LogLevel::Error, "cannot write " + path + ": the disk is full");
            throw DiskFull();
        }
        throw std::runtime_error(what);
    };
    // O_EXCL refuses a name that already exists. The mode 0600 survives the rename, so the final
    // file is open to its owner alone.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot create " + temporary, errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        // May take fewer bytes than offered; the loop then goes on from where it stopped, and a
        // call broken off by a signal is repeated.
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Kept before close and unlink, which may set errno themselves.
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            fail("cannot write " + temporary, error);
        }
        written += static_cast<std::size_t>(n);
    }
    // The disk may turn out full only when the bytes are flushed.
    int error = 0;
    // Flushed before the rename, so that the final name does not come to stand for contents still
    // unwritten. The first error is kept, and close runs in either case to release the descriptor.
    if (::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    // After a failed flush or close the rename is not tried, and whatever stood at the path
    // remains. If error is still 0 inside, errno comes from the rename.
    if (error != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        if (error == 0) error = errno;
        ::unlink(temporary.c_str());
        fail("cannot put " + path + " in place", error);
    }
}

std::size_t removeUnfinishedWrites(const std::string& folder) {
    std::size_t removed = 0;
    std::error_code error;
    // With an error code the iterator does not throw for a folder it cannot open: the loop is
    // skipped and the answer is 0.
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        // Apart from the loop's own code, so that one file that cannot be examined or removed does
        // not end the walk.
        std::error_code ignored;
        if (it->is_regular_file(ignored) && isUnfinishedWrite(it->path().filename().string()) &&
            std::filesystem::remove(it->path(), ignored))
            ++removed;
    }
    return removed;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream buffer;
    // For an empty file this sets the buffer's fail state, yet str() still gives the empty string.
    buffer << in.rdbuf();
    return buffer.str();
}

namespace {

using json = nlohmann::json;

// The library's own builder of the value, with the depth, the values and the list at the top counted as it
// reads; not the library's parse callback, which walks the whole enclosing array or object again after every
// object it ends, so that a list of n objects costs n².
class ClientJsonReader {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;
    using Kind = JsonShape::Kind;
    using Reason = JsonOutOfShape::Reason;

    // The value is built straight into result, and the shape is kept by reference: both must
    // outlive the reader.
    ClientJsonReader(json& result, const JsonShape& shape) : dom_(result), shape_(shape) {}

    // The check runs before the builder, so a value past the limits is refused before it is
    // stored. Kind::Any marks a scalar, which fails a demand for a list or an object.
    bool null() { return starting(Kind::Any) && dom_.null(); }
    bool boolean(bool b) { return starting(Kind::Any) && dom_.boolean(b); }
    bool number_integer(number_integer_t i) { return starting(Kind::Any) && dom_.number_integer(i); }
    bool number_unsigned(number_unsigned_t u) { return starting(Kind::Any) && dom_.number_unsigned(u); }
    bool number_float(number_float_t d, const string_t& text) {
        return starting(Kind::Any) && dom_.number_float(d, text);
    }
    bool string(string_t& s) { return starting(Kind::Any) && dom_.string(s); }
    bool binary(binary_t& b) { return starting(Kind::Any) && dom_.binary(b); }
    bool start_object(std::size_t n) { return opening(Kind::Object) && dom_.start_object(n); }
    // Names of members are not counted; their values are.
    bool key(string_t& k) { return dom_.key(k); }
    bool end_object() {
        // Undoes the step made in opening, so that the next value is judged at the enclosing
        // level.
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return opening(Kind::List) && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        return dom_.parse_error(position, token, error);  // throws it
    }

private:
    // A value of the kind starts (Any: neither a list nor an object): it is counted, and where the shape
    // names its kind, checked.
    bool starting(Kind kind) {
        // Nested values count too: [1,[2,3]] makes five. With a limit of 4 the 3 is refused, and
        // element 1, the inner list, is reported.
        if (++values_ > shape_.maxValues) throw JsonOutOfShape(Reason::TooManyValues, element());
        if (depth_ == 0) {
            if (shape_.top != Kind::Any && kind != shape_.top) throw JsonOutOfShape(Reason::WrongTop, 0);
            // Remembered because at depth 1 the elements of a list must be told from the members
            // of an object, to which the element rules do not apply.
            topIsList_ = kind == Kind::List;
        } else if (depth_ == 1 && topIsList_) {
            // Counted before the test, so the index is one less: with a limit of 2 the third
            // element is refused as element 2.
            if (++topElements_ > shape_.maxElements)
                throw JsonOutOfShape(Reason::TooManyElements, topElements_ - 1);
            if (shape_.elements != Kind::Any && kind != shape_.elements)
                throw JsonOutOfShape(Reason::WrongElement, topElements_ - 1);
        }
        return true;
    }
    bool opening(Kind kind) {
        // At a depth of 256 the next opening is refused, so 256 levels pass. The exception is of
        // the type malformed text gives, so callers can handle both alike.
        if (depth_ >= kMaxJsonNesting)
            throw json::parse_error::create(101, 0, "arrays and objects nested too deeply", nullptr);
        // Judged before the depth grows, as a list belongs to the level around it: in [[1]] the
        // inner list is checked as an element at depth 1.
        starting(kind);
        ++depth_;
        return true;
    }
    // The element of the list at the top being read.
    std::size_t element() const { return topElements_ > 0 ? topElements_ - 1 : 0; }

    // Belongs to the library's detail namespace, so its interface may change with a library
    // upgrade.
    nlohmann::detail::json_sax_dom_parser<json> dom_;
    const JsonShape& shape_;
    int depth_ = 0;
    std::size_t values_ = 0;
    bool topIsList_ = false;
    std::size_t topElements_ = 0;
};

}  // namespace

nlohmann::json parseClientJson(std::string_view text, const JsonShape& shape) {
    json result;
    ClientJsonReader reader(result, shape);
    // Every fault throws from the reader; a reading that stops without one would be a fault of the reader.
    if (!json::sax_parse(text.begin(), text.end(), &reader)) throw std::logic_error("the JSON reading stopped");
    return result;
}

}  // namespace backend
