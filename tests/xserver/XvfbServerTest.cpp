// The private X server: it comes up on a display nobody else uses, takes connections there, and is gone
// after stop; a machine without Xvfb gets a reason instead of a hang.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testing/TestSupport.h"
#include "testing/XvfbTest.h"
#include "xserver/XvfbServer.h"

namespace {

using xserver::XvfbServer;

// Whether something takes connections on the display's local socket.
bool acceptsConnections(const std::string& display) {
    if (display.size() < 2) return false;
    std::string path = "/tmp/.X11-unix/X" + display.substr(1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

class XvfbServerTest : public zdtest::XvfbTest {};

TEST_F(XvfbServerTest, TakesConnectionsOnItsOwnDisplayUntilStopped) {
    ASSERT_TRUE(xvfb.running());
    ASSERT_EQ(xvfb.display().rfind(':', 0), 0u) << xvfb.display();
    EXPECT_TRUE(acceptsConnections(xvfb.display()));
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display, xvfb.display());
    EXPECT_EQ(std::getenv("WAYLAND_DISPLAY"), nullptr);

    // A second server at the same time gets another display.
    XvfbServer second;
    ASSERT_TRUE(second.start()) << second.error();
    EXPECT_NE(second.display(), xvfb.display());
    std::string secondDisplay = second.display();
    pid_t secondPid = second.pid();
    EXPECT_TRUE(acceptsConnections(secondDisplay));
    second.stop();
    EXPECT_FALSE(second.running());
    // Ended and reaped, not left as a zombie. (Its display number may already serve the server of a test
    // running beside this one, so the display itself is not asked.)
    EXPECT_NE(::kill(secondPid, 0), 0);
    EXPECT_TRUE(acceptsConnections(xvfb.display()));
}

TEST(XvfbServerEnvironmentTest, StopPutsTheDisplayVariablesBack) {
    ::setenv("DISPLAY", ":4711", 1);
    ::setenv("WAYLAND_DISPLAY", "wayland-test", 1);
    XvfbServer server;
    if (!server.start()) GTEST_SKIP() << "skipped, no X server: " << server.error();
    server.exportDisplay();
    EXPECT_EQ(std::getenv("DISPLAY"), server.display());
    EXPECT_EQ(std::getenv("WAYLAND_DISPLAY"), nullptr);
    server.stop();
    EXPECT_STREQ(std::getenv("DISPLAY"), ":4711");
    EXPECT_STREQ(std::getenv("WAYLAND_DISPLAY"), "wayland-test");
}

TEST(XvfbServerEnvironmentTest, AMachineWithoutXvfbGetsAReason) {
    std::string emptyFolder = zdtest::makeTempFolder("no-xvfb");
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", emptyFolder.c_str(), 1);
    XvfbServer server;
    bool started = server.start(5);
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(started);
    EXPECT_FALSE(server.running());
    EXPECT_NE(server.error().find("not installed"), std::string::npos) << server.error();
}

}  // namespace
