// A request body in a content coding is refused (415) before a byte of it is read: the HTTP layer would decode
// it as it reads, past every budget that counts the bytes that come (a 2 MB card list is 20 KB of gzip). The
// application never sends one. Taken through the server's own request handling in this process.
#include <gtest/gtest.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "BackendTestSupport.h"
#include "InProcessBackend.h"
#include "Support.h"
#include "support/BackendClient.h"
#include "testing/TestSupport.h"

namespace zdtest {
namespace {

// The zlib format, which the HTTP layer takes as "deflate".
std::string deflated(const std::string& bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                  static_cast<uLong>(bytes.size()), 9) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

class ContentCodingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ready()); }

    // A form call with the body as given, its Content-Encoding and its declared length (none: the body's).
    std::string call(const std::string& path, const std::string& body, const std::string& coding, bool bearer,
                     std::size_t declared = 0) {
        std::string request = server.request("POST", "/apiZendarox" + path, "application/x-www-form-urlencoded", "",
                                             bearer);
        // The head without its empty line and its length, then the fields of this call.
        request.resize(request.find("Content-Length:"));
        if (!coding.empty()) request += "Content-Encoding: " + coding + "\r\n";
        return request + "Content-Length: " + std::to_string(declared ? declared : body.size()) + "\r\n\r\n" + body;
    }
    nlohmann::json stats() {
        return nlohmann::json::parse(
            InProcessBackend::bodyOf(server.serve("GET /admin/stats HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
    }

    const std::string dataDir = makeTempFolder("backend");
    InProcessBackend server{dataDir, ZD_BACKEND_SEED_DIR};
};

TEST_F(ContentCodingTest, ABodyInAContentCodingIsRefusedBeforeItIsRead) {
    // 2,000 cards: about 2 MB of form, 20 KB of gzip.
    std::vector<nlohmann::json> cards;
    for (int i = 0; i < 2000; ++i) cards.push_back(cardDictionary("coded-" + std::to_string(i), std::string(400, 'n')));
    const std::string form =
        BackendClient::formEncode({{"deviceHash", server.deviceHash()}, {"cards", cardsText(cards)}});
    const std::string event = BackendClient::formEncode({{"app_key", "Zx81PqLmNoRsTuVwXyZa0123456789AbCdEfGhIj"},
                                                         {"event_type", "app_open"},
                                                         {"event_time_abs", "1780000000.25"}});
    const std::string gzipped = backend::gzip(form);
    ASSERT_LT(gzipped.size() * 50, form.size());
    struct Case {
        const char* what;
        std::string path, body, coding;
        bool bearer;
        std::size_t declared;  // 0: the body's length
    } cases[] = {
        {"gzip", "/cards/creation", gzipped, "gzip", true, 0},
        {"deflate", "/cards/creation", deflated(form), "deflate", true, 0},
        {"br (bytes that are no brotli)", "/cards/creation", gzipped, "br", true, 0},
        {"upper case", "/cards/creation", gzipped, "GZIP", true, 0},
        {"in a list after identity", "/cards/creation", gzipped, "identity, gzip", true, 0},
        // Refused before the bearer is looked at, which comes after the body.
        {"without a token", "/cards/creation", gzipped, "gzip", false, 0},
        {"an event, which needs no token", "/events/creation", backend::gzip(event), "gzip", false, 0},
        // Half of it sent: reading it would fail.
        {"declared longer than sent", "/cards/creation", gzipped, "gzip", true, 2 * gzipped.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string reply = server.serve(call(c.path, c.body, c.coding, c.bearer, c.declared));
        EXPECT_EQ(InProcessBackend::statusOf(reply), 415) << InProcessBackend::errorOf(reply);
        EXPECT_NE(reply.find("Connection: close"), std::string::npos);
        EXPECT_EQ(stats()["cards"], 0);
        EXPECT_EQ(stats()["events"], 0);
    }
    // Bodies sent as they are.
    const std::string plain = server.serve(call("/cards/creation", form, "identity", true));
    EXPECT_EQ(InProcessBackend::statusOf(plain), 200) << InProcessBackend::errorOf(plain);
    EXPECT_EQ(stats()["cards"], 2000);
}

}  // namespace
}  // namespace zdtest
