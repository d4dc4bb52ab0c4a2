#pragma once
// Reading rendered barcodes back in tests: zbar for what it decodes, zxing-cpp's reader for what it cannot.
#include <optional>
#include <string>
#include <vector>

#include "barcode/BarcodeWriter.h"

class UIImage;

struct ReadSymbol {
    int type = 0;  // zbar's symbol type
    std::string text;
};

// Every symbol zbar finds with all its decoders on (so UPC-A, UPC-E and add-ons are reported as such) and
// interleaved 2 of 5 down to two digits.
std::vector<ReadSymbol> readWithZbar(const UIImage& image);

// The text of the first symbol of that format zxing-cpp finds; nothing when it finds none.
std::optional<std::string> readWithZXing(const UIImage& image, BarcodeFormat format);
