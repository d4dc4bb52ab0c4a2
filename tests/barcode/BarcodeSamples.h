#pragma once
// One text per row of the symbology table that its symbology carries, and the text a reader gives back for
// it (zbar reports Codabar with its start and stop characters and DataBar with its "01").
#include <string>
#include <string_view>

struct BarcodeSample {
    std::string_view name;
    std::string text;
    std::string read;
};

inline const BarcodeSample kBarcodeSamples[] = {
    {"barcode_CODE_39", "ZX-2024 CARD", "ZX-2024 CARD"},
    {"barcode_CODE_93", "Zendarox-93", "Zendarox-93"},
    {"barcode_CODE_128", "Zendarox 0123456789", "Zendarox 0123456789"},
    {"barcode_CODABAR", "12345678", "A12345678A"},
    {"barcode_EAN_8", "96385074", "96385074"},
    {"barcode_EAN_13", "4601234567893", "4601234567893"},
    {"barcode_ITF", "12345678901231", "12345678901231"},
    {"barcode_AZTEC", "Zendarox Aztec 12345", "Zendarox Aztec 12345"},
    {"barcode_DATA_MATRIX", "Zendarox Data Matrix 12345", "Zendarox Data Matrix 12345"},
    {"barcode_MAXICODE", "Zendarox MaxiCode 12345", "Zendarox MaxiCode 12345"},
    {"barcode_PDF_417", "Zendarox PDF417 card 0123456789", "Zendarox PDF417 card 0123456789"},
    {"barcode_QR_CODE", "https://zendarox.example/карта?id=42", "https://zendarox.example/карта?id=42"},
    {"barcode_RSS_14", "0100012345678905", "0100012345678905"},
    {"barcode_RSS_EXPANDED", "0198898765432106320201234515991231", "0198898765432106320201234515991231"},
    {"barcode_UPC_A", "036000291452", "036000291452"},
    {"barcode_UPC_E", "01234565", "01234565"},
    {"barcode_UPC_EAN_EXTENSION", "460123456789312", "460123456789312"},
};
