#include <gtest/gtest.h>

#include <optional>

#include "barcode/GS1ElementString.h"

TEST(GS1ElementString, SplitsIntoBracketedAIs) {
    struct Case {
        std::string text;
        std::optional<std::string> bracketed;
    } cases[] = {
        // Fixed-length fields need no separator.
        {"0198898765432106320201234515991231", "[01]98898765432106[3202]012345[15]991231"},
        {"00123456789012345675", "[00]123456789012345675"},
        // A variable-length field runs to the separator or to the end.
        {"019889876543210610ABC123", "[01]98898765432106[10]ABC123"},
        {"10123\x1d" "15991231", "[10]123[15]991231"},
        {"21A12\x1d" "10B34", "[21]A12[10]B34"},
        {"8200http://x.y/z", "[8200]http://x.y/z"},
        {"2401\x1d" "7003230101120000", "[240]1[7003]230101120000"},
        // A separator after a fixed field is tolerated, and one at the very end.
        {"0198898765432106\x1d" "10ABC\x1d", "[01]98898765432106[10]ABC"},
        // What does not split.
        {"", std::nullopt},
        {"1", std::nullopt},
        {"AB12", std::nullopt},
        {"0512345", std::nullopt},              // no AI starts with 05
        {"01123456", std::nullopt},             // AI 01 holds 14 digits
        {"0112345\x1d" "6789012345", std::nullopt},  // a separator inside a fixed field
        {"10\x1d" "15991231", std::nullopt},    // an empty field
        {"319", std::nullopt},                  // a four-digit AI cut short
    };
    for (const auto& c : cases) EXPECT_EQ(bracketedGS1ElementString(c.text), c.bracketed) << c.text;
}
