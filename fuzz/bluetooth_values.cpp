// The Bluetooth value parsing of the hardware card: characteristic values of any length read as numbers and
// texts within their bytes, and any advertised name or firmware text parses or is refused.
#include "FuzzSupport.h"
#include "Hardware/HWCardFirmwareFormatter.h"
#include "Hardware/HWCardHardwareIdentifier.h"
#include "Hardware/HWCardPartnerFilter.h"
#include "Hardware/NSData+HWHardware.h"
#include "Hardware/NSString+HWHardware.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool prepared = (fuzz::prepareSandbox(), true);
    (void)prepared;
    const NSData value(data, data + size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Values as the card service reads them.
    HWHardware::integerValue(value);
    HWHardware::int8Value(value);
    HWHardware::int16Value(value);
    HWHardware::floatValue(value);
    const NSData trimmed = HWHardware::trimmedData(value);
    if (trimmed.size() > value.size() || !std::equal(trimmed.begin(), trimmed.end(), value.begin()))
        fuzz::violated("trimming keeps the leading bytes");
    const std::string ascii = HWHardware::stringWithHardwareData(trimmed);
    for (unsigned char c : ascii)
        if (c > 0x7F) fuzz::violated("a hardware text is ASCII");
    // Hexadecimal text both ways.
    if (HWHardware::dataWithHexString(text).size() != (size + 1) / 2)
        fuzz::violated("hex text gives a byte per two characters");
    if (HWHardware::hexString(value).size() != 3 * size) fuzz::violated("each byte is written as \" xx\"");
    HWHardware::hexValue(text);
    NSData zeroed = value;
    HWHardware::nulifyBytesInRange(zeroed, size / 3, size);

    // Texts the card advertises or reports.
    auto identifier = HWCardHardwareIdentifier::cardHardwareIdentifierWithString(text);
    if (identifier) identifier->description();
    HWCardFirmwareFormatter firmware(ascii);
    firmware.verificationSupported();
    firmware.batteryVoltageSupported();
    HWCardPartnerFilterAccepts(std::string(text), "ZD", true);
    return 0;
}
