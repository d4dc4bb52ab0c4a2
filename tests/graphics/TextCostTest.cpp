// What a text costs to lay out, measured against ordinary text of the same length: no text, whatever its shape,
// costs more than 8 times the processor time of the costliest ordinary paragraph (words of the scripts the
// application shows) of its length; and ordinary text of every script costs about its length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/UTF16.h"
#include "graphics/NSAttributedString.h"
#include "graphics/TextLayout.h"
#include "graphics/UIFont.h"
#include "testing/CostGrowth.h"

namespace text_cost {

// A text of about `units` UTF-16 units.
using TextOfLength = std::function<std::u16string(std::size_t units)>;

struct Sample {
    const char* name;
    TextOfLength make;
};

// The costly shapes, in groups of about the same cost to measure.
struct Shapes {
    const char* name;
    std::vector<Sample> samples;
};

std::u16string repeatedTo(std::size_t units, std::u16string_view piece) {
    std::u16string out;
    while (out.size() + piece.size() <= units) out += piece;
    return out;
}

// Words, with a space after each, in the way the script writes them; `every` spaces only after that many units
// (scripts that write phrases, not words, apart).
TextOfLength words(std::u16string_view text, std::size_t every = 0) {
    return [text = std::u16string(text), every](std::size_t units) {
        std::u16string out, phrase;
        std::size_t from = 0;
        while (out.size() + phrase.size() < units) {
            std::size_t space = text.find(u' ', from);
            std::u16string_view word = std::u16string_view(text).substr(from, space == std::u16string::npos ? std::u16string::npos : space - from);
            from = space == std::u16string::npos ? 0 : space + 1;
            phrase += word;
            if (every == 0 || phrase.size() >= every) {
                out += phrase;
                out += u' ';
                phrase.clear();
            }
        }
        return out.substr(0, units);
    };
}

// Paragraphs of offers' conditions as the languages the application shows write them.
const Sample kOrdinary[] = {
    {"Latin words", words(u"Get 15% off every purchase over 3000 at all our shops until the end of the month, "
                          u"with your loyalty card shown at the till; the offer cannot be combined with others.")},
    {"Cyrillic words", words(u"Скидка 15% на все покупки от 3000 рублей во всех наших магазинах до конца месяца "
                             u"при предъявлении карты постоянного покупателя на кассе; не суммируется с другими.")},
    {"Thai", words(u"ส่วนลด พิเศษ สำหรับ สมาชิก ทุก ท่าน ที่ ร้านค้า ของ เรา ใน เดือนนี้ รับ คะแนน สะสม เพิ่ม "
                   u"เมื่อ ซื้อ สินค้า ครบ ตาม เงื่อนไข ที่ กำหนด", 72)},
    {"Khmer", words(u"ការ\u200Bបញ្ចុះ\u200Bតម្លៃ ពិសេស\u200Bសម្រាប់ សមាជិក\u200Bទាំងអស់ នៅ\u200Bហាង\u200Bរបស់\u200Bយើង "
                    u"ក្នុង\u200Bខែ\u200Bនេះ", 60)},
    {"Lao", words(u"ສ່ວນ ຫຼຸດ ພິ ເສດ ສຳ ລັບ ສະ ມາ ຊິກ ທຸກ ທ່ານ ທີ່ ຮ້ານ ຂອງ ພວກ ເຮົາ ໃນ ເດືອນ ນີ້", 60)},
    {"Arabic", words(u"خصم خاص لجميع أعضاء بطاقة الولاء على كل المشتريات في المتاجر حتى نهاية الشهر، "
                     u"لا يجمع مع عروض أخرى.")},
    {"Devanagari", words(u"सभी सदस्यों के लिए विशेष छूट, दुकानों में खरीद पर महीने के अंत तक, "
                         u"कार्ड दिखाने पर; अन्य प्रस्तावों के साथ नहीं।")},
    {"CJK", [](std::size_t units) {
         return repeatedTo(units, u"会员专享折扣：凡在本店购物满三千元，出示会员卡即可享受百分之十五的优惠，本优惠不与其他活动同享。");
     }},
};

std::u16string codePoints(char32_t first, std::size_t count, std::size_t units) {
    std::u16string out;
    for (char32_t c = first; out.size() + 2 <= units && c < first + count; ++c) {
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

// The costly shapes found so far: whitespace, separators and invisible characters between characters a font
// takes for marks, long words and clusters, many lines, characters no font has; in groups of about the same cost
// to measure.
const Shapes kShapes[] = {
    {"WhitespaceSeparatorsAndDirections",
     {
         {"spaces", [](std::size_t n) { return u"x" + std::u16string(n - 2, u' ') + u"y"; }},
         {"spaces with U+200B between", [](std::size_t n) { return u"x" + repeatedTo(n - 2, u" \u200B") + u"y"; }},
         {"tabs", [](std::size_t n) { return u"x" + std::u16string(n - 2, u'\t') + u"y"; }},
         {"vertical tabs", [](std::size_t n) { return repeatedTo(n, u"x\u000B"); }},
         {"Latin and Arabic letters in turn", [](std::size_t n) { return repeatedTo(n, u"a\u0628"); }},
         {"Arabic letters with LRM between", [](std::size_t n) { return repeatedTo(n, u"\u0628\u200E"); }},
         {"Latin and Cyrillic letters in turn after an Arabic word",
          [](std::size_t n) { return u"\u0628\u0627\u0628 " + repeatedTo(n - 4, u"a\u0430"); }},
         {"direction marks", [](std::size_t n) { return repeatedTo(n, u"\u200E\u200F"); }},
         {"Arabic letters with tabs between", [](std::size_t n) { return repeatedTo(n, u"\u0628\t"); }},
         {"U+001D then pseudo-marks after U+200B",
          [](std::size_t n) { return u"a\u001D" + repeatedTo(n - 2, u"\u200B\uFC5E"); }},
         {"U+001F then pseudo-marks after U+200B",
          [](std::size_t n) { return u"a\u001F" + repeatedTo(n - 2, u"\u200B\uFC5E"); }},
     }},
    {"MarksWordsAndLines",
     {
         {"pseudo-marks", [](std::size_t n) { return u"\u0628" + repeatedTo(n - 1, u"\uFC5E"); }},
         {"pseudo-marks with U+200B between", [](std::size_t n) { return u"\u0628" + repeatedTo(n - 1, u"\uFC5E\u200B"); }},
         {"pseudo-marks with soft hyphens between",
          [](std::size_t n) { return u"\u0628" + repeatedTo(n - 1, u"\uFC5E\u00AD"); }},
         {"one long word", [](std::size_t n) { return std::u16string(n, u'x'); }},
         {"one long Devanagari word", [](std::size_t n) { return repeatedTo(n, u"क्षत्रियस्त्री"); }},
         {"one long Arabic word", [](std::size_t n) { return repeatedTo(n, u"لالملاسلا"); }},
         {"a letter with many marks", [](std::size_t n) { return u"a" + std::u16string(n - 1, u'\u0301'); }},
         {"marks with ZWNJ between", [](std::size_t n) { return u"a" + repeatedTo(n - 1, u"\u0301\u200C"); }},
         {"marks with U+200B between", [](std::size_t n) { return u"a" + repeatedTo(n - 1, u"\u0301\u200B"); }},
         {"NULs among marks", [](std::size_t n) { return u"a" + repeatedTo(n - 1, std::u16string(u"\u0301\u0301") + u'\0'); }},
         {"one-letter words", [](std::size_t n) { return repeatedTo(n, u"x "); }},
         {"wide letters", [](std::size_t n) { return std::u16string(n, u'Щ'); }},
         {"empty lines", [](std::size_t n) { return std::u16string(n, u'\n'); }},
         {"lines of one letter", [](std::size_t n) { return repeatedTo(n, u"x\n"); }},
     }},
    {"CharactersAndClusters",
     {
         {"private use characters", [](std::size_t n) { return codePoints(0xF0000, 0xFFFE, n); }},
         {"one private use character", [](std::size_t n) { return repeatedTo(n, u"\U000F0000"); }},
         {"CJK extension B", [](std::size_t n) { return codePoints(0x20000, 0xA6D0, n); }},
         {"CJK, each character once", [](std::size_t n) { return codePoints(0x4E00, 0x5200 * 4, n); }},
         {"one Hangul cluster", [](std::size_t n) { return std::u16string(n, u'\u1100'); }},
         {"ZWJ chains", [](std::size_t n) { return repeatedTo(n, u"\U0001F468\u200D"); }},
         {"emoji modifiers", [](std::size_t n) { return u"\U0001F44D" + repeatedTo(n - 2, u"\U0001F3FD"); }},
         {"flags", [](std::size_t n) { return repeatedTo(n, u"\U0001F1F7\U0001F1FA"); }},
         {"Tibetan stack", [](std::size_t n) { return u"\u0F40" + repeatedTo(n - 1, u"\u0F90\u0F71"); }},
         {"Myanmar cluster", [](std::size_t n) { return u"\u1000" + repeatedTo(n - 1, u"\u103B\u1039\u1000"); }},
     }},
};

NSAttributedString shown(const std::u16string& text) {
    NSAttributes attributes;
    attributes[std::string(NSFontAttributeName)] = Value(UIFont::systemFontOfSize(17));
    return NSAttributedString(UTF16::toUTF8(text), attributes);
}

// The text laid out as labels and the fuzz target lay it out: wrapped at a narrow and at a wide width, and on
// one line.
std::function<void()> layingOut(const std::u16string& text) {
    auto attributed = std::make_shared<NSAttributedString>(shown(text));
    return [attributed] {
        for (CGFloat width : {40.0f, 300.0f, 0.0f}) {
            TextLayout::Options options;
            options.width = width;
            TextLayout layout(*attributed, options);
            ASSERT_GE(layout.lineCount(), 1);
        }
    };
}

zdtest::GrowthStep layingOutTextOf(TextOfLength make) {
    return [make](std::size_t units) { return layingOut(make(units)); };
}

double costOf(const std::u16string& text) {
    return zdtest::typicalCpuSeconds(layingOut(text), zdtest::CostClock::Process, 3, 0.2);
}

// Half the units a layout takes, a long conditions text.
constexpr std::size_t kUnits = 32'768;

// Growth from 4,096 units to the 65,536 a layout takes at most that of work in time to the length; the figures are
// shown either way.
void expectLinear(const std::string& name, const zdtest::GrowthStep& step) {
    const auto growth = zdtest::costGrowsLinearly(name, step, kUnits / 8, {16, zdtest::CostClock::Process});
    std::printf("%s\n", growth.message());
    EXPECT_TRUE(growth);
}

class TextLayoutCostOfShapes : public ::testing::TestWithParam<Shapes> {};

TEST_P(TextLayoutCostOfShapes, NoneCostsMoreThanEightTimesTheCostliestOrdinaryTextOfItsLength) {
    double ordinary = 0;
    std::string costliest;
    for (const auto& sample : kOrdinary) {
        const std::u16string text = sample.make(kUnits);
        ASSERT_GE(text.size(), kUnits - 64) << sample.name;
        const double cost = costOf(text);
        std::printf("%-56s %.4f s\n", sample.name, cost);
        if (cost > ordinary) ordinary = cost, costliest = sample.name;
    }
    for (const auto& shape : GetParam().samples) {
        const std::u16string text = shape.make(kUnits);
        ASSERT_GE(text.size(), kUnits - 64) << shape.name;
        ASSERT_LE(text.size(), kUnits) << shape.name;
        const double cost = costOf(text);
        std::printf("%-56s %.4f s, %.1f times\n", shape.name, cost, cost / ordinary);
        EXPECT_LE(cost, 8 * ordinary) << shape.name << " costs " << cost << " s, the costliest ordinary text ("
                                      << costliest << ") " << ordinary << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(TextLayoutCost, TextLayoutCostOfShapes, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shapes>& info) { return info.param.name; });

// Paragraphs of every script cost about their length: Pango reads the words of a script without spaces between
// them (Thai, Khmer, Lao) from a dictionary, in time to all of what it reads at once.
TEST(TextLayoutCost, OrdinaryTextOfEveryScriptCostsAboutItsLength) {
    for (const auto& sample : kOrdinary) expectLinear(sample.name, layingOutTextOf(sample.make));
}

// Runs of whitespace cost about their length whatever the width, however many lines they fill.
TEST(TextLayoutCost, WhitespaceCostsAboutItsLength) {
    for (const auto& sample : kShapes[0].samples) {
        const std::string name = sample.name;
        if (name != "spaces" && name != "spaces with U+200B between" && name != "tabs") continue;
        expectLinear(name, layingOutTextOf(sample.make));
    }
}

// A paragraph of both directions laid out on one line (measured for a label, or clipped) costs about its length
// however many runs of either direction, script or face it has.
TEST(TextLayoutCost, TextOfBothDirectionsOnOneLineCostsAboutItsLength) {
    for (const auto& sample : kShapes[0].samples) {
        const std::string name = sample.name;
        if (name != "Latin and Arabic letters in turn" && name != "Latin and Cyrillic letters in turn after an Arabic word")
            continue;
        expectLinear(name, [make = sample.make](std::size_t units) {
            auto text = std::make_shared<NSAttributedString>(shown(make(units)));
            return [text] { ASSERT_EQ(TextLayout(*text, {}).lineCount(), 1); };
        });
    }
}

// Characters no installed font has (private use, unassigned, CJK ones on a machine without CJK fonts), each seen
// for the first time, cost about what as many of one such character cost: what has no font is found out once for
// all of them, not searched for each.
TEST(TextLayoutCost, CharactersNoFontHasCostAboutWhatOneOfThemRepeatedCosts) {
    constexpr std::size_t kCharacters = 4'096;
    char32_t next = 0x40000;  // unassigned planes: none of these has been laid out before in the process
    auto fresh = [&] {
        std::u16string text;
        for (std::size_t i = 0; i < kCharacters; ++i, ++next) {
            text += static_cast<char16_t>(0xD800 + ((next - 0x10000) >> 10));
            text += static_cast<char16_t>(0xDC00 + ((next - 0x10000) & 0x3FF));
        }
        return text;
    };
    layingOut(fresh())();  // what is made once a process
    std::vector<double> distinct, repeated;
    for (int run = 0; run < 5; ++run) {
        const std::u16string text = fresh();
        const std::u16string one = repeatedTo(text.size(), text.substr(0, 2));
        distinct.push_back(zdtest::typicalCpuSeconds(layingOut(text), zdtest::CostClock::Process, 1, 0));
        repeated.push_back(zdtest::typicalCpuSeconds(layingOut(one), zdtest::CostClock::Process, 1, 0));
    }
    std::sort(distinct.begin(), distinct.end());
    std::sort(repeated.begin(), repeated.end());
    std::printf("each once %.4f s, one of them %.4f s\n", distinct[2], repeated[2]);
    EXPECT_LE(distinct[2], 2 * repeated[2]) << kCharacters << " characters each once cost " << distinct[2]
                                            << " s, one of them as many times " << repeated[2] << " s";
}

}  // namespace text_cost
