// The pass over markup before its tree is built counts at least the elements the tree builder holds open:
// what the builder would nest past the limit is refused before the builder sees it, and ordinary markup passes.
#include <gtest/gtest.h>

#include <string>

#include "graphics/HTMLMarkupScan.h"

namespace {

std::string repeated(const std::string& piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

const html::MarkupLimits kLimits{256, 32, 64};

// Each piece, repeated, leaves the builder one or more elements deeper each time, through formatting elements
// it opens again after something closed them.
TEST(HTMLMarkupScan, FormattingElementsTheBuilderOpensAgainCountAsOpen) {
    for (const char* piece : {
             "<div><b></div>x",      // closed with the block, opened again by the text after it
             "<em><u><a>",           // a second link closes the first and all in it; the others are opened again
             "<blockquote><i></blockquote><br>",  // opened again by the next tag
         }) {
        auto problem = html::markupBeyondLimits(repeated(piece, 300), kLimits);
        EXPECT_EQ(problem.value_or("none"), "the document's elements nest too deeply") << piece;
    }
}

// In a drawing, a tag with the name of a void element opens an element.
TEST(HTMLMarkupScan, ElementsOfADrawingWithVoidNamesCountAsOpen) {
    EXPECT_EQ(html::markupBeyondLimits(repeated("<svg></td><col>", 300), kLimits).value_or("none"),
              "the document's elements nest too deeply");
}

TEST(HTMLMarkupScan, OrdinaryMarkupPasses) {
    for (const std::string& html : {
             repeated("<p><b>bold across paragraphs<p>and on", 300),
             "<b>" + repeated("<ul><li>one<li><i>two</i><li>three</ul>", 300),
             repeated("<table><tr><td><b>x</b><td>y<tr><th>z</table>", 300),
             repeated("<div><b>a</div>b", 20) + repeated("<p>x</p>", 300),
             repeated("<svg><g><circle/><path></path></g></svg><br>", 300),
             repeated("<h1>title</h1><p>text <a href=x>link</a> <font color=red>red</font>", 300),
             // A formatting element ended inside a block it holds: the builder moves it into the block.
             repeated("<b>x<p>y</b></p>", 300),
             repeated("<font size=2><p>x</font></p>", 300),
             repeated("<i>a<div>b</i>c</div>", 300),
         })
        EXPECT_FALSE(html::markupBeyondLimits(html, kLimits)) << html.substr(0, 60);
}

// Past a list box every '<' before a letter starts a tag, wherever it stands; each such tag's attributes are
// counted whole, from its name to its '>', however many other tags start inside it.
TEST(HTMLMarkupScan, TagsReadWithoutTheTokenizersStatesKeepTheirAttributesWhole) {
    const std::string tooMany = "an element of the document has too many attributes";
    auto attributes = [](std::size_t n, const std::string& each) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += " " + each + std::to_string(i);
        return out;
    };
    struct Case {
        std::string markup;
        bool refused;
    };
    const Case cases[] = {
        {"<select><br" + attributes(64, "a") + ">", false},
        {"<select><br" + attributes(65, "a") + ">", true},
        {"<select></br" + attributes(65, "a") + ">", true},  // an end tag's too
        // Each attribute's name holds a tag: the tags that start in it have fewer; the first has them all.
        {"<select><br" + repeated(" a<br", 64) + ">", false},
        {"<select><br" + repeated(" a<br", 65) + ">", true},
        // A tag that starts in another's value, with the most attributes of all that reach the same byte.
        {"<select><br" + attributes(60, "a") + " <wbr" + attributes(4, "b") + ">", true},
        {"<select><br title='<wbr" + attributes(65, "b") + ">'>", true},
        // A quoted value holds the '>' that would end its tag.
        {"<select><br" + attributes(40, "a") + " x='>'" + attributes(25, "c") + ">", true},
        {"<select><br" + attributes(40, "a") + " x='>'>" + attributes(25, "c") + ">", false},
    };
    for (const auto& c : cases) {
        auto problem = html::markupBeyondLimits(c.markup, kLimits);
        if (c.refused) {
            EXPECT_EQ(problem.value_or("none"), tooMany) << c.markup;
        } else {
            EXPECT_FALSE(problem) << *problem << ": " << c.markup;
        }
    }
}

}  // namespace
