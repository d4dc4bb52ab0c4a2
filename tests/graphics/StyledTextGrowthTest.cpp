// Styled text from outside (offer conditions, markup from the server) costs about its size, whatever its
// shape: many runs, many selectors or rules, deep unclosed nesting, many attributes.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "graphics/NSAttributedString.h"
#include "graphics/TextLayout.h"
#include "graphics/UIColor.h"
#include "testing/CostGrowth.h"

namespace {

std::shared_ptr<NSAttributedString> importStyledText(const std::string& html, NSError* error = nullptr) {
    NSData data(html.begin(), html.end());
    return NSAttributedString::initWithData(
        data, {{std::string(NSDocumentTypeDocumentAttribute), Value(NSHTMLTextDocumentType)}}, error);
}

std::string repeatedPiece(const std::string& piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// The step that imports the document made for each size (`times` over, for steps too quick to measure once).
zdtest::GrowthStep importing(std::function<std::string(std::size_t)> document, int times = 1) {
    return [document, times](std::size_t n) {
        auto html = std::make_shared<std::string>(document(n));
        return [html, times] {
            for (int i = 0; i < times; ++i) importStyledText(*html);
        };
    };
}

// A paragraph whose runs alternate between two styles.
std::string alternatingRuns(std::size_t n) { return "<p>" + repeatedPiece("<b>x</b>y", n); }
// One rule whose selector list names the same tag n times, and n elements it matches.
std::string longSelectorList(std::size_t n) {
    return "<style>" + repeatedPiece("b,", n - 1) + "b{color:red}</style>" + repeatedPiece("<b>x</b>", n);
}
// n rules that match every element, and n elements.
std::string universalRules(std::size_t n) {
    return "<style>" + repeatedPiece("*{color:red}", n) + "</style>" + repeatedPiece("<b>x</b>", n);
}
// A link whose address grows with the document, around runs that each carry it.
std::string longLink(std::size_t n) {
    return "<a href=\"https://example.com/" + repeatedPiece("x", 10 * n) + "\">" + repeatedPiece("<i>x</i>y", n / 2) + "</a>";
}
std::string styleComments(std::size_t n) { return "<style>" + repeatedPiece("/**/", n) + "b{color:red}</style><b>x</b>"; }
std::string unclosedTags(std::size_t n) { return repeatedPiece("<b>", n) + "x"; }
// Paragraphs that each leave a formatting element of its own open, for the tree builder to reopen in each next one.
std::string formattingLeftOpen(std::size_t n) {
    std::string html;
    for (std::size_t i = 0; i < n; ++i) html += "<p><b id=" + std::to_string(i) + ">x</p>";
    return html;
}
// Blocks that each close a formatting element, which the text after them opens again around the next block.
std::string formattingReopened(std::size_t n) { return repeatedPiece("<div><b></div>x", n); }
std::string manyAttributes(std::size_t n) {
    std::string html = "<b";
    for (std::size_t i = 0; i < n; ++i) html += " a" + std::to_string(i) + "=1";
    return html + ">x</b>";
}

// Markup past which the check counts every tag wherever it stands (after a list box, a template or HTML inside
// a drawing), each piece a tag whose attribute text runs on to the end of the document.
struct CoarseShape {
    const char* what;
    const char* opening;
    const char* piece;
};
const CoarseShape kCoarseShapes[] = {
    {"end tags after a list box", "<select>", "</a/x="},
    {"end tags in a template", "<template>", "</p/x="},
    {"end tags in HTML inside a drawing", "<svg><b>", "</b/x="},
    {"void start tags after a list box", "<select>", "<br/x="},
    {"void start tags in a frame set", "<frameset>", "<hr/x="},
};

TEST(StyledTextGrowth, AppendingRunsCostsTheirNumber) {
    NSAttributedString red("x", {{std::string(NSForegroundColorAttributeName), Value(UIColor::redColor())}});
    NSAttributedString plain("y");
    auto appending = [&](std::size_t n) {
        return [&red, &plain, n] {
            NSMutableAttributedString text;
            for (std::size_t i = 0; i < n; ++i) text.appendAttributedString(i % 2 ? plain : red);
        };
    };
    EXPECT_TRUE(zdtest::costGrowsLinearly("appending alternating runs", appending, 200));
}

TEST(StyledTextGrowth, DocumentsOfManyRunsRulesAndSelectorsReadInTimeToTheirSize) {
    EXPECT_TRUE(zdtest::costGrowsLinearly("alternating runs", importing(alternatingRuns), 50));
    EXPECT_TRUE(zdtest::costGrowsLinearly("one long selector list", importing(longSelectorList), 60));
    EXPECT_TRUE(zdtest::costGrowsLinearly("repeated universal rules", importing(universalRules), 60));
    EXPECT_TRUE(zdtest::costGrowsLinearly("comments in a style block", importing(styleComments), 2000));
    EXPECT_TRUE(zdtest::costGrowsLinearly("a long link around many runs", importing(longLink), 1000));
    // The largest of each is still read, and styled as it says.
    for (auto* document : {alternatingRuns, longSelectorList, universalRules}) {
        NSError error;
        auto text = importStyledText(document(960), &error);
        ASSERT_TRUE(text) << error.description();
        EXPECT_EQ(text->string().substr(0, 3), document == alternatingRuns ? "xyx" : "xxx");
    }
    auto red = importStyledText(universalRules(960))->attributeAtIndex(NSForegroundColorAttributeName, 959);
    ASSERT_TRUE(red.objectAs<UIColor>());
    EXPECT_TRUE(red.objectAs<UIColor>()->isEqual(*UIColor::colorWithRed(1, 0, 0, 1)));
}

// Tables with columns are measured, a layout a column, and their rows given tab stops: in time to their size,
// however many rows, cells or tables.
TEST(StyledTextGrowth, TablesAreSetOutInTimeToTheirSize) {
    EXPECT_TRUE(zdtest::costGrowsLinearly("rows of a table", importing([](std::size_t n) {
        return "<table>" + repeatedPiece("<tr><td>до 3000<td><b>5%</b>", n) + "</table>";
    }), 50));
    EXPECT_TRUE(zdtest::costGrowsLinearly("cells of a row", importing([](std::size_t n) {
        return "<table><tr>" + repeatedPiece("<td>от <b>3000</b>", n) + "</table>";
    }), 50));
    EXPECT_TRUE(zdtest::costGrowsLinearly("tables", importing([](std::size_t n) {
        return repeatedPiece("<table><tr><td>до 3000<td><b>5%</b></table>", n);
    }), 50));
}

// Markup that would make the tree builder work or remember more per tag as it goes is refused before the tree
// is built, in time to its size.
TEST(StyledTextGrowth, DeepOrOverfullMarkupIsRefusedInTimeToItsSize) {
    EXPECT_TRUE(zdtest::costGrowsLinearly("unclosed tags", importing(unclosedTags, 5), 1250));
    EXPECT_TRUE(zdtest::costGrowsLinearly("formatting left open", importing(formattingLeftOpen, 20), 100));
    EXPECT_TRUE(zdtest::costGrowsLinearly("formatting reopened", importing(formattingReopened, 5), 400));
    EXPECT_TRUE(zdtest::costGrowsLinearly("attributes of one element", importing(manyAttributes, 20), 2000));
    for (const std::string& html :
         {unclosedTags(8000), formattingLeftOpen(1600), formattingReopened(6400), manyAttributes(32000)}) {
        NSError error;
        EXPECT_FALSE(importStyledText(html, &error));
        EXPECT_EQ(error.domain, NSCocoaErrorDomain);
        EXPECT_EQ(error.code, 259);
    }
}

// The check reads each byte a bounded number of times, however many tags it takes to start in it.
TEST(StyledTextGrowth, TagsThatRunOnAreReadInTimeToTheirSize) {
    for (const auto& shape : kCoarseShapes) {
        auto document = [shape](std::size_t n) { return shape.opening + repeatedPiece(shape.piece, n); };
        EXPECT_TRUE(zdtest::costGrowsLinearly(shape.what, importing(document, 10), 250));
        NSError error;
        EXPECT_TRUE(importStyledText(document(4000), &error)) << shape.what << ": " << error.description();
    }
}

// The text without its styles of documents the styled reading refuses costs about their size too.
TEST(StyledTextGrowth, PlainTextOfRefusedDocumentsIsReadInTimeToItsSize) {
    auto plainText = [](std::function<std::string(std::size_t)> document) -> zdtest::GrowthStep {
        return [document](std::size_t n) {
            std::string html = document(n);
            auto data = std::make_shared<NSData>(html.begin(), html.end());
            return [data] {
                for (int i = 0; i < 5; ++i) ASSERT_TRUE(NSAttributedString::plainTextOfHTMLData(*data));
            };
        };
    };
    EXPECT_TRUE(zdtest::costGrowsLinearly("unclosed tags", plainText(unclosedTags), 1250));
    EXPECT_TRUE(zdtest::costGrowsLinearly("attributes of one element", plainText(manyAttributes), 2000));
    EXPECT_TRUE(zdtest::costGrowsLinearly("references", plainText([](std::size_t n) { return repeatedPiece("&amp;&#x41;<", n); }), 1000));
    for (const auto& shape : kCoarseShapes) {
        auto document = [shape](std::size_t n) { return shape.opening + repeatedPiece(shape.piece, n); };
        EXPECT_TRUE(zdtest::costGrowsLinearly(shape.what, plainText(document), 1000));
    }
}

// A document as a screen shows offer conditions: read with its styles, or as its text when the styled reading
// refuses it, and laid out at the screen's width.
std::function<void()> importingAndLayingOut(const std::string& html) {
    auto data = std::make_shared<NSData>(html.begin(), html.end());
    return [data] {
        const NSAttributes options{{std::string(NSDocumentTypeDocumentAttribute), Value(NSHTMLTextDocumentType)}};
        auto text = NSAttributedString::initWithData(*data, options);
        if (!text) text = NSAttributedString::plainTextOfHTMLData(*data);
        if (!text) return;
        TextLayout::Options wrapped;
        wrapped.width = 300;
        TextLayout layout(*text, wrapped);
    };
}

// Documents of about `bytes` bytes.
struct Document {
    const char* name;
    std::function<std::string(std::size_t bytes)> make;
};

// `piece` as many times as fit in `bytes` after `head`.
std::function<std::string(std::size_t)> filled(std::string head, std::string piece) {
    return [head, piece](std::size_t bytes) { return head + repeatedPiece(piece, (bytes - head.size()) / piece.size()); };
}

// Conditions of offers as servers write them, in the languages the application shows.
const Document kOrdinaryDocuments[] = {
    {"styled paragraphs", filled("", "<p>Скидка <b>15%</b> на все покупки от <i>3000</i> рублей до конца месяца, "
                                     "<a href=\"https://example.com/offer\">подробнее</a>.</p>\n")},
    {"a list", filled("<ul>", "<li>Get <b>15% off</b> every purchase over 3000 at all our shops</li>\n")},
    {"a table", filled("<table>", "<tr><td>от 3000</td><td><b>5%</b></td></tr><tr><td>от 10000</td><td><b>10%</b></td></tr>\n")},
    {"a style sheet and classes", filled("<style>.a{color:red}.b{font-weight:bold}p{margin:4px}</style>",
                                         "<p class=\"a\">Скидка <span class=\"b\">15%</span> для членов клуба.</p>\n")},
    {"preformatted lines", filled("<pre>", "Скидка 15%    на все покупки  до пятницы\n")},
    {"Thai", filled("<p>", "ส่วนลดพิเศษสำหรับสมาชิกทุกท่านที่ร้านค้าของเราในเดือนนี้ รับคะแนนสะสมเพิ่มเมื่อซื้อสินค้าครบ ")},
    {"Arabic", filled("<p>", "خصم <b>خاص</b> لجميع أعضاء بطاقة الولاء على كل المشتريات في المتاجر. ")},
    {"Devanagari", filled("<p>", "सभी सदस्यों के लिए <b>विशेष</b> छूट, दुकानों में खरीद पर। ")},
    {"CJK", filled("<p>", "会员专享折扣：凡在本店购物满三千元，出示会员卡即可享受<b>百分之十五</b>的优惠。")},
};

// The costly shapes of documents found so far.
const Document kDocumentShapes[] = {
    {"many short tags", filled("", "<b>x</b>")},
    {"nested spans", filled("", "<span>")},
    {"unclosed tags", filled("", "<b>")},
    {"64 attributes on every element", [](std::size_t bytes) {
         std::string element = "<b";
         for (int i = 0; i < 64; ++i) element += " a" + std::to_string(i) + "=1";
         return repeatedPiece(element + ">x</b>", bytes / (element.size() + 6));
     }},
    {"a long selector list", [](std::size_t bytes) { return longSelectorList(bytes / 10); }},
    {"universal rules", [](std::size_t bytes) { return universalRules(bytes / 20); }},
    {"comments in a style block", filled("<style>", "/**/")},
    {"references", filled("", "&amp;&#x41;")},
    {"formatting left open", [](std::size_t bytes) { return formattingLeftOpen(bytes / 20); }},
    {"formatting reopened", filled("", "<div><b></div>x")},
    {"end tags after a list box", filled("<select>", "</a/x=")},
    {"void tags in a frame set", filled("<frameset>", "<hr/x=")},
    {"empty paragraphs", filled("", "<p></p>")},
    {"line breaks", filled("", "<br>")},
    {"spaces kept", [](std::size_t bytes) { return "<pre>x" + std::string(bytes - 12, ' ') + "y</pre>"; }},
    {"a separator before pseudo-marks", filled("<pre>a&#x1D;", "\u200B\uFC5E")},
    {"a long link around many runs", [](std::size_t bytes) { return longLink(bytes / 20); }},
    {"table cells", filled("<table><tr>", "<td>x")},
};

// Every document of a size costs at most 8 times the costliest ordinary document of that size, read and shown.
TEST(StyledTextGrowth, NoDocumentCostsMoreThanEightTimesTheCostliestOrdinaryDocumentOfItsSize) {
    constexpr std::size_t kBytes = 64 * 1024;
    auto cost = [](const std::string& html) {
        return zdtest::typicalCpuSeconds(importingAndLayingOut(html), zdtest::CostClock::Process, 3, 0.2);
    };
    double ordinary = 0;
    std::string costliest;
    for (const auto& document : kOrdinaryDocuments) {
        const std::string html = document.make(kBytes);
        ASSERT_GE(html.size(), kBytes - 256) << document.name;
        const double seconds = cost(html);
        std::printf("%-40s %.4f s\n", document.name, seconds);
        if (seconds > ordinary) ordinary = seconds, costliest = document.name;
    }
    for (const auto& shape : kDocumentShapes) {
        const std::string html = shape.make(kBytes);
        ASSERT_GE(html.size(), kBytes / 2) << shape.name;
        ASSERT_LE(html.size(), kBytes + 64) << shape.name;
        const double seconds = cost(html);
        std::printf("%-40s %.4f s, %.1f times\n", shape.name, seconds, seconds / ordinary);
        EXPECT_LE(seconds, 8 * ordinary) << shape.name << " costs " << seconds << " s, the costliest ordinary document ("
                                         << costliest << ") " << ordinary << " s";
    }
}

}  // namespace
