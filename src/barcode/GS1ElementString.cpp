#include "barcode/GS1ElementString.h"

namespace {

bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }

// The number of digits of the AIs that start with these two digits (GS1 General Specifications, the AI
// table); 0 for prefixes that no AI uses.
int aiLength(int prefix) {
    if (prefix <= 4 || (prefix >= 10 && prefix <= 22) || prefix == 30 || prefix == 37 || prefix >= 90) return 2;
    switch (prefix) {
    case 23: case 24: case 25: case 40: case 41: case 42: case 71:
        return 3;
    case 31: case 32: case 33: case 34: case 35: case 36: case 39: case 43: case 70: case 72: case 80: case 81:
    case 82:
        return 4;
    default:
        return 0;
    }
}

// The length of AI and data together for the AIs whose fields have a predefined length, which are never
// followed by a separator; 0 for variable-length fields.
int predefinedLength(int prefix) {
    if (prefix == 0) return 20;
    if (prefix >= 1 && prefix <= 3) return 16;
    if (prefix == 4) return 18;
    if (prefix >= 11 && prefix <= 19) return 8;
    if (prefix == 20) return 4;
    if (prefix >= 31 && prefix <= 36) return 10;
    if (prefix == 41) return 16;
    return 0;
}

}  // namespace

std::optional<std::string> bracketedGS1ElementString(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    if (text.empty()) return std::nullopt;
    while (pos < text.size()) {
        if (pos + 2 > text.size() || !isASCIIDigit(text[pos]) || !isASCIIDigit(text[pos + 1])) return std::nullopt;
        int prefix = (text[pos] - '0') * 10 + (text[pos + 1] - '0');
        int length = aiLength(prefix);
        if (length == 0 || pos + static_cast<std::size_t>(length) > text.size()) return std::nullopt;
        for (int i = 2; i < length; ++i) {
            if (!isASCIIDigit(text[pos + static_cast<std::size_t>(i)])) return std::nullopt;
        }
        std::string_view ai = text.substr(pos, static_cast<std::size_t>(length));
        std::size_t dataStart = pos + ai.size();
        std::size_t dataEnd;
        if (int total = predefinedLength(prefix)) {
            dataEnd = pos + static_cast<std::size_t>(total);
            if (dataEnd > text.size()) return std::nullopt;
            if (text.substr(dataStart, dataEnd - dataStart).find(GS1GroupSeparator) != std::string_view::npos) {
                return std::nullopt;
            }
            pos = dataEnd;
            // Some encoders put a separator after fixed fields too; it carries nothing.
            if (pos < text.size() && text[pos] == GS1GroupSeparator) ++pos;
        } else {
            dataEnd = text.find(GS1GroupSeparator, dataStart);
            if (dataEnd == std::string_view::npos) dataEnd = text.size();
            pos = dataEnd < text.size() ? dataEnd + 1 : dataEnd;
        }
        if (dataEnd == dataStart) return std::nullopt;
        out += '[';
        out += ai;
        out += ']';
        out += text.substr(dataStart, dataEnd - dataStart);
    }
    return out;
}
