// The back end's multipart reader: the parts of a body whatever pieces it comes in, and what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Multipart.h"

namespace zdtest {
namespace {

using backend::FormPart;
using backend::MultipartReader;

// With the line break and two dashes before it, a delimiter inside a body is 21 bytes long, so
// pieces of 1, 2 and 7 bytes always cut it, while one of 64 can hold it whole.
const std::string kReaderBoundary = "Boundary-5C1D3F2A";

// Feeds the body in pieces of `piece` bytes; answers whether every piece was taken.
bool feedInPieces(MultipartReader& reader, const std::string& body, std::size_t piece) {
    // The last piece is whatever is left: 10 bytes in pieces of 7 go as 7 and 3. `piece` must be
    // at least 1, or `at` would not move.
    for (std::size_t at = 0; at < body.size(); at += piece)
        if (!reader.feed(body.data() + at, std::min(piece, body.size() - at))) return false;
    // Says only that nothing was refused, not that the body has ended, and an empty body gets here
    // without a single feed; so callers ask complete() as well.
    return true;
}

TEST(MultipartReaderTest, ReadsThePartsWhateverPiecesTheBodyComesIn) {
    // What the closing delimiter nearly is stays content; what comes before the first boundary and after the
    // last is not read.
    const std::string picture = "\xFF\xD8\xFF\xE0 bytes\r\n--Boundary-5C1D3F2 \r\n-- and \r\n\r\n";
    // The boundary in the preamble stands in mid-line with a space after it and must not open a
    // part. The picture ends in two line breaks of its own: only the third, right before the
    // dashes, belongs to the delimiter.
    const std::string body = "a preamble --" + kReaderBoundary + " \r\n--" + kReaderBoundary +
                             "\r\n"
                             "content-disposition: FORM-DATA; name=\"note\"\r\n"
                             "\r\n"
                             "a note\r\n--" +
                             kReaderBoundary +
                             "\r\n"
                             "Content-Disposition: form-data; name=\"cardImage\"; filename=\"a.jpg\"\r\n"
                             "Content-Type:  image/jpeg \r\n"
                             "X-Other: passed over\r\n"
                             "\r\n" +
                             picture + "\r\n--" + kReaderBoundary + "--\r\nan epilogue";
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{64}, body.size()}) {
        // A fresh reader for each size, as one reader gathers one body. It takes at most 16 parts
        // and 1024 bytes of content, and this body stays well below both.
        MultipartReader reader(kReaderBoundary, 16, 1024);
        ASSERT_TRUE(feedInPieces(reader, body, piece)) << piece;
        ASSERT_TRUE(reader.complete()) << piece;
        const std::vector<FormPart>& parts = reader.parts();
        // An assertion that ends the test, because the indexes below would read past the end of a
        // shorter list.
        ASSERT_EQ(parts.size(), 2u) << piece;
        EXPECT_EQ(parts[0].name, "note") << piece;
        EXPECT_EQ(parts[0].filename, "") << piece;
        EXPECT_EQ(parts[0].content, "a note") << piece;
        EXPECT_EQ(parts[1].name, "cardImage") << piece;
        EXPECT_EQ(parts[1].filename, "a.jpg") << piece;
        // The two spaces before the value and the one after it are not part of the type.
        EXPECT_EQ(parts[1].contentType, "image/jpeg") << piece;
        EXPECT_EQ(parts[1].content, picture) << piece;
    }
}

TEST(MultipartReaderTest, ReadsTheNamesOfEveryFormOfDisposition) {
    struct Case {
        std::string line;
        // Empty where the line is passed over: one bad or repeated parameter costs the name too,
        // even when the name itself is well written.
        std::string name;
        // Filled from a plain filename only. A filename* alone leaves it empty, and beside a plain
        // one it does not count as a repeat.
        std::string filename;
    } cases[] = {
        {"Content-Disposition: form-data; name=\"a\"", "a", ""},
        {"Content-Disposition:form-data;name=\"a\";filename=\"b.jpg\"  ", "a", "b.jpg"},
        {"Content-Disposition: form-data; name=\"a\"; filename=\"b.jpg\"; filename*=UTF-8''b.jpg", "a", "b.jpg"},
        {"Content-Disposition: form-data; name=\"a\"; filename*=UTF-8''b.jpg", "a", ""},
        // Parameters as MIME writes them: names in any case, values tokens or quoted strings with quoted pairs,
        // separators inside quotes.
        {"Content-Disposition: form-data; name=\"a\"; filename=\"a\\\"b.jpg\"", "a", "a\"b.jpg"},
        {"Content-Disposition: form-data; filename=\"x; name=y.jpg\"; name=\"a\"", "a", "x; name=y.jpg"},
        {"Content-Disposition: Form-Data; NAME=a; FileName=b.jpg;", "a", "b.jpg"},
        {"Content-Disposition: form-data; name=\"\\a\\\\\"; filename=\"C:\\\\b.jpg\"", "a\\", "C:\\b.jpg"},
        {"Content-Disposition: form-data; size=12; name=\"a\"; creation-date=\"Wed, 12 Feb 1997 16:29:51 -0500\"",
         "a", ""},
        // Not a form field's disposition, or more after it: passed over.
        {"Content-Disposition: attachment; name=\"a\"", "", ""},
        {"Content-Disposition: form-data; name=\"a\" trailing", "", ""},
        {"Content-Disposition: form-data; name=\"a", "", ""},
        {"Content-Disposition: form-data; name=\"a\\\"", "", ""},
        {"Content-Disposition: form-data; name=\"a\"; name=\"b\"", "", ""},
        {"Content-Disposition: form-data; name=\"a\"; filename=\"b\"; filename=\"c\"", "", ""},
        {"Content-Disposition: form-data; name=a b", "", ""},
        {"Content-Disposition: form-data; filename=\"b.jpg\"", "", ""},
    };
    for (const auto& c : cases) {
        // The line under test is the part's only header. Nothing follows the closing dashes, not
        // even a line break, and the body still counts as complete.
        const std::string body = "--" + kReaderBoundary + "\r\n" + c.line + "\r\n\r\nx\r\n--" + kReaderBoundary + "--";
        MultipartReader reader(kReaderBoundary, 16, 1024);
        ASSERT_TRUE(reader.feed(body.data(), body.size())) << c.line;
        ASSERT_TRUE(reader.complete()) << c.line;
        // A disposition passed over neither refuses the body nor drops the part, which is kept
        // with an empty name.
        ASSERT_EQ(reader.parts().size(), 1u) << c.line;
        EXPECT_EQ(reader.parts()[0].name, c.name) << c.line;
        EXPECT_EQ(reader.parts()[0].filename, c.filename) << c.line;
    }
}

TEST(MultipartReaderTest, FindsTheBoundaryAmongTheTypesParameters) {
    struct Case {
        const char* type;
        // As it reads once double quotes are taken off and quoted pairs undone: "B\"n\d" gives
        // B"nd. Single quotes are ordinary characters and stay.
        const char* boundary;  // "" for none
    } cases[] = {
        {"multipart/form-data; boundary=Bnd", "Bnd"},
        {"multipart/form-data; boundary=Bnd; charset=utf-8", "Bnd"},
        {"multipart/form-data; charset=utf-8; boundary=Bnd", "Bnd"},
        {"multipart/form-data; BOUNDARY=Bnd", "Bnd"},
        {"multipart/form-data;boundary=\"Bnd\"", "Bnd"},
        {"multipart/form-data; boundary=\"Bnd; charset=utf-8\"", "Bnd; charset=utf-8"},
        {"multipart/form-data; boundary=\"B\\\"n\\d\"  ", "B\"nd"},
        {"multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW", "----WebKitFormBoundary7MA4YWxkTrZu0gW"},
        {"multipart/form-data; boundary='Bnd'", "'Bnd'"},
        // None, or none for certain.
        {"multipart/form-data", ""},
        {"multipart/form-data; charset=utf-8", ""},
        {"multipart/form-data; boundary=", ""},
        {"multipart/form-data; boundary=\"\"", ""},
        {"multipart/form-data; boundary=\"Bnd", ""},
        {"multipart/form-data; boundary=Bnd; boundary=Other", ""},
        {"multipart/form-data; boundary=B nd", ""},
        {"multipart/form-data; xboundary=Bnd", ""},
    };
    // A missing, empty, unterminated or repeated boundary gives the same empty result, so a caller
    // has one thing to check.
    for (const auto& c : cases) EXPECT_EQ(backend::multipartBoundary(c.type), c.boundary) << c.type;
}

// The room a body's file is given at once (what is left of the declared body) is given once: empty file parts
// before the photo take no room of the photo's size each.
TEST(MultipartReaderTest, TheRoomOfAFileIsTakenOnceABody) {
    std::string body;
    // Fifteen parts and the photo make sixteen, just what the reader below takes. The line break
    // after each one's blank line already belongs to the next delimiter, so its content is empty.
    for (int i = 0; i < 15; ++i)
        body += "--" + kReaderBoundary + "\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) +
                "\"; filename=\"e.jpg\"\r\n\r\n\r\n";
    const std::string photo(1 << 20, 'p');
    body += "--" + kReaderBoundary + "\r\nContent-Disposition: form-data; name=\"cardImage\"; filename=\"a.jpg\"\r\n\r\n" +
            photo + "\r\n--" + kReaderBoundary + "--";
    // The last argument is the declared length of the body, from which the room is worked out; the
    // content limit of 16 MiB is far above the 1 MiB photo.
    MultipartReader reader(kReaderBoundary, 16, 16 << 20, body.size());
    ASSERT_TRUE(reader.feed(body.data(), body.size()));
    ASSERT_TRUE(reader.complete());
    ASSERT_EQ(reader.parts().size(), 16u);
    // Compared inside EXPECT_TRUE so that a failure does not print a megabyte of content.
    EXPECT_TRUE(reader.parts().back().content == photo);
    std::size_t room = 0;
    // Capacity counts bytes set aside, used or not; sizes would look the same however much room
    // the empty parts took.
    for (const FormPart& part : reader.parts()) room += part.content.capacity();
    // The body is just over 1 MiB, so room for the rest of it in each of sixteen parts would come
    // to some 16 MiB against a bound of about 3.
    EXPECT_LT(room, 3 * body.size()) << room << " bytes of room for a body of " << body.size();
}

TEST(MultipartReaderTest, RefusesWhatIsNotPartsOfItsBoundaryAndStopsAtItsLimits) {
    // Goes right after a boundary and ends with the blank line, so whatever is appended to it is
    // content.
    const std::string part = "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n";
    std::string seventeen;
    // The line break after each x opens the next delimiter. The contents add up to 17 bytes, so
    // only the number of parts passes its limit.
    for (int i = 0; i < 17; ++i) seventeen += "--" + kReaderBoundary + part + "x\r\n";
    struct Case {
        const char* what;
        // The limits are passed by one where the reader is given them: 17 parts against 16, 1025
        // bytes against 1024. An overlong header line is refused even before its end arrives, so
        // it cannot go on growing.
        std::string body;
        MultipartReader::Fault fault;  // None: the body is not done
    } cases[] = {
        {"no boundary", "Content-Disposition: form-data; name=\"a\"\r\n\r\nx", MultipartReader::Fault::None},
        {"no closing delimiter", "--" + kReaderBoundary + part + "x", MultipartReader::Fault::None},
        {"a delimiter followed by neither a line break nor its end", "--" + kReaderBoundary + part + "x\r\n--" + kReaderBoundary + "x",
         MultipartReader::Fault::Malformed},
        {"a header line past its limit", "--" + kReaderBoundary + "\r\nX-Long: " + std::string(9000, 'a') + "\r\n\r\n",
         MultipartReader::Fault::Malformed},
        {"a header line past its limit without its end", "--" + kReaderBoundary + "\r\nX-Long: " + std::string(9000, 'a'),
         MultipartReader::Fault::Malformed},
        {"seventeen parts", seventeen + "--" + kReaderBoundary + "--", MultipartReader::Fault::TooManyParts},
        {"contents past their limit", "--" + kReaderBoundary + part + std::string(1025, 'x') + "\r\n--" + kReaderBoundary + "--",
         MultipartReader::Fault::TooLarge},
    };
    for (const auto& c : cases) {
        MultipartReader reader(kReaderBoundary, 16, 1024);
        const bool taken = reader.feed(c.body.data(), c.body.size());
        // feed() answers false exactly in the cases that leave a fault behind.
        EXPECT_EQ(taken, c.fault == MultipartReader::Fault::None) << c.what;
        EXPECT_EQ(reader.fault(), c.fault) << c.what;
        // The two cases without a fault are taken to their last byte and are still not complete: a
        // body cut short shows only here, not in what feed() answers.
        EXPECT_FALSE(reader.complete()) << c.what;
    }
}

}  // namespace
}  // namespace zdtest
