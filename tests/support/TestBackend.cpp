/*
 * Gives a test its own server process and the requests that prepare it. Options become the command
 * line and folders of the child process, which runs from the constructor to the destructor. Each
 * helper then sends one HTTPS request to the port in use at that moment. A refused request throws
 * std::runtime_error, while an unclean exit is only recorded as a test failure, so execution goes
 * on.
 */
#include "support/TestBackend.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "testing/TestSupport.h"

#ifndef ZD_BACKEND_BINARY
#error "ZD_BACKEND_BINARY must name the zendarox-backend executable"
#endif
#ifndef ZD_DEV_CERTS_DIR
#error "ZD_DEV_CERTS_DIR must name the development certificates folder"
#endif

namespace zdtest {

std::string backendBinary() { return ZD_BACKEND_BINARY; }
std::string developmentCertsDir() { return ZD_DEV_CERTS_DIR; }

namespace {
BackendOptions optionsFor(TestBackend::Options options) {
    BackendOptions o;
    o.binary = backendBinary();
    o.certsDir = developmentCertsDir();
    // Chosen once, at construction, and kept in the process's options, so a restart finds the same
    // data.
    o.dataDir = options.dataDir.empty() ? makeTempFolder("backend") : options.dataDir;
    o.testMode = options.testMode;
    o.extraArguments = options.arguments;
    return o;
}

void expectCleanExit(int status) {
    // Takes the raw wait status: exit code 3 arrives as 768 and fails, and so does the -1 that
    // stop() answers when nothing was running.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "zendarox-backend did not exit cleanly (wait status " << status << "); see its log above";
}
}  // namespace

TestBackend::TestBackend() : TestBackend(Options{}) {}

TestBackend::TestBackend(Options options) : process_(optionsFor(options)) { process_.start(); }

TestBackend::~TestBackend() {
    // Without this check, a server already stopped through process() would give -1 here and fail
    // the test.
    if (process_.running()) expectCleanExit(process_.stop());
}

void TestBackend::restart() {
    expectCleanExit(process_.stop());
    process_.start();
}

void TestBackend::restart(std::vector<std::string> arguments) {
    // Read when it starts again.
    process_.options().extraArguments = std::move(arguments);
    restart();
}

std::string TestBackend::origin() const { return "https://127.0.0.1:" + std::to_string(port()); }
std::string TestBackend::baseUrl() const { return origin() + "/apiZendarox"; }
std::string TestBackend::mediaOrigin() const { return "https://127.0.0.1:" + std::to_string(mediaPort()); }

// The client is handed the present origin; after a restart that changed the port, ask for a new
// one.
BackendClient TestBackend::client(BackendClient::Identity identity) const {
    return BackendClient(origin(), certsDir(), identity);
}

TestBackend::Device TestBackend::registerDevice(BackendClient& client) const {
    auto reply = client.apiPost("/users/anonymousAuthentication", anonymousDeviceForm());
    if (reply.status != 200) throw std::runtime_error("anonymous authentication failed: " + reply.body);
    auto body = reply.json();
    return Device{body.at("deviceHash").get<std::string>(), body.at("token").get<std::string>()};
}

std::string TestBackend::smsCode(const std::string& phoneNumber) const {
    auto admin = client();
    // Encoded because a plus sign in a query can be read as a space: +380 is sent as %2B380.
    auto reply = admin.get("/admin/smsCode" +
                           (phoneNumber.empty() ? "" : "?phoneNumber=" + BackendClient::percentEncode(phoneNumber)));
    if (reply.status != 200) throw std::runtime_error("no SMS code: " + reply.body);
    return reply.json().at("smsCode").get<std::string>();
}

void TestBackend::setSwitches(const std::string& json) const {
    auto admin = client();
    auto reply = admin.send("POST", "/admin/switches", json, "application/json");
    if (reply.status != 200) throw std::runtime_error("switches refused: " + reply.body);
}

void TestBackend::clearData() const {
    auto admin = client();
    auto reply = admin.send("POST", "/admin/clear", "", "application/json");
    if (reply.status != 200) throw std::runtime_error("clear refused: " + reply.body);
}

}  // namespace zdtest
