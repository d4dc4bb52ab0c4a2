#pragma once
// Small helpers of the back end: request errors, logging, random identifiers, digests, gzip and text checks.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace backend {

// A request that ends with an error status; the message goes into the JSON error body.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, const std::string& message,
              std::vector<std::pair<std::string, std::string>> headers = {})
        : std::runtime_error(message), status_(status), headers_(std::move(headers)) {}
    int status() const { return status_; }
    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
    // A list of texts its JSON error body carries besides the status and message, under the member `name`.
    HttpError& withList(std::string name, std::vector<std::string> texts) {
        listName_ = std::move(name);
        list_ = std::move(texts);
        return *this;
    }
    const std::string& listName() const { return listName_; }
    const std::vector<std::string>& list() const { return list_; }

private:
    int status_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string listName_;
    std::vector<std::string> list_;
};

// A write that failed for want of room on the data disk: the call is answered 503, to be tried again later.
class DiskFull : public HttpError {
public:
    DiskFull() : HttpError(503, "the server's disk is full: try again later") {}
};

inline HttpError badRequest(const std::string& message) { return HttpError(400, message); }
inline HttpError unprocessable(const std::string& message) { return HttpError(422, message); }
inline HttpError notFound(const std::string& message) { return HttpError(404, message); }

// Log lines go to standard error with a UTC time stamp; standard output carries only the start-up lines.
enum class LogLevel { Info, Warning, Error };
void logLine(LogLevel level, std::string_view text);
void setRequestLogging(bool on);
bool requestLogging();

// The address of a socket's peer ("127.0.0.1") or its own, "" when unknown; port: its port.
std::string socketAddress(int fd, bool peer, int* port = nullptr);

// Seconds since 1970 with a fraction.
double unixNow();

// Lower-case hexadecimal of n random bytes from the system's generator.
std::string randomHex(std::size_t bytes);
std::string sha256Hex(std::string_view bytes);
// Compares without an early exit, so that the time taken does not tell how much matched.
bool constantTimeEquals(std::string_view a, std::string_view b);

std::string gzip(std::string_view bytes);
// Whether an Accept-Encoding value accepts gzip (a "gzip" token without q=0).
bool acceptsGzip(std::string_view acceptEncoding);

// The entries of an Accept-style header ("gzip;q=0.5, br"), in order: each lower-cased and trimmed, with its
// weight ("q", 0 to 1 with up to three decimals) in thousandths; 1000 without one, 0 when it does not read.
struct AcceptEntry {
    std::string value;
    int weight;
};
std::vector<AcceptEntry> acceptEntries(std::string_view header);

bool isValidUtf8(std::string_view text);
// Whether UTF-8 text holds a control character: C0 (U+0000–U+001F), DEL or C1 (U+0080–U+009F).
bool hasControlCharacters(std::string_view text);
bool isDigits(std::string_view text);
std::string lowercase(std::string_view text);
std::string trim(std::string_view text);

// Arrays and objects nested deeper than this in a client's JSON are refused: writing, copying or comparing
// such a value recurses once per level.
inline constexpr int kMaxJsonNesting = 256;
inline constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

// What a client's JSON may be, checked as it is read, so that the reading stops where the value leaves it: a
// value costs many times its text in memory, and a field is bounded by what it can hold, not by its length.
struct JsonShape {
    enum class Kind { Any, List, Object };
    std::size_t maxValues = kUnlimited;    // every value started, at any depth, the top one included
    Kind top = Kind::Any;                  // what the top value must be
    Kind elements = Kind::Any;             // what each element of a list at the top must be
    std::size_t maxElements = kUnlimited;  // of a list at the top
};
// Thrown by parseClientJson where the value leaves its shape.
class JsonOutOfShape : public std::length_error {
public:
    enum class Reason { TooManyValues, WrongTop, WrongElement, TooManyElements };
    // element: of the list at the top, where it was found (from 0).
    JsonOutOfShape(Reason reason, std::size_t element)
        : std::length_error("the JSON value leaves its shape"), reason_(reason), element_(element) {}
    Reason reason() const { return reason_; }
    std::size_t element() const { return element_; }

private:
    Reason reason_;
    std::size_t element_;
};
// JSON text from a client, in time linear in its length whatever its shape; throws nlohmann::json::parse_error
// for text that is not JSON or is nested deeper than kMaxJsonNesting, and JsonOutOfShape as soon as a value
// starts that leaves the shape.
nlohmann::json parseClientJson(std::string_view text, const JsonShape& shape = {});

// A client's JSON read ahead of its use (before the data lock is taken): the value, or the refusal, answered
// where the handling asks for the value.
struct PendingJson {
    std::shared_ptr<const nlohmann::json> value;  // null: nothing was sent
    std::optional<HttpError> refusal;

    // The value (null when nothing was sent); throws the refusal.
    const nlohmann::json* get() const {
        if (refusal) throw *refusal;
        return value.get();
    }
};

// The free space of a folder's disk for this process; none when it cannot be read.
std::optional<std::uint64_t> freeDiskSpace(const std::string& folder);

// Whether a failed write's errno says the disk (or the user's share of it) is full.
bool isDiskFull(int error);

// Writes a file next to its final name (the name and ".part-" with hex digits) and renames it into place.
// Throws DiskFull when the disk is full.
void writeFileAtomically(const std::string& path, std::string_view bytes);
// Removes the files of a folder that writeFileAtomically left unfinished when the process ended between its
// write and its rename; answers how many. Only for a folder no write is under way in (at start).
std::size_t removeUnfinishedWrites(const std::string& folder);
std::string readFile(const std::string& path);

// The characters of UTF-8 text as a person counts them (extended grapheme clusters: a letter with its accents,
// an emoji sequence, CR LF count one each), counted no further than past `most`: work bounded by that.
std::size_t countCharacters(std::string_view utf8, std::size_t most = kUnlimited);

}  // namespace backend
