// What a client sends reaches the back end's log as one line of printable text: a request path carrying a
// line break or a NUL (percent-encoded, decoded by the server) can neither forge the next line nor make the
// log a binary file.
#include <sys/wait.h>

#include <sstream>
#include <string>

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

}  // namespace
}  // namespace zdtest
