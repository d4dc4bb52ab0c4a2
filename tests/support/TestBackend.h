#pragma once
// The local back end for a test: zendarox-backend started as a child process on a free loopback port with a
// fresh data folder in the test's sandbox, stopped (and its exit checked) when the object goes away.
//
//   zdtest::TestBackend backend;                 // or TestBackend({.testMode = true})
//   auto client = backend.client();
//   auto device = backend.registerDevice(client); // an anonymous device with its token
//   client.setBearer(device.token);
//   auto reply = client.apiGet("/cities/actualList");
//
// backend.baseUrl() is what the application's base URL must be; backend.certsDir() holds the development CA
// (ca.crt) and the client identity (client.p12, client.crt, client.key).
#include <string>
#include <vector>

#include "support/BackendClient.h"
#include "support/BackendProcess.h"

namespace zdtest {

// Where the build put the server and the development certificates.
std::string backendBinary();
std::string developmentCertsDir();

class TestBackend {
public:
    struct Options {
        bool testMode = false;
        std::vector<std::string> arguments = {};  // more command-line arguments of the server
        std::string dataDir = {};                 // an empty folder for its data; none: a new one in the sandbox
    };
    struct Device {
        std::string deviceHash;
        std::string token;
    };

    TestBackend();
    explicit TestBackend(Options options);
    TestBackend(const TestBackend&) = delete;
    TestBackend& operator=(const TestBackend&) = delete;
    // Stops the server; a server that does not exit cleanly (a crash, a sanitizer report) fails the test.
    ~TestBackend();

    // Stops and starts the server on the same data folder (it may get another port), optionally with other
    // command-line arguments than it had.
    void restart();
    void restart(std::vector<std::string> arguments);

    int port() const { return process_.port(); }
    int mediaPort() const { return process_.mediaPort(); }
    std::string origin() const;       // https://127.0.0.1:PORT
    std::string baseUrl() const;      // origin() + "/apiZendarox"
    std::string mediaOrigin() const;  // https://127.0.0.1:MEDIAPORT
    const std::string& certsDir() const { return process_.options().certsDir; }
    const std::string& dataDir() const { return process_.options().dataDir; }
    BackendProcess& process() { return process_; }

    BackendClient client(BackendClient::Identity identity = BackendClient::Identity::Development) const;

    // Helpers over the API and the admin path; each fails the test when the server refuses.
    Device registerDevice(BackendClient& client) const;
    // The SMS code waiting for a phone number (empty: the last one sent).
    std::string smsCode(const std::string& phoneNumber = "") const;
    // Changes test switches, e.g. R"({"gzip": false})".
    void setSwitches(const std::string& json) const;
    void clearData() const;

private:
    BackendProcess process_;
};

}  // namespace zdtest
