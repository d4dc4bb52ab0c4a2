#include "Multipart.h"

#include <httplib.h>
#include <string.h>

#include <algorithm>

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

// The text of a quoted value that starts at `at` (after its opening quote), to its closing quote; moves `at`
// past that quote. False when it has none.
bool quoted(std::string_view text, std::size_t& at, std::string& value) {
    const std::size_t end = text.find('"', at);
    if (end == std::string_view::npos) return false;
    value.assign(text.substr(at, end - at));
    at = end + 1;
    return true;
}

}  // namespace

void setMultipartTypeAside(httplib::Request& request) {
    request.headers.erase(kSetAsideType);
    if (!request.is_multipart_form_data()) return;
    std::string type = request.get_header_value("Content-Type");
    request.headers.erase("Content-Type");
    request.headers.emplace(kSetAsideType, std::move(type));
}

std::string multipartType(const httplib::Request& request) { return request.get_header_value(kSetAsideType); }

std::string multipartBoundary(std::string_view type) {
    const std::size_t at = type.find("boundary=");
    if (at == std::string_view::npos) return {};
    std::string_view boundary = type.substr(at + 9);
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
        boundary = boundary.substr(1, boundary.size() - 2);
    return std::string(boundary);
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
        // A file is taken whole at once: as much room as the body has left, within the contents' limit.
        FormPart& part = parts_.back();
        if (!part.filename.empty() && expected_ > fed_ - (pending_.size() - at_))
            part.content.reserve(
                std::min(expected_ - (fed_ - (pending_.size() - at_)), maxContent_ - contentBytes_));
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
    // Content-Disposition: form-data; name="..."[; filename="..."][; filename*=...]; any other line is passed
    // over, as are the parameters of one that does not read so.
    std::string name, filename;
    if (!take(line, at, "content-disposition:")) return;
    skipSpaces(line, at);
    if (!take(line, at, "form-data;")) return;
    skipSpaces(line, at);
    if (!take(line, at, "name=\"") || !quoted(line, at, name)) return;
    std::size_t next = at;
    if (next < line.size() && line[next] == ';') {
        ++next;
        skipSpaces(line, next);
        if (take(line, next, "filename=\"")) {
            if (!quoted(line, next, filename)) return;
            at = next;
        }
    }
    next = at;
    if (next < line.size() && line[next] == ';') {
        ++next;
        skipSpaces(line, next);
        if (take(line, next, "filename*=")) {
            const std::size_t start = next;
            while (next < line.size() && !isSpace(line[next])) ++next;
            if (next == start) return;
            at = next;
        }
    }
    skipSpaces(line, at);
    if (at != line.size()) return;
    parts_.back().name = std::move(name);
    parts_.back().filename = std::move(filename);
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
