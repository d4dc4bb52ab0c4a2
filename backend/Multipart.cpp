#include "Multipart.h"

#include <httplib.h>
#include <string.h>

#include <algorithm>
#include <optional>

#include "Support.h"

namespace backend {

namespace {

constexpr const char* kSetAsideType = "X-Zendarox-Multipart-Type";

// Where needle starts in text at or after `from`, npos when it does not. memmem's search is linear.
std::size_t find(std::string_view text, std::size_t from, std::string_view needle) {
    if (from > text.size()) return std::string_view::npos;
    const void* at = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data()) : std::string_view::npos;
}

// Whether text at `at` starts with the lower-case word, in any case; moves `at` past it when it does.
bool take(std::string_view text, std::size_t& at, std::string_view word) {
    if (text.size() - at < word.size() || lowercase(text.substr(at, word.size())) != word) return false;
    at += word.size();
    return true;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

void skipSpaces(std::string_view text, std::size_t& at) {
    while (at < text.size() && isSpace(text[at])) ++at;
}

// A character of a token: visible ASCII but the separators a header value is split at.
bool isTokenCharacter(char c) {
    return c > ' ' && c < 0x7F && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

struct Parameter {
    std::string name;  // lower case
    std::string value;
};

// The parameters of a header value that follow its first item, from `at` (its end, or the ";" after it): each
// "; name=value" with blanks around the ";", the name in any case, the value a token or a quoted string whose
// quoted pairs ("\x") stand for their second character. Nothing when they do not read so.
std::optional<std::vector<Parameter>> parameters(std::string_view text, std::size_t at) {
    std::vector<Parameter> read;
    for (;;) {
        skipSpaces(text, at);
        if (at == text.size()) return read;
        if (text[at] != ';') return std::nullopt;
        ++at;
        skipSpaces(text, at);
        // A ";" with nothing after it, as some clients end the value.
        if (at == text.size()) return read;
        const std::size_t nameStart = at;
        while (at < text.size() && isTokenCharacter(text[at])) ++at;
        if (at == nameStart || at == text.size() || text[at] != '=') return std::nullopt;
        Parameter parameter{lowercase(text.substr(nameStart, at - nameStart)), {}};
        ++at;
        if (at < text.size() && text[at] == '"') {
            for (++at;; ++at) {
                if (at == text.size()) return std::nullopt;
                if (text[at] == '"') break;
                if (text[at] == '\\' && ++at == text.size()) return std::nullopt;
                parameter.value += text[at];
            }
            ++at;
        } else {
            const std::size_t valueStart = at;
            while (at < text.size() && isTokenCharacter(text[at])) ++at;
            if (at == valueStart) return std::nullopt;
            parameter.value.assign(text.substr(valueStart, at - valueStart));
        }
        read.push_back(std::move(parameter));
    }
}

// The value of the parameter of that name (lower case); null when there is none. ambiguous: set when it comes
// more than once, since which of them counts is in doubt.
const std::string* parameter(const std::vector<Parameter>& parameters, std::string_view name, bool& ambiguous) {
    const std::string* found = nullptr;
    for (const Parameter& p : parameters) {
        if (p.name != name) continue;
        if (found) ambiguous = true;
        found = &p.value;
    }
    return found;
}

// The first item of a header value (a media type, a disposition), in lower case; `end`: where it ends.
std::string firstItem(std::string_view text, std::size_t& end) {
    end = std::min(text.find(';'), text.size());
    return lowercase(trim(text.substr(0, end)));
}

}  // namespace

void setMultipartTypeAside(httplib::Request& request) {
    request.headers.erase(kSetAsideType);
    std::string type = request.get_header_value("Content-Type");
    std::size_t end = 0;
    if (firstItem(type, end) != "multipart/form-data") return;
    request.headers.erase("Content-Type");
    request.headers.emplace(kSetAsideType, std::move(type));
}

std::string multipartType(const httplib::Request& request) { return request.get_header_value(kSetAsideType); }

std::string multipartBoundary(std::string_view type) {
    std::size_t end = 0;
    firstItem(type, end);
    const auto read = parameters(type, end);
    bool ambiguous = false;
    const std::string* boundary = read ? parameter(*read, "boundary", ambiguous) : nullptr;
    return boundary && !ambiguous ? *boundary : std::string();
}

MultipartReader::MultipartReader(std::string boundary, std::size_t maxParts, std::size_t maxContent,
                                 std::size_t expected)
    : delimiter_("\r\n--" + boundary), maxParts_(maxParts), maxContent_(maxContent), expected_(expected) {}

bool MultipartReader::feed(const char* data, std::size_t length) {
    if (fault_ != Fault::None) return false;
    if (state_ == State::Done) return true;  // what follows the closing delimiter is not read
    pending_.append(data, length);
    fed_ += length;
    for (bool going = true; going && fault_ == Fault::None && state_ != State::Done;) {
        switch (state_) {
            case State::Preamble: going = readPreamble(); break;
            case State::Headers: going = readHeaderLine(); break;
            case State::Content: going = readContent(); break;
            case State::AfterDelimiter: going = readAfterDelimiter(); break;
            case State::Done: going = false; break;
        }
    }
    // What is kept is at most a header line or a delimiter in part.
    pending_.erase(0, at_);
    searched_ = searched_ > at_ ? searched_ - at_ : 0;
    at_ = 0;
    if (state_ == State::Done) pending_.clear();
    return fault_ == Fault::None;
}

bool MultipartReader::fail(Fault fault) {
    fault_ = fault;
    return false;
}

bool MultipartReader::readPreamble() {
    // The first delimiter has no line break before it, and what comes before it is not read.
    const std::string first = delimiter_.substr(2) + "\r\n";
    const std::size_t found = find(pending_, at_, first);
    if (found == std::string::npos) {
        at_ = std::max(at_, pending_.size() - std::min(pending_.size(), first.size() - 1));
        return false;
    }
    at_ = found + first.size();
    state_ = State::Headers;
    if (parts_.size() >= maxParts_) return fail(Fault::TooManyParts);
    parts_.emplace_back();
    return true;
}

bool MultipartReader::readHeaderLine() {
    const std::size_t end = find(pending_, std::max(at_, searched_), "\r\n");
    if (end == std::string::npos) {
        if (pending_.size() - at_ > kMaxPartHeaderLine) return fail(Fault::Malformed);
        // The line break may come in two pieces.
        searched_ = pending_.empty() ? 0 : pending_.size() - 1;
        return false;
    }
    if (end - at_ > kMaxPartHeaderLine) return fail(Fault::Malformed);
    const std::string_view line(pending_.data() + at_, end - at_);
    at_ = end + 2;
    searched_ = at_;
    if (line.empty()) {
        state_ = State::Content;
        // The body's first file is taken whole at once: as much room as the body has left, within the contents'
        // limit. Once only: the room of files after it would be counted again and again.
        FormPart& part = parts_.back();
        if (!part.filename.empty() && !roomTaken_ && expected_ > fed_ - (pending_.size() - at_)) {
            roomTaken_ = true;
            part.content.reserve(
                std::min(expected_ - (fed_ - (pending_.size() - at_)), maxContent_ - contentBytes_));
        }
    } else
        headerLine(line);
    return true;
}

void MultipartReader::headerLine(std::string_view line) {
    std::size_t at = 0;
    if (take(line, at, "content-type:")) {
        parts_.back().contentType = trim(line.substr(at));
        return;
    }
    // Content-Disposition: form-data; name="..."[; filename="..."] and other parameters, passed over (a
    // filename* among them); any other line is passed over, as is one that does not read so.
    if (!take(line, at, "content-disposition:")) return;
    const std::string_view value = line.substr(at);
    std::size_t end = 0;
    if (firstItem(value, end) != "form-data") return;
    const auto read = parameters(value, end);
    if (!read) return;
    bool ambiguous = false;
    const std::string* name = parameter(*read, "name", ambiguous);
    const std::string* filename = parameter(*read, "filename", ambiguous);
    if (!name || ambiguous) return;
    parts_.back().name = *name;
    parts_.back().filename = filename ? *filename : std::string();
}

bool MultipartReader::readContent() {
    const std::size_t found = find(pending_, at_, delimiter_);
    if (found == std::string::npos) {
        // All but what could be the start of a delimiter.
        const std::size_t keep = std::min(pending_.size() - at_, delimiter_.size() - 1);
        const std::size_t end = pending_.size() - keep;
        if (!addContent(std::string_view(pending_).substr(at_, end - at_))) return false;
        at_ = end;
        return false;
    }
    if (!addContent(std::string_view(pending_).substr(at_, found - at_))) return false;
    at_ = found + delimiter_.size();
    state_ = State::AfterDelimiter;
    return true;
}

bool MultipartReader::readAfterDelimiter() {
    if (pending_.size() - at_ < 2) {
        // Neither a line break nor the end of the body can start so.
        if (pending_.size() > at_ && pending_[at_] != '\r' && pending_[at_] != '-') return fail(Fault::Malformed);
        return false;
    }
    const std::string_view next(pending_.data() + at_, 2);
    at_ += 2;
    if (next == "--") {
        state_ = State::Done;
        return true;
    }
    if (next != "\r\n") return fail(Fault::Malformed);
    state_ = State::Headers;
    if (parts_.size() >= maxParts_) return fail(Fault::TooManyParts);
    parts_.emplace_back();
    return true;
}

bool MultipartReader::addContent(std::string_view bytes) {
    contentBytes_ += bytes.size();
    if (contentBytes_ > maxContent_) return fail(Fault::TooLarge);
    parts_.back().content.append(bytes);
    return true;
}

}  // namespace backend
