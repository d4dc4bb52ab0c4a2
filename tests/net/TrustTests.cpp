/*
 * Checks certificate trust, certificate parsing and PKCS#12 import against the certificate files
 * of the test support. Each test loads its input by file name, hands it to the security calls and
 * compares the result type or status with the expected one. A trust object takes its chain and
 * host when it is built and its anchors afterwards, before evaluate(). The last test swaps the
 * OpenSSL library for one that cannot be opened, and has to reopen the real one before
 * certificates are used again.
 */
#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "foundation/Log.h"
#include "net/OpenSSLLibrary.h"
#include "net/SecTrust.h"

using namespace zdtest;

namespace {

std::vector<std::shared_ptr<SecCertificate>> anchors(std::initializer_list<const char*> names) {
    std::vector<std::shared_ptr<SecCertificate>> out;
    for (auto n : names) out.push_back(certificateFile(n));
    return out;
}

}  // namespace

TEST(Trust, AnchorsHostAndChainDecide) {
    struct Case {
        const char* what;
        const char* server;
        std::string host;
        // Unset and empty are different cases: unset leaves setAnchorCertificates uncalled, so the
        // system roots decide, while an empty vector is passed on and leaves no certificate to
        // anchor to.
        std::optional<std::vector<const char*>> anchorNames;
        SecTrustResultType expected;
    };
    std::vector<Case> cases = {
        {"development CA", "server.crt", "127.0.0.1", std::vector<const char*>{"ca.crt"}, SecTrustResultType::Unspecified},
        {"by DNS name", "server.crt", "localhost", std::vector<const char*>{"ca.crt"}, SecTrustResultType::Unspecified},
        {"leaf as its own anchor", "server.crt", "127.0.0.1", std::vector<const char*>{"server.crt"},
         SecTrustResultType::Unspecified},
        {"another CA", "server.crt", "127.0.0.1", std::vector<const char*>{"other-ca.crt"},
         SecTrustResultType::RecoverableTrustFailure},
        {"foreign server, our CA", "other-server.crt", "127.0.0.1", std::vector<const char*>{"ca.crt"},
         SecTrustResultType::RecoverableTrustFailure},
        {"wrong host", "server.crt", "127.0.0.2", std::vector<const char*>{"ca.crt"},
         SecTrustResultType::RecoverableTrustFailure},
        {"wrong name", "server.crt", "zendarox.example", std::vector<const char*>{"ca.crt"},
         SecTrustResultType::RecoverableTrustFailure},
        {"empty anchor list", "server.crt", "127.0.0.1", std::vector<const char*>{},
         SecTrustResultType::RecoverableTrustFailure},
        {"system roots", "server.crt", "127.0.0.1", std::nullopt, SecTrustResultType::RecoverableTrustFailure},
        // A client certificate is no server certificate, even from the right CA.
        {"client certificate", "client.crt", "127.0.0.1", std::vector<const char*>{"ca.crt"},
         SecTrustResultType::RecoverableTrustFailure},
    };
    for (auto& c : cases) {
        SecTrust trust({certificateFile(c.server)}, c.host);
        if (c.anchorNames) {
            std::vector<std::shared_ptr<SecCertificate>> list;
            for (auto n : *c.anchorNames) list.push_back(certificateFile(n));
            trust.setAnchorCertificates(list);
        }
        // The message is built only when the comparison fails, so failureReason() is read after
        // evaluate() has run.
        EXPECT_EQ(trust.evaluate(), c.expected) << c.what << ": " << trust.failureReason();
    }
    // Without a certificate to judge the result is Invalid, not a trust failure, although an
    // anchor is set.
    SecTrust nothing({}, "127.0.0.1");
    nothing.setAnchorCertificates(anchors({"ca.crt"}));
    EXPECT_EQ(nothing.evaluate(), SecTrustResultType::Invalid);
}

TEST(Trust, CertificatesComeOnlyFromWholeDER) {
    auto cert = certificateFile("ca.crt");
    ASSERT_TRUE(cert);
    EXPECT_EQ(cert->subjectSummary(), "Zendarox Development CA");
    NSData der = cert->derData();
    EXPECT_TRUE(SecCertificateCreateWithData(der));
    // Ten bytes short, the outer length promises more than is there. The extra byte further down
    // is the opposite case: the certificate itself is whole, and the leftover alone has to make it
    // refused.
    NSData truncated(der.begin(), der.end() - 10);
    EXPECT_FALSE(SecCertificateCreateWithData(truncated));
    NSData trailing = der;
    trailing.push_back(0);
    EXPECT_FALSE(SecCertificateCreateWithData(trailing));
    auto pem = NSFileManager::defaultManager().contentsAtPath(certsDirectory() + "/ca.crt");
    ASSERT_TRUE(pem);
    // The same file makes a certificate through certificateFile(), so turning PEM into DER is the
    // helper's work and not this function's.
    EXPECT_FALSE(SecCertificateCreateWithData(*pem));
    EXPECT_FALSE(SecCertificateCreateWithData({}));
}

TEST(Trust, PKCS12ImportNeedsThePassphrase) {
    auto p12 = NSFileManager::defaultManager().contentsAtPath(certsDirectory() + "/client.p12");
    ASSERT_TRUE(p12);
    std::vector<SecPKCS12ImportItem> items;
    ASSERT_EQ(SecPKCS12Import(*p12, clientPassphrase(), items), errSecSuccess);
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(items[0].identity);
    EXPECT_EQ(items[0].identity->certificate()->subjectSummary(), "Zendarox Development Client");
    ASSERT_FALSE(items[0].certChain.empty());
    EXPECT_EQ(items[0].certChain[0]->derData(), items[0].identity->certificate()->derData());

    // The list still holds the identity of the successful import, so finding it empty afterwards
    // shows that a failed import clears its output.
    EXPECT_EQ(SecPKCS12Import(*p12, "wrongwrong", items), errSecAuthFailed);
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(SecPKCS12Import(NSData{1, 2, 3}, clientPassphrase(), items), errSecDecode);
}

// OpenSSL is opened by the first certificate; when it cannot be, certificates and identities are refused as
// undecodable input is, trust fails, and the program says why once. Opened again, it works.
TEST(Trust, WithoutTheCryptoLibraryCertificatesAreRefusedAndItIsLoggedOnce) {
    const NSData der = certificateFileDER("ca.crt");
    ASSERT_FALSE(der.empty());
    auto p12 = NSFileManager::defaultManager().contentsAtPath(certsDirectory() + "/client.p12");
    ASSERT_TRUE(p12);
    Log::setCaptureEnabled(true);
    Log::clearCaptured();
    net::reopenOpenSSLLibraryForTesting({"libzd-no-such-ssl.so.3"});
    auto certificate = SecCertificateCreateWithData(der);
    std::vector<SecPKCS12ImportItem> items;
    const OSStatus imported = SecPKCS12Import(*p12, clientPassphrase(), items);
    // Results and log lines are only collected here and checked once the library is open again; an
    // ASSERT that returned earlier would leave the following tests without OpenSSL.
    auto lines = Log::captured();
    net::reopenOpenSSLLibraryForTesting();
    Log::setCaptureEnabled(false);

    EXPECT_FALSE(certificate);
    EXPECT_EQ(imported, errSecNotAvailable);
    EXPECT_TRUE(items.empty());
    int said = 0;
    for (const auto& line : lines) said += line.message.find("OpenSSL cannot be opened") != std::string::npos;
    // Two calls were refused, the certificate and the import, but one line is expected.
    EXPECT_EQ(said, 1);

    auto again = SecCertificateCreateWithData(der);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->subjectSummary(), "Zendarox Development CA");
    SecTrust trust({certificateFile("server.crt")}, "127.0.0.1");
    trust.setAnchorCertificates({again});
    EXPECT_EQ(trust.evaluate(), SecTrustResultType::Unspecified) << trust.failureReason();
    EXPECT_EQ(SecPKCS12Import(*p12, clientPassphrase(), items), errSecSuccess);
}
