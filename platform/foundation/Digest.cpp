#include "foundation/Digest.h"

#include <openssl/evp.h>

namespace {
std::vector<std::uint8_t> digest(const EVP_MD* md, std::string_view bytes) {
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, md, nullptr);
    out.resize(len);
    return out;
}
}  // namespace

namespace Digest {
std::vector<std::uint8_t> sha1(std::string_view b) { return digest(EVP_sha1(), b); }
std::vector<std::uint8_t> md5(std::string_view b) { return digest(EVP_md5(), b); }
std::vector<std::uint8_t> sha256(std::string_view b) { return digest(EVP_sha256(), b); }
std::string sha1Hex(std::string_view b) { return hex(sha1(b)); }
std::string md5Hex(std::string_view b) { return hex(md5(b)); }
std::string sha256Hex(std::string_view b) { return hex(sha256(b)); }
std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}
}  // namespace Digest
