#pragma once
// The zbar image scanner and its results, without zbar's header: a scanner is configured per symbology and
// scans 8-bit grey pictures. Symbologies and settings are zbar's numbers (zbar_symbol_type_e and
// zbar_config_e). Debian's zbar has no PDF417 decoder, so a picture in which zbar finds nothing is given to
// zxing-cpp's PDF417 reader, unless PDF417 (or every symbology) was switched off; its symbols are reported
// with zbar's PDF417 type.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/NSObject.h"

// zbar's symbology numbers used here (zbar_symbol_type_e).
inline constexpr int ZBarSymbologyNone = 0;
inline constexpr int ZBarSymbologyPartial = 1;
inline constexpr int ZBarSymbologyPDF417 = 57;
// zbar's setting numbers (zbar_config_e).
inline constexpr int ZBarConfigEnable = 0;
inline constexpr int ZBarConfigMinLength = 0x20;

class ZBarSymbol {
public:
    ZBarSymbol(int type, std::optional<std::string> data, int quality = 1)
        : type_(type), data_(std::move(data)), quality_(quality) {}
    // zbar's symbol type.
    int type() const { return type_; }
    // The decoded text; none when the symbol carries none.
    const std::optional<std::string>& data() const { return data_; }
    int quality() const { return quality_; }

private:
    int type_;
    std::optional<std::string> data_;
    int quality_;
};

// The symbols of one picture, in the order the scanner reported them.
class ZBarSymbolSet : public NSObject {
public:
    ZBarSymbolSet() = default;
    explicit ZBarSymbolSet(std::vector<ZBarSymbol> symbols) : symbols_(std::move(symbols)) {}
    std::size_t count() const { return symbols_.size(); }
    std::vector<ZBarSymbol>::const_iterator begin() const { return symbols_.begin(); }
    std::vector<ZBarSymbol>::const_iterator end() const { return symbols_.end(); }

private:
    std::vector<ZBarSymbol> symbols_;
};

class ZBarImageScanner : public NSObject {
public:
    ZBarImageScanner();
    ~ZBarImageScanner() override;
    ZBarImageScanner(const ZBarImageScanner&) = delete;
    ZBarImageScanner& operator=(const ZBarImageScanner&) = delete;

    // zbar_image_scanner_set_config: answers zbar's result (0 on success). PDF417's own settings are only
    // remembered: querying or changing them in Debian's zbar, which has no such decoder, is unsafe.
    int setSymbology(int symbology, int config, int value);
    // Scans a grey picture, rows packed.
    std::vector<ZBarSymbol> scan(const std::uint8_t* gray, int width, int height);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool pdf417Enabled_ = true;
};

// zxing-cpp's PDF417 reader on a grey picture; none when it finds no symbol.
std::optional<std::string> ZBarReadPDF417WithZXing(const std::uint8_t* gray, int width, int height);

// zbar is opened when the first scanner is made, zxing-cpp's reader (a module in the bundle's lib/ folder)
// at the first picture in which zbar finds nothing. Without zbar a scanner takes no setting (answering 1)
// and finds only what zxing-cpp reads; without the reader no PDF417 is found; each says so once in the log.
// Tests name other libraries for zbar before its first use, to see a machine that lacks it.
void setZBarLibraryNamesForTesting(std::vector<std::string> names);
