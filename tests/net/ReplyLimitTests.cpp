// The limit on a reply's decoded size: a compressed body is counted as it is decoded, so a small reply that
// inflates into gigabytes stops at the limit, and the load fails with its own error.
#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "testing/MemoryPeak.h"

using namespace zdtest;

namespace {

constexpr std::uint64_t kLimit = 8u << 20;

NSURLRequest limitedRequest(const RawHTTPServer& server, std::uint64_t limit) {
    auto request = requestFor(server.baseURL() + "/reply");
    request.setMaximumContentLength(limit);
    return request;
}

}  // namespace

// A mebibyte of gzip, or 32 KiB of zstd, that decodes into a gibibyte of zeros: the load ends once the limit is
// passed, having handed on no more than the limit, and the process's memory rises by little more than that.
TEST(ReplyLimit, ACompressedReplyThatDecodesPastTheLimitStopsThere) {
    constexpr std::uint64_t kDecoded = std::uint64_t(1) << 30;
    struct Case {
        const char* encoding;
        std::string body;
    };
    const Case cases[] = {{"gzip", gzipOfZeros(kDecoded)}, {"zstd", zstdOfZeros(kDecoded)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        RawHTTPServer server;
        server.setReply(rawReply(c.body, {{"Content-Type", "application/json"}, {"Content-Encoding", c.encoding}}));
        auto delegate = std::make_shared<RecordingDelegate>();
        MemoryPeak peak;
        ASSERT_TRUE(load(limitedRequest(server, kLimit), delegate, 120));
        const std::size_t grown = peak.growth();
        ASSERT_TRUE(delegate->error);
        EXPECT_EQ(delegate->error->domain, NSURLErrorDomain);
        EXPECT_EQ(delegate->error->code, NSURLErrorDataLengthExceedsMaximum);
        EXPECT_EQ(delegate->error->localizedDescription(), "The reply is too large.");
        EXPECT_FALSE(delegate->finished);
        EXPECT_LE(delegate->data.size(), kLimit);
        // The delegate's buffer doubles as it grows: one and a half times the limit at its last step.
        EXPECT_LT(grown, 2 * kLimit) << "the process grew by " << grown << " bytes for a limit of " << kLimit;
    }
}

// A reply whose Content-Length passes the limit fails before any of its body is handed on.
TEST(ReplyLimit, AnAnnouncedLengthPastTheLimitFailsBeforeTheBody) {
    RawHTTPServer server;
    // The head announces more than the limit; what follows is cut short, and is never read.
    std::string reply = rawReply(std::string(kLimit + 1, 'x'), {{"Content-Type", "application/octet-stream"}});
    reply.resize(reply.size() - kLimit + 100);
    server.setReply(reply);
    auto delegate = std::make_shared<RecordingDelegate>();
    ASSERT_TRUE(load(limitedRequest(server, kLimit), delegate));
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->code, NSURLErrorDataLengthExceedsMaximum);
    EXPECT_TRUE(delegate->data.empty());
    EXPECT_EQ(delegate->response, nullptr);
}

// Replies up to the limit load whole, compressed or not, and through the synchronous call as through a delegate;
// one byte more fails.
TEST(ReplyLimit, RepliesUpToTheLimitLoadWhole) {
    constexpr std::uint64_t kSmall = 1u << 20;
    const std::string plain(kSmall, '\0');
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::pair<std::string, std::string>> fields;
        std::uint64_t limit;
        bool loads;
    };
    const Case cases[] = {
        {"plain at the limit", plain, {}, kSmall, true},
        {"plain past the limit", plain, {}, kSmall - 1, false},
        {"gzip at the limit", gzipOfZeros(kSmall), {{"Content-Encoding", "gzip"}}, kSmall, true},
        {"gzip past the limit", gzipOfZeros(kSmall), {{"Content-Encoding", "gzip"}}, kSmall - 1, false},
        {"zstd at the limit", zstdOfZeros(kSmall), {{"Content-Encoding", "zstd"}}, kSmall, true},
        {"zstd past the limit", zstdOfZeros(kSmall), {{"Content-Encoding", "zstd"}}, kSmall - 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHTTPServer server;
        server.setReply(rawReply(c.body, c.fields));
        auto delegate = std::make_shared<RecordingDelegate>();
        ASSERT_TRUE(load(limitedRequest(server, c.limit), delegate));
        EXPECT_EQ(delegate->finished, c.loads);
        if (c.loads) {
            EXPECT_EQ(delegate->data, NSData(plain.begin(), plain.end()));
        } else {
            ASSERT_TRUE(delegate->error);
            EXPECT_EQ(delegate->error->code, NSURLErrorDataLengthExceedsMaximum);
        }

        NSError error;
        auto body = NSURLConnection::sendSynchronousRequest(limitedRequest(server, c.limit), nullptr, &error);
        EXPECT_EQ(body.has_value(), c.loads);
        if (!c.loads) {
            EXPECT_EQ(error.code, NSURLErrorDataLengthExceedsMaximum);
        }
    }
}
