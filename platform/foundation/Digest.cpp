/*
 * Hashes a byte string in one pass through GLib and returns the raw digest or its hex text. The
 * public functions choose the checksum type for one shared helper, and the Hex variants send its
 * result through hex().
 */
#include "foundation/Digest.h"

#include <glib.h>

namespace {
// GLib's checksums: GLib is in every program already (pango's), where a crypto library would be mapped and
// started only for these.
std::vector<std::uint8_t> digest(GChecksumType type, std::string_view bytes) {
    GChecksum* checksum = g_checksum_new(type);
    // The length is passed explicitly, so zero bytes in the input are hashed like any others.
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
    std::vector<std::uint8_t> out(static_cast<std::size_t>(g_checksum_type_get_length(type)));
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    gsize length = out.size();
    g_checksum_get_digest(checksum, out.data(), &length);
    g_checksum_free(checksum);
    out.resize(length);
    return out;
}
}  // namespace

namespace Digest {
std::vector<std::uint8_t> sha1(std::string_view b) { return digest(G_CHECKSUM_SHA1, b); }
std::vector<std::uint8_t> md5(std::string_view b) { return digest(G_CHECKSUM_MD5, b); }
std::vector<std::uint8_t> sha256(std::string_view b) { return digest(G_CHECKSUM_SHA256, b); }
std::string sha1Hex(std::string_view b) { return hex(sha1(b)); }
std::string md5Hex(std::string_view b) { return hex(md5(b)); }
std::string sha256Hex(std::string_view b) { return hex(sha256(b)); }
std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        // High half first: 0x0F becomes "0f", so leading zeros are kept.
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}
}  // namespace Digest
