/*
 * Checks which servers the client accepts and how it identifies itself. A request names
 * certificate files and a client identity; the sender looks them up in the main bundle, judges the
 * server's certificate by them and presents the identity if asked. A refused certificate or an
 * unusable identity cancels the exchange, which ends as a network failure before the request
 * reaches its route, so tests also look at the server's count for the path. Tests that rewrite a
 * certificate do so in a copy of the bundle and make it the main one before sending.
 */
#include <gtest/gtest.h>

#include "../net/NetTestSupport.h"
#include "TransportTestSupport.h"
#include "foundation/NSFileManager.h"

using namespace zdtest;
using Status = HTTPClient::Response::Status;

namespace {

TestHTTPSServer::Options serverWith(std::string certificate, std::string host = "127.0.0.1") {
    TestHTTPSServer::Options o;
    o.certificate = std::move(certificate);
    o.host = std::move(host);
    return o;
}

// Rebuilds the log line in full, so a test checks the number of certificates read as well as the
// names asked for; the two differ when a name yields no certificate.
std::string rejection(const std::string& url, int count, const std::string& files) {
    return "Invalid server certificate. Base address: " + url + ". Evaluated with " + std::to_string(count) +
           " certs. Passed files: " + files;
}

const std::string kBothFiles = "[\"authority.crt\", \"server.crt\"]";

}  // namespace

TEST(Pinning, TheDevelopmentCAIsTrustedAndTheClientIdentityPresented) {
    Backend backend;
    // The server echoes the subject of the certificate it received, which shows that the identity
    // was presented and not just loaded.
    backend.server.route("POST", servicePath("/whoami"), [](const ReceivedRequest& r) {
        return Reply(200, "application/json", "{\"subject\":\"" + r.clientCertificateSubject + "\"}");
    });
    auto response = backend.client->sendRequest(backend.client->anonymousRequest("/whoami"));
    // The streamed text is evaluated only when the assertion fails; on success the error is null
    // and must not be read.
    ASSERT_EQ(response->status(), Status::Success) << response->error()->description();
    EXPECT_EQ(response->content()->at("subject"), Value("Zendarox Development Client"));
    EXPECT_EQ(capturedCount("Invalid server certificate"), 0u);
}

TEST(Pinning, ALeafOnlyAnchorInDERIsEnough) {
    // The bundle's server.crt rewritten as DER; the request pins that file alone.
    std::string bundle = makeBundleCopy();
    auto der = certificateFile("server.crt")->derData();
    ASSERT_TRUE(NSFileManager::defaultManager().writeAtomically(bundle + "/server.crt", der));
    NSBundle::setMainBundlePath(bundle);
    Backend backend;
    backend.reply("/ping", Reply(200, "application/json", "{}"));
    auto request = backend.client->anonymousRequest("/ping");
    // With the authority's file left out, the server's own certificate has to serve as the anchor,
    // without a chain up to a CA.
    request->setServerCertificateFiles(std::vector<std::string>{"server.crt"});
    EXPECT_EQ(backend.client->sendRequest(request)->status(), Status::Success);
}

// The pinned files are read once and again only when they change: a file replaced between two requests pins the
// next one to what it now holds.
TEST(Pinning, APinnedFileThatChangesIsReadAgain) {
    std::string bundle = makeBundleCopy();
    NSBundle::setMainBundlePath(bundle);
    Backend backend;
    backend.reply("/ping", Reply(200, "application/json", "{}"));
    auto& fm = NSFileManager::defaultManager();
    struct Step {
        const char* pinned;  // what server.crt holds
        Status expected;
    };
    // The server presents the same certificate throughout while the pinned file changes under one
    // name. The middle step fails only if the new content is read, and the third shows that the
    // refusal is not remembered.
    const Step steps[] = {{"server.crt", Status::Success},
                          {"other-server.crt", Status::NetworkFailure},
                          {"server.crt", Status::Success}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.pinned);
        ASSERT_TRUE(fm.writeAtomically(bundle + "/server.crt", certificateFile(step.pinned)->derData()));
        auto request = backend.client->anonymousRequest("/ping");
        request->setServerCertificateFiles(std::vector<std::string>{"server.crt"});
        EXPECT_EQ(backend.client->sendRequest(request)->status(), step.expected);
    }
    // Two of the three sends got through; the refused one never reached the route.
    EXPECT_EQ(backend.count("/ping"), 2u);
}

TEST(Pinning, AnotherCAIsRejectedWithBothFilesLoaded) {
    std::string bundle = makeBundleCopy();
    ASSERT_TRUE(NSFileManager::defaultManager().writeAtomically(bundle + "/server.crt", certificateFile("server.crt")->derData()));
    NSBundle::setMainBundlePath(bundle);  // authority.crt in PEM, server.crt in DER
    Backend backend(serverWith("other-server"));
    backend.reply("/ping", Reply(200, "application/json", "{}"));
    auto request = backend.client->anonymousRequest("/ping");
    auto response = backend.client->sendRequest(request);
    EXPECT_EQ(response->status(), Status::NetworkFailure);
    ASSERT_TRUE(response->error());
    // -1012 is NSURLErrorUserCancelledAuthentication, which follows from cancelling the challenge.
    // The 2 in the log line below shows that the PEM and the DER file were both read, so the
    // refusal is not caused by a file that failed to load.
    EXPECT_EQ(response->error()->code, -1012);
    EXPECT_EQ(capturedCount(rejection(request->url(), 2, kBothFiles)), 1u);
    EXPECT_EQ(capturedCount("Failed response: status: Network Failure, code: 0"), 1u);
    EXPECT_EQ(backend.count("/ping"), 0u);
}

TEST(Pinning, AWrongHostIsRejected) {
    // The certificate is the one accepted elsewhere, but served from an address it is not valid
    // for. The log line is the same as for an unknown authority.
    Backend backend(serverWith("server", "127.0.0.2"));
    backend.reply("/ping", Reply(200, "application/json", "{}"));
    auto request = backend.client->anonymousRequest("/ping");
    EXPECT_EQ(backend.client->sendRequest(request)->status(), Status::NetworkFailure);
    EXPECT_EQ(capturedCount(rejection(request->url(), 2, kBothFiles)), 1u);
    EXPECT_EQ(backend.count("/ping"), 0u);
}

TEST(Pinning, NoUsableAnchorRejects) {
    Backend backend;
    backend.reply("/ping", Reply(200, "application/json", "{}"));
    // Having no anchors must mean refusal, not an unchecked connection. An unset list is printed
    // like an empty one, and names that yield no certificate are still printed while the count is
    // 0.
    struct Case {
        std::optional<std::vector<std::string>> files;
        std::string printed;
    } cases[] = {
        {std::vector<std::string>{}, "[]"},
        {std::nullopt, "[]"},
        // Names are looked up in the bundle only: nothing outside it counts.
        {std::vector<std::string>{"missing.crt", "../certs/ca.crt", zdtest::certsDirectory() + "/ca.crt", "Info.json"},
         "[\"missing.crt\", \"../certs/ca.crt\", \"" + zdtest::certsDirectory() + "/ca.crt\", \"Info.json\"]"},
    };
    for (auto& c : cases) {
        Log::clearCaptured();
        auto request = backend.client->anonymousRequest("/ping");
        request->setServerCertificateFiles(c.files);
        EXPECT_EQ(backend.client->sendRequest(request)->status(), Status::NetworkFailure);
        EXPECT_EQ(capturedCount(rejection(request->url(), 0, c.printed)), 1u) << c.printed;
    }
    EXPECT_EQ(backend.count("/ping"), 0u);
}

TEST(Pinning, ClientIdentityProblemsCancelTheExchange) {
    Backend backend;
    backend.reply("/ping", Reply(200, "application/json", "{}"));
    // An unset value or an absent file is logged as missed. A file that is there but cannot be
    // opened as a p12 with the passphrase is logged as invalid, which is also where authority.crt
    // ends up.
    struct Case {
        std::optional<std::string> file;
        std::optional<std::string> passphrase;
        const char* log;
    } cases[] = {
        {"client.p12", "WrongWrong", "Invalid client p12."},
        {"client.p12", std::nullopt, "Missed clientPublicKeyFile, clientPublicKeyPassphrase"},
        {std::nullopt, HTTPClient::clientKeyPassphrase(), "Missed clientPublicKeyFile, clientPublicKeyPassphrase"},
        {"absent.p12", HTTPClient::clientKeyPassphrase(), "Missed clientPublicKeyFile, clientPublicKeyPassphrase"},
        {"authority.crt", HTTPClient::clientKeyPassphrase(), "Invalid client p12."},
    };
    for (auto& c : cases) {
        Log::clearCaptured();
        auto request = backend.client->anonymousRequest("/ping");
        request->setClientPublicKeyFile(c.file);
        request->setClientPublicKeyPassphrase(c.passphrase);
        auto response = backend.client->sendRequest(request);
        EXPECT_EQ(response->status(), Status::NetworkFailure) << c.log;
        EXPECT_EQ(response->error()->code, -1012);
        EXPECT_EQ(capturedCount(c.log), 1u) << c.log;
    }
    EXPECT_EQ(backend.count("/ping"), 0u);
    EXPECT_FALSE(Log::capturedContains(HTTPClient::clientKeyPassphrase()));
}

TEST(Pinning, NoIdentityIsNeededWhenTheServerAsksForNone) {
    TestHTTPSServer::Options open;
    open.clientAuthority = "";
    Backend backend(open);
    backend.reply("/ping", Reply(200, "application/json", "{}"));
    auto request = backend.client->anonymousRequest("/ping");
    // The same unset file is a failure in the test above; here it does not matter, because the
    // server never asks for a certificate.
    request->setClientPublicKeyFile(std::nullopt);
    EXPECT_EQ(backend.client->sendRequest(request)->status(), Status::Success);
    EXPECT_EQ(capturedCount("Missed clientPublicKeyFile"), 0u);
}

TEST(Pinning, OtherAuthenticationMethodsAreCancelled) {
    Backend backend;
    // The header makes the difference: a plain 401 arrives as a service failure, but with
    // WWW-Authenticate it becomes a challenge that the sender cancels, and the caller sees a
    // network failure.
    backend.reply("/basic", Reply(401, "text/plain", "", {{"WWW-Authenticate", "Basic realm=\"x\""}}));
    auto response = backend.client->sendRequest(backend.client->anonymousRequest("/basic"));
    EXPECT_EQ(response->status(), Status::NetworkFailure);
    EXPECT_EQ(capturedCount("Got unexpected authentication method NSURLAuthenticationMethodHTTPBasic"), 1u);
}

TEST(Pinning, ResourcePathsStayInTheBundle) {
    std::string bundle = NSBundle::mainBundle()->bundlePath();
    using S = HTTPClient::Sender;
    // A bare name is joined to the bundle path without asking whether the file exists. A full path
    // has to lie in the bundle and exist; one that leads outside gives no path, nor does an unset
    // or empty name.
    EXPECT_EQ(S::pathForResource(std::string("server.crt")), bundle + "/server.crt");
    EXPECT_EQ(S::pathForResource(std::string("not-there.crt")), bundle + "/not-there.crt");
    EXPECT_EQ(S::pathForResource(bundle + "/server.crt"), bundle + "/server.crt");
    EXPECT_FALSE(S::pathForResource(bundle + "/not-there.crt"));
    EXPECT_FALSE(S::pathForResource(zdtest::certsDirectory() + "/ca.crt"));
    EXPECT_FALSE(S::pathForResource(std::string("../certs/ca.crt")));
    EXPECT_FALSE(S::pathForResource(std::string("..")));
    EXPECT_FALSE(S::pathForResource(std::nullopt));
    EXPECT_FALSE(S::pathForResource(std::string()));
}
