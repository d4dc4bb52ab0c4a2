/*
 * Sorts Bluetooth failures into general ones and ATT protocol ones, and wraps either in an
 * NSError. The numbers overlap, so a code means nothing without its domain: 6 is a connection
 * timeout in the first and an unsupported request in the second.
 */
#pragma once
// Error domains and codes of the Bluetooth stand-in, with the platform's values.
#include <string_view>

#include "foundation/NSError.h"

inline constexpr std::string_view CBErrorDomain = "CBErrorDomain";
inline constexpr std::string_view CBATTErrorDomain = "CBATTErrorDomain";

enum CBError : long {
    CBErrorUnknown = 0,
    CBErrorInvalidParameters = 1,
    CBErrorInvalidHandle = 2,
    CBErrorNotConnected = 3,
    CBErrorOutOfSpace = 4,
    CBErrorOperationCancelled = 5,
    CBErrorConnectionTimeout = 6,
    CBErrorPeripheralDisconnected = 7,
    CBErrorUUIDNotAllowed = 8,
    CBErrorAlreadyAdvertising = 9,
    CBErrorConnectionFailed = 10,
};

// Values without a name here can occur, as errorFromBlueZ casts any code from 0x01 to 0xFF; the
// fixed underlying type makes that valid.
enum CBATTError : long {
    CBATTErrorSuccess = 0x00,
    CBATTErrorInvalidHandle = 0x01,
    CBATTErrorReadNotPermitted = 0x02,
    CBATTErrorWriteNotPermitted = 0x03,
    CBATTErrorInsufficientAuthentication = 0x05,
    CBATTErrorRequestNotSupported = 0x06,
    CBATTErrorInvalidOffset = 0x07,
    CBATTErrorInsufficientAuthorization = 0x08,
    CBATTErrorInvalidAttributeValueLength = 0x0D,
    CBATTErrorUnlikelyError = 0x0E,
};

// Taking the enum type rather than a plain number ties the code to its domain.
inline NSError CBMakeError(CBError code, std::string description = {}) {
    return NSError(std::string(CBErrorDomain), code, std::move(description));
}
inline NSError CBMakeATTError(CBATTError code, std::string description = {}) {
    return NSError(std::string(CBATTErrorDomain), code, std::move(description));
}
