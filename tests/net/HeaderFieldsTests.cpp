// The header fields of a reply: repeated names joined whatever their case, in time to the number of fields, and
// a reply with more fields than a sane limit refused through the loading's error path.
#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "net/NSURLResponse.h"
#include "testing/CostGrowth.h"

using namespace zdtest;

// Repeats are joined with a comma and a space, in order of arrival, under the spelling and place
// of the first. An empty value is still a field: X-Two gives "", whereas the absent X-Three gives
// nullopt.
TEST(HeaderFields, RepeatedNamesAreJoinedWhateverTheirCase) {
    NSHTTPURLResponse response(NSURL::URLWithString("https://example.com/"), 200, "HTTP/1.1",
                               {{"Set-Cookie", "a=1"},
                                {"X-One", "1"},
                                {"set-cookie", "b=2"},
                                {"Content-Type", "text/html; charset=utf-8"},
                                {"SET-COOKIE", "c=3"},
                                {"x-two", ""}});
    const NSHTTPURLResponse::HeaderFields expected = {
        {"Set-Cookie", "a=1, b=2, c=3"}, {"X-One", "1"}, {"Content-Type", "text/html; charset=utf-8"}, {"x-two", ""}};
    EXPECT_EQ(response.allHeaderFields(), expected);
    EXPECT_EQ(response.valueForHTTPHeaderField("sEt-CoOkIe"), "a=1, b=2, c=3");
    EXPECT_EQ(response.valueForHTTPHeaderField("X-Two"), "");
    EXPECT_EQ(response.valueForHTTPHeaderField("X-Three"), std::nullopt);
    // The MIME type leaves out the charset parameter.
    EXPECT_EQ(response.MIMEType(), "text/html");
}

// Comparing each new name with all earlier ones would take about n²/2 steps, some two million for
// 2000 names. Distinct names are the costly case, since such a search never ends early; the last
// field repeats the first in another case, so joining is exercised too.
TEST(HeaderFields, JoiningCostsAboutTheNumberOfFields) {
    auto distinctNames = [](std::size_t n) {
        NSHTTPURLResponse::HeaderFields fields;
        for (std::size_t i = 0; i < n; ++i) fields.emplace_back("X-Field-" + std::to_string(i), "v");
        fields.emplace_back("x-field-0", "again");
        // The list is built outside the returned closure, so that work is not part of it.
        return [fields] { NSHTTPURLResponse(std::nullopt, 200, "HTTP/1.1", fields); };
    };
    EXPECT_TRUE(costGrowsLinearly("distinct header names", distinctNames, 2000));
}

TEST(HeaderFields, AReplyPastTheLimitFailsAsOneThatCannotBeParsed) {
    auto replyWith = [](std::size_t fields) {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n";
        // Counts from 2 because the head already has two fields. For 1000 it adds X-Field-2 to
        // X-Field-999, 998 lines, which makes exactly 1000.
        for (std::size_t i = 2; i < fields; ++i) head += "X-Field-" + std::to_string(i) + ": v\r\n";
        return head + "\r\n{}";
    };
    RawHTTPServer raw;
    // Exactly at the limit is still accepted; one more, below, is refused.
    raw.setReply(replyWith(NSHTTPURLResponse::maxHeaderFields));
    auto within = std::make_shared<RecordingDelegate>();
    ASSERT_TRUE(load(requestFor(raw.baseURL() + "/within"), within));
    ASSERT_TRUE(within->finished) << (within->error ? within->error->description() : "no end");
    auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(within->response);
    ASSERT_TRUE(http);
    EXPECT_EQ(http->allHeaderFields().size(), NSHTTPURLResponse::maxHeaderFields);
    EXPECT_EQ(within->body(), "{}");

    raw.setReply(replyWith(NSHTTPURLResponse::maxHeaderFields + 1));
    auto past = std::make_shared<RecordingDelegate>();
    ASSERT_TRUE(load(requestFor(raw.baseURL() + "/past"), past));
    ASSERT_TRUE(past->error);
    EXPECT_EQ(past->error->domain, NSURLErrorDomain);
    EXPECT_EQ(past->error->code, NSURLErrorCannotParseResponse);
    // The number is written out here, so a change of maxHeaderFields must be made in this text
    // too.
    EXPECT_NE(Value(past->error->userInfo).description().find("more than 1000 header fields"), std::string::npos)
        << Value(past->error->userInfo).description();
    EXPECT_FALSE(past->response);  // nothing of the refused reply was delivered
}
