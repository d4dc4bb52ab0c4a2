// What a client sends reaches the back end's log as one line of printable text: a request path carrying a
// line break or a NUL (percent-encoded, decoded by the server) can neither forge the next line nor make the
// log a binary file. Thousands of addresses that each cause a warning make a few lines, not one each.
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "RawClientTest.h"
#include "StandardErrorCapture.h"

namespace zdtest {
namespace {

class BackendLogTest : public StandardErrorCapture, public RawClientTest {};

TEST_F(BackendLogTest, ControlCharactersInARequestPathAreEscapedInItsLogLine) {
    auto connection = connect("127.0.0.1", true);
    ASSERT_TRUE(connection->send(head("GET", "/cards%0A2026-01-01T00:00:00.000Z%20zendarox-backend%20%5Berror%5D%20forged%00%1B%7F")));
    ASSERT_TRUE(connection->readable(20));
    EXPECT_EQ(RawConnection::statusOf(connection->readUntilClosed(1)), 404);
    const int status = backend.process().stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string log = text();
    EXPECT_EQ(log.find('\0'), std::string::npos);
    EXPECT_EQ(log.find('\x1B'), std::string::npos);
    EXPECT_EQ(log.find('\x7F'), std::string::npos);
    std::istringstream lines(log);
    std::string line, logged;
    while (std::getline(lines, line)) {
        EXPECT_NE(line.rfind("2026-01-01T00:00:00.000Z", 0), 0u) << "a forged line: " << line;
        if (line.find("/cards") != std::string::npos) logged = line;
    }
    EXPECT_NE(logged.find("/cards\\n2026-01-01T00:00:00.000Z zendarox-backend [error] forged\\x00\\x1B\\x7F 404"),
              std::string::npos)
        << logged;
}

// One byte that is not UTF-8 is escaped alone: the Cyrillic around it stays readable.
TEST_F(BackendLogTest, AnInvalidByteIsEscapedAloneAndTheTextAroundItKept) {
    auto connection = connect("127.0.0.1", true);
    // "/Маг", a byte that is no UTF-8, "азин", a C1 control (U+0085).
    ASSERT_TRUE(connection->send(
        head("GET", "/%D0%9C%D0%B0%D0%B3%FF%D0%B0%D0%B7%D0%B8%D0%BD%C2%85")));
    ASSERT_TRUE(connection->readable(20));
    EXPECT_EQ(RawConnection::statusOf(connection->readUntilClosed(1)), 404);
    const int status = backend.process().stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string log = text();
    EXPECT_NE(log.find("GET /apiZendarox/Маг\\xFFазин\\u0085 404"), std::string::npos) << log;
}

// The head is due 1 s after a connection's start here.
class ManyAddressesLogTest : public StandardErrorCapture, public RawClientTest {
protected:
    ManyAddressesLogTest() : RawClientTest(TestBackend::Options{false, {"--head-seconds", "1"}}) {}
};

// 4,000 addresses each hold a connection that never starts its TLS handshake, past the head's deadline: each is
// closed as too slow, and the log names the first few addresses of each interval and counts the others in one
// line of the kind. Every connection is counted once, in a number of lines that does not grow with the
// addresses.
TEST_F(ManyAddressesLogTest, ConnectionsTooSlowFromThousandsOfAddressesAreLoggedAsAKind) {
    constexpr int kAddresses = 4000;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < kAddresses; ++i) {
        const std::string from = "127.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
        connections.push_back(std::make_unique<RawConnection>(backend.port(), from));
        ASSERT_TRUE(connections.back()->connected()) << from;
    }
    for (auto& connection : connections) EXPECT_TRUE(connection->closedWithin(300));
    const int status = backend.process().stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::istringstream log(text());
    std::string line;
    std::size_t lines = 0, counted = 0;
    while (std::getline(log, line)) {
        if (line.find("that was too slow") == std::string::npos && line.find("that were too slow") == std::string::npos)
            continue;
        ++lines;
        // "... (N more times in the last S s)" counts N more.
        const std::size_t more = line.rfind(" (");
        counted += more != std::string::npos && line.find(" more times in the last ", more) != std::string::npos
                       ? std::strtoul(line.c_str() + more + 2, nullptr, 10)
                       : 1;
    }
    EXPECT_EQ(counted, static_cast<std::size_t>(kAddresses));
    // In each 10 s interval: a few addresses, the kind's first line and its count.
    EXPECT_LE(lines, 6 * static_cast<std::size_t>(seconds / 10 + 2)) << seconds << " s";
}

// How many lines of the log say `phrase` (a line of its own, or a count of a kind), and how many cuts they count:
// "... (N more times in the last S s)" counts N.
std::pair<std::size_t, std::size_t> linesAndCuts(const std::string& log, const std::vector<std::string>& phrases) {
    std::istringstream lines(log);
    std::string line;
    std::size_t found = 0, counted = 0;
    while (std::getline(lines, line)) {
        bool says = false;
        for (const auto& phrase : phrases) says = says || line.find(phrase) != std::string::npos;
        if (!says) continue;
        ++found;
        const std::size_t more = line.rfind(" (");
        counted += more != std::string::npos && line.find(" more times in the last ", more) != std::string::npos
                       ? std::strtoul(line.c_str() + more + 2, nullptr, 10)
                       : 1;
    }
    return {found, counted};
}

// The descriptors a process has open.
std::size_t descriptorsOf(pid_t process) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/fd"))
        ++count;
    return count;
}

// Bodies are due 1 s after their request's first handling here, and replies taken 1 s after their first byte.
class ManyAddressesCutTest : public StandardErrorCapture, public RawClientTest {
protected:
    ManyAddressesCutTest()
        : RawClientTest(TestBackend::Options{false, {"--body-seconds", "1", "--reply-seconds", "1"}}) {}

    static constexpr int kAddresses = 40;
    static std::string from(int i) { return "127.2." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1); }

    // Stops the server and looks at its log: every cut is counted once, and the lines that say so are a few in
    // each interval of 10 s (the first addresses', the kind's first line and its count), not one an address.
    void expectLoggedAsAKind(const std::vector<std::string>& phrases, std::chrono::steady_clock::time_point start) {
        const int status = backend.process().stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const auto [lines, cuts] = linesAndCuts(text(), phrases);
        EXPECT_EQ(cuts, static_cast<std::size_t>(kAddresses));
        EXPECT_LE(lines, 6 * static_cast<std::size_t>(secondsSince(start) / 10 + 2)) << secondsSince(start) << " s";
    }
};

// Clients of many addresses start a body and send no more of it: each request is cut (408).
TEST_F(ManyAddressesCutTest, BodiesTooSlowFromManyAddressesAreLoggedAsAKind) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < kAddresses; ++i) {
        connections.push_back(connect(from(i), true));
        ASSERT_TRUE(connections.back()->send(
            head("POST", "/cards/creation",
                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1000\r\n") + "deviceHash"))
            << i;
    }
    for (auto& connection : connections)
        EXPECT_EQ(RawConnection::statusOf(connection->readUntilFound("\r\n\r\n", 300)), 408);
    expectLoggedAsAKind({"whose body came too slowly", "whose bodies came too slowly"}, start);
}

// Clients of many addresses ask for an 8 MiB photo and take none of it: each reply is cut.
TEST_F(ManyAddressesCutTest, RepliesNotTakenFromManyAddressesAreLoggedAsAKind) {
    const std::string boundary = "Boundary-51C0";
    const BackendReply stored = client.send(
        "POST", "/apiZendarox/cards/imageCreation",
        BackendClient::multipartBody(boundary, "cardImage", "photo.jpg", "image/jpeg", jpegOfSize(8 * 1024 * 1024)),
        "multipart/form-data; boundary=" + boundary);
    ASSERT_EQ(stored.status, 200) << stored.body;
    const std::string address = stored.json().value("imagePath", "");
    const std::string request = "GET " + address.substr(address.find("/uploads/")) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const pid_t server = backend.process().pid();
    const std::size_t idle = descriptorsOf(server);

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<RawConnection>> readers;
    for (int i = 0; i < kAddresses; ++i) {
        readers.push_back(std::make_unique<RawConnection>(backend.mediaPort(), from(i), 4096));
        ASSERT_TRUE(readers.back()->startTls(backend.certsDir())) << i;
        ASSERT_TRUE(readers.back()->send(request)) << i;
    }
    // Each reply has started; once every one is cut, the server holds no descriptor for them. The wait bounds
    // only a hang.
    for (auto& reader : readers) ASSERT_TRUE(reader->readable(300));
    while (descriptorsOf(server) > idle && secondsSince(start) < 300)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    expectLoggedAsAKind({"that was not taken in time", "that were not taken in time"}, start);
}

}  // namespace
}  // namespace zdtest
