// The back end's multipart reading: the boundary of any Content-Type value, and the parts of any body, the
// same whatever pieces the body comes in, within the reader's limits. The input: the Content-Type value up
// to a line break, a byte for the size of the pieces, then the body.
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "Multipart.h"

namespace {

using backend::FormPart;
using backend::MultipartReader;

constexpr std::size_t kMaxParts = 4;
constexpr std::size_t kMaxContent = 4096;

struct Reading {
    bool taken = true;  // every piece was taken
    bool complete = false;
    MultipartReader::Fault fault = MultipartReader::Fault::None;
    std::vector<FormPart> parts;
};

Reading read(const std::string& boundary, std::string_view body, std::size_t piece) {
    MultipartReader reader(boundary, kMaxParts, kMaxContent);
    Reading reading;
    for (std::size_t at = 0; at < body.size() && reading.taken; at += piece)
        reading.taken = reader.feed(body.data() + at, std::min(piece, body.size() - at));
    reading.complete = reader.complete();
    reading.fault = reader.fault();
    reading.parts = std::move(reader.parts());
    return reading;
}

bool samePart(const FormPart& a, const FormPart& b) {
    return a.name == b.name && a.filename == b.filename && a.contentType == b.contentType && a.content == b.content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::string boundary = backend::multipartBoundary(input.until('\n'));
    const std::size_t piece = 1 + input.byte() % 64;
    const std::string_view body = input.rest();
    if (boundary.empty()) return 0;

    const Reading whole = read(boundary, body, std::max<std::size_t>(body.size(), 1));
    const Reading pieces = read(boundary, body, piece);
    for (const Reading* reading : {&whole, &pieces}) {
        if (reading->taken != (reading->fault == MultipartReader::Fault::None))
            fuzz::violated("a piece is refused exactly when a fault is found");
        if (reading->parts.size() > kMaxParts) fuzz::violated("no more parts than the limit");
        std::size_t content = 0;
        for (const FormPart& part : reading->parts) content += part.content.size();
        if (content > kMaxContent) fuzz::violated("no more content than the limit");
    }
    if (whole.fault != pieces.fault || whole.complete != pieces.complete)
        fuzz::violated("the pieces a body comes in change neither its faults nor its end");
    // A fault stops the reading where it is found, which depends on the pieces; until then the parts agree.
    if (whole.fault == MultipartReader::Fault::None) {
        if (whole.parts.size() != pieces.parts.size()) fuzz::violated("the pieces change not the count of parts");
        for (std::size_t i = 0; i < whole.parts.size(); ++i)
            if (!samePart(whole.parts[i], pieces.parts[i])) fuzz::violated("the pieces change no part");
    }
    return 0;
}
