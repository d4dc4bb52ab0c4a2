// A second server on a port that a running one listens on does not start: it says the address is in use and
// exits with a failure, and the first goes on serving.
#include <sys/wait.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "BackendTestSupport.h"
#include "StandardErrorCapture.h"
#include "testing/TestSupport.h"

namespace zdtest {
namespace {

// The exit status in the message of a server that did not start ("... (exit status N) ..."), -1 when none.
int exitStatusIn(const std::string& message) {
    const std::string marker = "exit status ";
    const auto at = message.find(marker);
    return at == std::string::npos ? -1 : std::atoi(message.c_str() + at + marker.size());
}

TEST_F(BackendTest, ASecondServerOnAPortInUseExitsSayingSoAndTheFirstGoesOnServing) {
    struct Case {
        const char* port;
        std::vector<std::string> arguments;
    };
    for (const Case& c : {Case{"the API port", {"--port", std::to_string(backend.port())}},
                          Case{"the media port", {"--media-port", std::to_string(backend.mediaPort())}}}) {
        std::string log;
        std::string failure;
        {
            StandardErrorCapture captured;
            BackendProcess second(BackendOptions{backendBinary(), backend.certsDir(), makeTempFolder("second"), false,
                                                 true, c.arguments});
            try {
                second.start();
            } catch (const std::runtime_error& e) {
                failure = e.what();
            }
            log = captured.text();
        }
        ASSERT_FALSE(failure.empty()) << c.port << ": the second server started";
        const int status = exitStatusIn(failure);
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 0) << c.port << ": " << failure;
        EXPECT_NE(log.find("127.0.0.1:" + c.arguments[1] + ": the address is in use"), std::string::npos)
            << c.port << ": " << log;
        EXPECT_EQ(client.apiGet("/cities/actualList").status, 200) << c.port;
    }
}

}  // namespace
}  // namespace zdtest
