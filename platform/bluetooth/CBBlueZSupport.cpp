/*
 * Translates between the texts BlueZ sends over D-Bus and the UUID, identifier and error types on
 * the platform's side. The functions keep no state, so they can be called in whatever order suits
 * the caller. Malformed UUIDs and addresses come back as nullopt, unknown characteristic flags are
 * skipped, and unrecognized errors or reasons fall to a general code. The error mapping is a
 * cascade whose order matters: general D-Bus failures, then BlueZ's error name, then the message
 * text where the name is too broad.
 */
#include "bluetooth/CBBlueZSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bluetooth/CBError.h"
#include "bluetooth/CBService.h"

namespace bluez {

namespace {

constexpr std::string_view kErrorPrefix = "org.bluez.Error.";

bool onBluetoothBase(const std::array<std::uint8_t, 16>& bytes) {
    // Zero expands to the bare base UUID, which serves as the pattern. The first four bytes are
    // left out because a short UUID puts its value there.
    auto base = CBUUID::UUIDWith16Bit(0).bytes();
    return std::equal(bytes.begin() + 4, bytes.end(), base.begin() + 4);
}

std::string hex(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    char buffer[3];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(buffer, sizeof buffer, "%02x", bytes[i]);
        out += buffer;
    }
    return out;
}

bool contains(const std::string& text, std::string_view part) {
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    };
    return lower(text).find(lower(std::string(part))) != std::string::npos;
}

// "Operation failed with ATT error: 0x0e" carries the ATT code itself.
std::optional<long> attCodeIn(const std::string& message) {
    auto at = message.find("ATT error: 0x");
    if (at == std::string::npos) return std::nullopt;
    // 13 is the length of "ATT error: 0x", so strtol starts at the digits and "0x0e" gives 14.
    // When no digit follows, end stays at digits. Zero is refused as the ATT success code, and an
    // ATT code is one byte, hence the 0xFF limit.
    const char* digits = message.c_str() + at + 13;
    char* end = nullptr;
    long code = std::strtol(digits, &end, 16);
    if (end == digits || code <= 0 || code > 0xFF) return std::nullopt;
    return code;
}

}  // namespace

std::optional<CBUUID> uuidFromText(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    auto full = CBUUID::fromString(text);
    if (!full || full->length() != 16 || !onBluetoothBase(full->bytes())) return full;
    auto& b = full->bytes();
    // With a zero upper half the value fits 16 bits: 0000ff01 gives 0xff << 8 | 0x01, so FF01.
    // Otherwise all four bytes are kept, and 12345678 on the base becomes a 32-bit UUID.
    if (b[0] == 0 && b[1] == 0) return CBUUID::UUIDWith16Bit(static_cast<std::uint16_t>(b[2] << 8 | b[3]));
    return CBUUID::fromString(hex(b.data(), 4));
}

std::string uuidText(const CBUUID& uuid) {
    // bytes() holds 16 bytes for a short UUID too, so FF01 is written out in full on the base.
    auto& b = uuid.bytes();
    return hex(&b[0], 4) + "-" + hex(&b[4], 2) + "-" + hex(&b[6], 2) + "-" + hex(&b[8], 2) + "-" + hex(&b[10], 6);
}

unsigned propertiesFromFlags(const std::vector<std::string>& flags) {
    unsigned out = 0;
    for (auto& f : flags) {
        if (f == "broadcast") out |= CBCharacteristicPropertyBroadcast;
        else if (f == "read") out |= CBCharacteristicPropertyRead;
        else if (f == "write-without-response") out |= CBCharacteristicPropertyWriteWithoutResponse;
        else if (f == "write") out |= CBCharacteristicPropertyWrite;
        else if (f == "notify") out |= CBCharacteristicPropertyNotify;
        else if (f == "indicate") out |= CBCharacteristicPropertyIndicate;
    }
    return out;
}

std::optional<NSUUID> identifierForAddress(std::string_view address) {
    if (address.size() != 17) return std::nullopt;
    std::string digits;
    for (std::size_t i = 0; i < address.size(); ++i) {
        char c = address[i];
        // Positions 2, 5, 8, 11 and 14 must be colons and the rest hex digits, which leaves
        // exactly twelve digits. They are upper-cased so that the case of the address does not
        // change the text built below: AABBCCDD-EEFF-4000-8000-000000000000 for the header's
        // example.
        if (i % 3 == 2) {
            if (c != ':') return std::nullopt;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return NSUUID::fromString(digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-4000-8000-000000000000");
}

NSError errorFromBlueZ(const std::string& name, const std::string& message, Operation operation) {
    std::string description = (message.empty() ? std::string("BlueZ refused the request") : message) + " (" + name + ")";
    auto att = [&](CBATTError code) { return CBMakeATTError(code, description); };
    auto cb = [&](CBError code) { return CBMakeError(code, description); };
    if (name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.Timeout" ||
        name == "org.freedesktop.DBus.Error.TimedOut")
        return cb(CBErrorConnectionTimeout);
    // DoesNotExist has BlueZ's prefix but is tested ahead of the connection rule below, so a
    // missing object reads as an invalid handle even while connecting.
    if (name == "org.freedesktop.DBus.Error.UnknownObject" || name == "org.freedesktop.DBus.Error.UnknownMethod" ||
        name == "org.bluez.Error.DoesNotExist")
        return cb(CBErrorInvalidHandle);
    if (name.rfind(kErrorPrefix, 0) != 0) return cb(CBErrorUnknown);
    std::string kind = name.substr(kErrorPrefix.size());
    if (kind == "NotConnected") return cb(CBErrorNotConnected);
    if (operation == Operation::Connect) return cb(CBErrorConnectionFailed);
    if (kind == "NotPermitted") {
        // The message is asked first because it can name a cause the operation cannot: a read
        // refused as "Not paired" becomes insufficient authentication, not a read that is not
        // permitted.
        if (contains(message, "not paired")) return att(CBATTErrorInsufficientAuthentication);
        if (contains(message, "write not permitted")) return att(CBATTErrorWriteNotPermitted);
        if (contains(message, "read not permitted")) return att(CBATTErrorReadNotPermitted);
        if (operation == Operation::Read) return att(CBATTErrorReadNotPermitted);
        if (operation == Operation::Write) return att(CBATTErrorWriteNotPermitted);
        return cb(CBErrorUnknown);
    }
    if (kind == "NotAuthorized") return att(CBATTErrorInsufficientAuthorization);
    if (kind == "NotSupported") return att(CBATTErrorRequestNotSupported);
    if (kind == "InvalidOffset") return att(CBATTErrorInvalidOffset);
    if (kind == "InvalidValueLength") return att(CBATTErrorInvalidAttributeValueLength);
    if (kind == "InvalidArguments") {
        if (contains(message, "offset")) return att(CBATTErrorInvalidOffset);
        if (contains(message, "length")) return att(CBATTErrorInvalidAttributeValueLength);
        return cb(CBErrorInvalidParameters);
    }
    // The cast also keeps codes that CBATTError has no name for, such as 0x80. A message without a
    // usable code falls through to CBErrorUnknown.
    if (kind == "Failed")
        if (auto code = attCodeIn(message)) return att(static_cast<CBATTError>(*code));
    return cb(CBErrorUnknown);
}

NSError disconnectionError(const std::string& reason) {
    if (reason == "org.bluez.Reason.Timeout") return CBMakeError(CBErrorConnectionTimeout, "The connection has timed out unexpectedly.");
    if (reason == "org.bluez.Reason.Remote")
        return CBMakeError(CBErrorPeripheralDisconnected, "The specified device has disconnected from us.");
    return CBMakeError(CBErrorConnectionFailed, "The connection has failed unexpectedly.");
}

}  // namespace bluez
