#pragma once
// Conversions between the platform's certificates and GLib's TLS certificates, for the engine's TLS
// challenges. Internal to the engine.
#include <memory>
#include <vector>

typedef struct _GTlsCertificate GTlsCertificate;
class NSURLCredential;
class SecCertificate;

namespace webkit {

// The server's chain as GLib gives it (the certificate, then its issuers), as platform certificates.
std::vector<std::shared_ptr<SecCertificate>> certificateChain(GTlsCertificate* certificate);

// The credential's identity (its key, certificate and chain) as a GLib certificate with its private key, or
// null. The key passes through memory only, and that memory is wiped.
GTlsCertificate* tlsCertificateForIdentity(const NSURLCredential& credential);

}  // namespace webkit
