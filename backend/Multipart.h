#pragma once
// A multipart/form-data body read as it comes, in time about its size: the delimiters are found by a search
// that looks at each byte a bounded number of times, and the part headers are read without patterns. (The
// HTTP layer's own reader matches each part header line against a backtracking regular expression, whose
// cost grows with the square of the line: a body of long header lines kept a worker busy for minutes.)
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
struct Request;
}

namespace backend {

struct FormPart {
    std::string name;
    std::string filename;
    std::string contentType;
    std::string content;
};

// A part header line may hold this much.
inline constexpr std::size_t kMaxPartHeaderLine = 8192;

// The HTTP layer reads any body whose type is multipart/form-data with its own reader. Called on every request
// before it is routed: such a type (in any case) is moved to a header of this server's own (one a client sent
// is dropped), so that the body reaches the route as it came.
void setMultipartTypeAside(httplib::Request& request);
// The multipart/form-data type of a request set aside, "" for another request.
std::string multipartType(const httplib::Request& request);
// The boundary of a multipart/form-data type, its parameters read as MIME writes them (names in any case,
// values a token or a quoted string); "" when it names none, or more than one, or they do not read.
std::string multipartBoundary(std::string_view type);

class MultipartReader {
public:
    enum class Fault { None, Malformed, TooManyParts, TooLarge };

    // maxParts: parts that may come; maxContent: the bytes of all their contents together; expected: the
    // body's length when it is known, so that a file part's room is taken once rather than grown.
    MultipartReader(std::string boundary, std::size_t maxParts, std::size_t maxContent, std::size_t expected = 0);

    // The body's next bytes; false once a fault is found (nothing more is read).
    bool feed(const char* data, std::size_t length);
    // Whether the body ended with its closing delimiter and nothing was wrong.
    bool complete() const { return fault_ == Fault::None && state_ == State::Done; }
    Fault fault() const { return fault_; }
    std::vector<FormPart>& parts() { return parts_; }

private:
    enum class State { Preamble, Headers, Content, AfterDelimiter, Done };

    bool fail(Fault fault);
    // Each step reads what it can from pending_ at at_; false when it needs more bytes or has failed.
    bool readPreamble();
    bool readHeaderLine();
    bool readContent();
    bool readAfterDelimiter();
    void headerLine(std::string_view line);
    bool addContent(std::string_view bytes);

    std::string delimiter_;  // "\r\n--" and the boundary
    std::size_t maxParts_;
    std::size_t maxContent_;
    std::size_t contentBytes_ = 0;
    std::size_t expected_;
    bool roomTaken_ = false;  // the body's one file part whose room is taken at once has come
    std::size_t fed_ = 0;     // of the body
    State state_ = State::Preamble;
    Fault fault_ = Fault::None;
    std::string pending_;  // bytes not yet read: a line or a delimiter in part, and what came after
    std::size_t at_ = 0;
    std::size_t searched_ = 0;  // of a header line whose end has not come yet
    std::vector<FormPart> parts_;
};

}  // namespace backend
