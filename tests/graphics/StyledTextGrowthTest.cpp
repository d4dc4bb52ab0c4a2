// Styled text from outside (offer conditions, markup from the server) costs about its size, whatever its
// shape: many runs, many selectors or rules, deep unclosed nesting, many attributes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "graphics/NSAttributedString.h"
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

}  // namespace
