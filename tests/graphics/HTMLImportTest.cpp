/*
 * Feeds small HTML documents to NSAttributedString's readers and compares the text, attributes and
 * errors that come back. Most tests run the styled reading through importHTML, look up a word of
 * the result with attributesOf, and take its font, colour or paragraph style out with fontOf,
 * colorOf and styleOf. A sample document therefore has to hold a looked-up word first at the place
 * the test means. The column test goes one step further and measures the text in a TextLayout, and
 * the plain reading is checked through plainTextOfHTMLData. The expected strings pin separators
 * exactly: newline after a block, tab between cells, U+2028 for a line break.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "foundation/UTF16.h"
#include "graphics/NSAttributedString.h"
#include "graphics/NSParagraphStyle.h"
#include "graphics/TextLayout.h"
#include "graphics/UIColor.h"
#include "graphics/UIFont.h"

namespace {

// Names the document type in the options, because without it the same bytes are read as plain text
// (the end of LimitsAndOtherEncodings). The string's bytes go in unchanged. A refused document
// comes back as null, so callers assert on the result before using it.
std::shared_ptr<NSAttributedString> importHTML(const std::string& html, NSError* error = nullptr) {
    NSData data(html.begin(), html.end());
    return NSAttributedString::initWithData(data, {{std::string(NSDocumentTypeDocumentAttribute), Value(NSHTMLTextDocumentType)}},
                                            error);
}

// The attributes at the first occurrence of needle.
NSAttributes attributesOf(const NSAttributedString& text, const std::string& needle) {
    // Attribute indexes count UTF-16 units, so the search runs on the UTF-16 text and not on
    // string(): "до 3000" is 7 units but 9 bytes of UTF-8.
    auto pos = text.utf16().find(UTF16::fromUTF8(needle));
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and this function
    // has to return one. A missing word is reported here with the whole text, and the test goes
    // on.
    EXPECT_NE(pos, std::u16string::npos) << needle << " in " << text.string();
    return pos == std::u16string::npos ? NSAttributes{} : text.attributesAtIndex(pos);
}

// Null when the run has no font attribute, which also happens when attributesOf did not find its
// word.
std::shared_ptr<UIFont> fontOf(const NSAttributes& a) {
    auto it = a.find(NSFontAttributeName);
    return it == a.end() ? nullptr : it->second.objectAs<UIFont>();
}
// Unstyled text is expected to carry an explicit black, so null here means a missing attribute and
// not the default colour.
std::shared_ptr<UIColor> colorOf(const NSAttributes& a) {
    auto it = a.find(NSForegroundColorAttributeName);
    return it == a.end() ? nullptr : it->second.objectAs<UIColor>();
}
// Alignment and a table's tab stops both travel in this one object.
std::shared_ptr<NSParagraphStyle> styleOf(const NSAttributes& a) {
    auto it = a.find(NSParagraphStyleAttributeName);
    return it == a.end() ? nullptr : it->second.objectAs<NSParagraphStyle>();
}

// One class attribute carries two classes and another has no quotes, so both ways of writing it
// are covered along with the rules themselves.
TEST(HTMLImport, StyleBlockClassesSetFontsColoursAndAlignment) {
    std::string sheet =
        "<style> .centered {text-align: center;} .righted {text-align: right;} .bolded {font-family: "
        "HelveticaNeue-Medium; font-size: 16.0px;} .regular {font-family: HelveticaNeue; font-size: 14.0px;} "
        ".branded {color: #ff9900;} .grayed {color: #444444;} </style>";
    auto text = importHTML("<head>" + sheet +
                           "</head><body><p class=\"centered\">Tap <span class=\"bolded branded\">here</span> to add "
                           "a <span class=\"grayed\">card</span></p><div class=righted>right</div></body>");
    ASSERT_TRUE(text);
    auto here = attributesOf(*text, "here");
    ASSERT_TRUE(fontOf(here));
    EXPECT_EQ(fontOf(here)->fontName(), "HelveticaNeue-Medium");
    // A CSS pixel is one point here: 16.0px gives 16.
    EXPECT_EQ(fontOf(here)->pointSize(), 16);
    // #ff9900 is 255, 153, 0 and #444444 is 68 three times; each is divided by 255 for the
    // colour's 0 to 1 range.
    EXPECT_TRUE(colorOf(here)->isEqual(*UIColor::colorWithRed(1, 153 / 255.0f, 0, 1)));
    EXPECT_TRUE(colorOf(attributesOf(*text, "card"))->isEqual(*UIColor::colorWithRed(68 / 255.0f, 68 / 255.0f, 68 / 255.0f, 1)));
    // Text outside every class takes the reader's defaults: the system face (a sans face, not the serif that
    // a document reader defaults to), 12 points, in black.
    auto plain = attributesOf(*text, "Tap");
    EXPECT_EQ(fontOf(plain)->resolvedFaceDescription(), "DejaVu Sans");
    EXPECT_EQ(fontOf(plain)->pointSize(), 12);
    EXPECT_TRUE(colorOf(plain)->isEqual(*UIColor::blackColor()));
    // The class is on the paragraph, yet the style is read at a word inside it: alignment reaches
    // the text of the whole block.
    EXPECT_EQ(styleOf(plain)->alignment, NSTextAlignment::Center);
    EXPECT_EQ(styleOf(attributesOf(*text, "right"))->alignment, NSTextAlignment::Right);
    // Blocks end their line; the style block leaves no text.
    EXPECT_EQ(text->string(), "Tap here to add a card\nright\n");
}

TEST(HTMLImport, TagsEntitiesAndWhitespace) {
    auto text = importHTML(
        "<p>  Hello,\n   <b>bold</b> <i>italic</i> <u>under</u>&nbsp;&amp;&lt;x&gt; hy&shy;phen<br>next line</p>"
        "<ul><li>one</li><li>two</li></ul><ol><li>first</li></ol>"
        "<p style=\"color: rgb(255, 0, 0); font-size: 20px; font-weight: bold\">styled</p>");
    ASSERT_TRUE(text);
    // The spaces at the paragraph's start go, and the newline with three spaces after "Hello,"
    // becomes one space. The no-break space and the soft hyphen stay as characters. A br gives
    // U+2028, which breaks the line without ending the paragraph, while items get a bullet or
    // their number as real text.
    EXPECT_EQ(text->string(),
              "Hello, bold italic under\u00A0&<x> hy\u00ADphen\u2028next line\n\u2022 one\n\u2022 two\n1. first\nstyled\n");
    // traits() is a set of bits, so each trait is tested with a mask; comparing for equality would
    // fail on a font with a second trait.
    EXPECT_TRUE(fontOf(attributesOf(*text, "bold"))->traits() & UIFont::TraitBold);
    EXPECT_TRUE(fontOf(attributesOf(*text, "italic"))->traits() & UIFont::TraitItalic);
    // Underlining is checked by the presence of its key: text without it has no such attribute at
    // all.
    EXPECT_TRUE(attributesOf(*text, "under").count(std::string(NSUnderlineStyleAttributeName)));
    auto styled = attributesOf(*text, "styled");
    EXPECT_EQ(fontOf(styled)->pointSize(), 20);
    EXPECT_TRUE(fontOf(styled)->traits() & UIFont::TraitBold);
    EXPECT_TRUE(colorOf(styled)->isEqual(*UIColor::colorWithRed(1, 0, 0, 1)));
}

TEST(HTMLImport, NeighbouringTextOfOneStyleIsOneRun) {
    auto text = importHTML("<b>a</b><b>b</b> <i></i>c<span>d</span>");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->string(), "ab cd\n");
    // "ab" is bold and " cd\n" is not. The two b elements merge, the empty i leaves no run behind,
    // and the span, which changes nothing, does not split "cd" off.
    ASSERT_EQ(text->runs().size(), 2u);
    EXPECT_EQ(text->runs()[0].length, 2u);
    EXPECT_TRUE(fontOf(text->runs()[0].attributes)->traits() & UIFont::TraitBold);
    EXPECT_FALSE(fontOf(text->runs()[1].attributes)->traits() & UIFont::TraitBold);
}

// Rules apply by specificity, then by order; the selectors of a list share its block; an element's own style
// comes last.
TEST(HTMLImport, StyleRulesApplyBySpecificityThenOrder) {
    // The commented-out rule would turn B green if it were read, as it follows the red one with
    // equal specificity. The last rule matches nothing, since no element has the class x. The
    // universal rule underlines the paragraph too, and the later "none" on span still clears it
    // for the spans.
    auto text = importHTML(
        "<style>.note{color:blue} span{color:red; font-size:20px} *{text-decoration:underline} "
        "span.note{font-weight:bold} i, .big {font-size: 2em} .late{color:navy} .late{color:teal !important} "
        "/* span{color:green} */ span{text-decoration:none} p span.x{color:green}</style>"
        "<p><span class=note>A</span><span>B</span><i>C</i><span class='late note  big'>D</span>"
        "<span class=note style='color:#ff0000; font-size: 50%'>E</span><font class=big>F</font></p>");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->string(), "ABCDEF\n");
    const auto blue = UIColor::colorWithRed(0, 0, 1, 1), red = UIColor::colorWithRed(1, 0, 0, 1),
               teal = UIColor::colorWithRed(0, 128 / 255.0f, 128 / 255.0f, 1);
    // What one letter of the text should look like after all rules have been applied; size is in
    // points.
    struct Expected {
        std::string text;
        std::shared_ptr<UIColor> color;
        CGFloat size;
        bool bold, underlined;
    };
    // A: .note beats span for the colour, span gives 20, span.note the weight. C: 2em of the
    // parent's 12 is 24, and only the universal rule reaches its underline. D: .late comes after
    // .note and its teal is marked important; .big beats span's 20. E: its own style wins, and 50%
    // is taken of the parent's 12, not of the 20 the rule sets, so 6.
    for (const auto& e : std::vector<Expected>{{"A", blue, 20, true, false},
                                               {"B", red, 20, false, false},
                                               {"C", UIColor::blackColor(), 24, false, true},
                                               {"D", teal, 24, true, false},
                                               {"E", red, 6, true, false},
                                               {"F", UIColor::blackColor(), 24, false, true}}) {
        auto a = attributesOf(*text, e.text);
        EXPECT_TRUE(colorOf(a)->isEqual(*e.color)) << e.text;
        EXPECT_EQ(fontOf(a)->pointSize(), e.size) << e.text;
        EXPECT_EQ(bool(fontOf(a)->traits() & UIFont::TraitBold), e.bold) << e.text;
        EXPECT_EQ(a.count(std::string(NSUnderlineStyleAttributeName)), e.underlined ? 1u : 0u) << e.text;
    }
    EXPECT_TRUE(fontOf(attributesOf(*text, "C"))->traits() & UIFont::TraitItalic);
}

// The `font` shorthand sets the face, the size, the weight and the slant at once, each part it leaves out back to
// its initial value; a value of another form sets nothing.
TEST(HTMLImport, TheFontShorthandSetsFaceSizeWeightAndSlant) {
    // Declarations for the span's style attribute, then the font they should give; a refused
    // shorthand is expected to give the parent's Courier, 12 points, bold.
    struct Case {
        const char* declarations;
        const char* family;
        CGFloat size;
        bool bold, italic;
    };
    // A pt is 4/3 of a px, so 7pt is 9.33. Relative sizes start from the parent's 12: 150% is 18
    // and "larger" is 12 × 1.2 = 14.4. Weights 600 and 700 count as bold, and a line height after
    // the slash is accepted. The refused forms lack a size, a family or both, or have a weight
    // past 1000.
    const Case cases[] = {
        {"font: 7.0pt \"Times New Roman\"", "Times New Roman", 7 * 4 / 3.0f, false, false},
        {"font:italic bold 15px/30px Georgia, serif", "Georgia", 15, true, true},
        {"font: normal small-caps 700 150% / 1.5 \"Courier New\"", "Courier New", 18, true, false},
        {"font: oblique condensed 600 10px/ 2 monospace", "Courier", 10, true, true},
        {"font: larger serif", "Times New Roman", 14.4f, false, false},
        // Later declarations of the parts go over it, earlier ones are replaced.
        {"font-weight: bold; font: 10px Arial; font-style: italic", "Arial", 10, false, true},
        // Not of its form: the parent's font stays.
        {"font: bold", "Courier", 12, true, false},
        {"font: 10px", "Courier", 12, true, false},
        {"font: bold Arial", "Courier", 12, true, false},
        {"font: 1200 10px Arial", "Courier", 12, true, false},
        {"font: inherit", "Courier", 12, true, false},
    };
    for (const auto& c : cases) {
        // The parents are bold and Courier on purpose: a shorthand that applies must undo the bold
        // it does not mention, and one that is refused must leave both visible. The attribute is
        // in single quotes because some declarations contain double ones.
        auto text = importHTML(std::string("<b><tt>a <span style='") + c.declarations + "'>word</span></tt></b>");
        ASSERT_TRUE(text) << c.declarations;
        auto font = fontOf(attributesOf(*text, "word"));
        ASSERT_TRUE(font) << c.declarations;
        EXPECT_EQ(font->fontName(), c.family) << c.declarations;
        // A tolerance, as 28/3 and 14.4 have no exact floating-point value.
        EXPECT_NEAR(font->pointSize(), c.size, 0.01) << c.declarations;
        EXPECT_EQ(bool(font->traits() & UIFont::TraitBold), c.bold) << c.declarations;
        EXPECT_EQ(bool(font->traits() & UIFont::TraitItalic), c.italic) << c.declarations;
    }
    // A system font's name sets the system face.
    auto text = importHTML("<b><span style='font: message-box'>word</span></b>");
    ASSERT_TRUE(text);
    auto font = fontOf(attributesOf(*text, "word"));
    // Compared with the name the system font itself reports, so the test does not fix that name.
    // The surrounding b shows that a system font's name resets the weight as well.
    EXPECT_EQ(font->fontName(), UIFont::systemFontOfSize(12)->fontName());
    EXPECT_FALSE(font->traits() & UIFont::TraitBold);
}

// A table's rows each on a line of their own and their cells apart, whether the cells hold their text or, as a
// word processor writes them, a paragraph each; the cells' styles kept.
TEST(HTMLImport, TableRowsAreLinesAndTheirCellsStayApart) {
    // The same table twice. The second form adds what must leave no trace in the text: line breaks
    // and indentation between tags, a paragraph inside each cell and a br at the end of one. Two
    // paragraphs in a cell join with a space, giving "от 3000 до 10000".
    const std::pair<const char*, std::string> forms[] = {
        {"plain cells",
         "<p>Скидка по сумме покупок:</p><table><tr><th>Сумма</th><th>Скидка</th></tr>"
         "<tr><td>до 3000</td><td><b>5%</b></td></tr><tr><td>от 3000 до 10000</td><td><b>10%</b></td></tr>"
         "<tr><td>от 10000</td><td></td></tr></table><p>Действует до 31.12.2026</p>"},
        {"word-processor cells",
         "<p class=MsoNormal>Скидка по сумме покупок:</p>\n"
         "<table class=MsoTableGrid border=1 cellspacing=0 cellpadding=0 style='border-collapse:collapse'>\n"
         " <tr>\n  <td width=200 valign=top style='width:150pt;padding:0cm 5.4pt'>\n"
         "  <p class=MsoNormal style='margin-bottom:0cm'><span style='font-family:\"Calibri\",sans-serif'>Сумма</span></p>\n"
         "  </td>\n  <td width=200 valign=top>\n  <p class=MsoNormal><span>Скидка</span></p>\n  </td>\n </tr>\n"
         " <tr>\n  <td><p class=MsoNormal><span style='font-family:\"Calibri\",sans-serif'>до 3000</span></p></td>\n"
         "  <td><p class=MsoNormal><b>5%</b></p></td>\n </tr>\n"
         " <tr>\n  <td><p class=MsoNormal><span style='font-family:\"Calibri\",sans-serif'>от 3000 до</span></p>\n"
         "  <p class=MsoNormal>10000</p></td>\n  <td><p class=MsoNormal><b>10%</b></p></td>\n </tr>\n"
         " <tr>\n  <td><p class=MsoNormal>от 10000<br></p></td>\n  <td><p class=MsoNormal>&nbsp;</p></td>\n </tr>\n"
         "</table>\n<p class=MsoNormal>Действует до 31.12.2026</p>"},
    };
    for (const auto& [form, markup] : forms) {
        SCOPED_TRACE(form);
        auto text = importHTML(markup);
        ASSERT_TRUE(text);
        // The last cell is the one difference: empty in the first form, a no-break space in the
        // second, which is kept as content. Either way the tab before the cell stays, so an empty
        // cell still holds its column.
        const std::string lastCell = std::string(form) == "plain cells" ? "" : "\u00A0";
        EXPECT_EQ(text->string(), "Скидка по сумме покупок:\nСумма\tСкидка\nдо 3000\t5%\nот 3000 до 10000\t10%\nот 10000\t" +
                                      lastCell + "\nДействует до 31.12.2026\n");
        EXPECT_TRUE(fontOf(attributesOf(*text, "5%"))->traits() & UIFont::TraitBold);
        EXPECT_TRUE(fontOf(attributesOf(*text, "10%"))->traits() & UIFont::TraitBold);
        EXPECT_FALSE(fontOf(attributesOf(*text, "до 3000"))->traits() & UIFont::TraitBold);
    }
    auto pasted = importHTML(forms[1].second);
    ASSERT_TRUE(pasted);
    // The first name in the font-family list is the one kept.
    EXPECT_EQ(fontOf(attributesOf(*pasted, "до 3000"))->fontName(), "Calibri");
}

// A table's columns line up: each row's cells start at one stop a column, past that column's widest cell, when
// the table fits its width; a table too wide for it is laid out as text with tabs at the fixed interval, and wraps.
TEST(HTMLImport, TableColumnsLineUpWhenTheTableFitsItsWidth) {
    auto text = importHTML("<p>Скидка по сумме покупок:</p><table><tr><td>до 3000</td><td><b>5%</b></td><td>на всё</td></tr>"
                           "<tr><td>от 3000 до 10000</td><td><b>10%</b></td><td>кроме алкоголя</td></tr>"
                           "<tr><td>от 10000</td><td><b>15%</b></td><td>на всё</td></tr></table><p>Действует до 31.12.2026</p>");
    ASSERT_TRUE(text);
    const std::string rows[][3] = {{"до 3000", "5%", "на всё"}, {"от 3000 до 10000", "10%", "кроме алкоголя"}, {"от 10000", "15%", "на всё"}};
    auto style = styleOf(attributesOf(*text, "до 3000"));
    ASSERT_TRUE(style);
    // Three columns give three stops, though a row has only two tabs.
    EXPECT_EQ(style->tabStops.size(), 3u) << "a stop a column";
    // Stops belong to the table's paragraphs alone; left on the next paragraph, they would move
    // any tab in it.
    EXPECT_TRUE(styleOf(attributesOf(*text, "Действует"))->tabStops.empty()) << "the text after the table";

    TextLayout::Options wide;
    wide.width = 320;
    // 320 points hold the widest row on one line; the second half repeats the layout at 120, where
    // it does not fit.
    TextLayout layout(*text, wide);
    // Where each cell starts and ends, row by row.
    std::vector<std::array<CGFloat, 3>> starts;
    std::array<CGFloat, 3> widestEnd{};
    for (const auto& row : rows) {
        // The first cell's text is unique in the document, so finding it finds the row.
        std::size_t at = text->utf16().find(UTF16::fromUTF8(row[0]));
        const CGFloat line = layout.caretRect(at).origin.y;
        std::array<CGFloat, 3> start{};
        for (int k = 0; k < 3; ++k) {
            // Searching on from the cell before keeps the match in this row: "на всё" stands in
            // the first and the third row, and a search from the start would measure the first one
            // twice.
            at = text->utf16().find(UTF16::fromUTF8(row[k]), at);
            const std::size_t end = at + UTF16::fromUTF8(row[k]).size();
            start[k] = layout.caretRect(at).origin.x;
            // The caret after a cell's last character is its right edge, in front of the tab. The
            // maximum over all rows is what the next column has to clear.
            widestEnd[k] = std::max(widestEnd[k], layout.caretRect(end).origin.x);
            // An equal height for every cell's end shows that no row wrapped, without which
            // comparing the starts would mean little.
            EXPECT_EQ(layout.caretRect(end).origin.y, line) << row[k] << " on its row's line";
        }
        starts.push_back(start);
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
        SCOPED_TRACE(rows[i][0]);
        // All rows are held against the first, exactly and without a tolerance: cells at one stop
        // share one position.
        EXPECT_EQ(starts[i][1], starts[0][1]);
        EXPECT_EQ(starts[i][2], starts[0][2]);
    }
    // Past the widest cell of the column before, by the table's em (its text is 12 points).
    EXPECT_NEAR(starts[0][1] - widestEnd[0], 12, 0.5);
    // The second column's widest cell sets this gap, whichever row it is in.
    EXPECT_NEAR(starts[0][2] - widestEnd[1], 12, 0.5);

    // Too wide for its width: as the same text without stops.
    auto withoutStops = text->mutableCopy();
    text->enumerateAttribute(NSParagraphStyleAttributeName, {0, text->length()}, [&](const Value& v, NSRange r, bool&) {
        // The style is copied before its stops are cleared, because `text` still holds the
        // original and is laid out below with its stops in place.
        auto copy = v.objectAs<NSParagraphStyle>()->mutableCopy();
        copy->tabStops.clear();
        withoutStops->addAttribute(NSParagraphStyleAttributeName, Value(copy), r);
    });
    TextLayout::Options narrow;
    narrow.width = 120;
    // Same words and width, with and without stops; equal results show that the stops are ignored
    // once the table is too wide.
    TextLayout cramped(*text, narrow), plain(*withoutStops, narrow);
    ASSERT_EQ(cramped.lineCount(), plain.lineCount());
    // The text is five paragraphs: the heading, three rows and the closing line. The count has to
    // pass five for any wrapping to show.
    EXPECT_GT(cramped.lineCount(), 5);
    // Runs to length() inclusive, to cover the caret after the last character. ASSERT stops at the
    // first difference, since one shift would move everything after it.
    for (std::size_t at = 0; at <= text->length(); ++at) {
        ASSERT_EQ(cramped.caretRect(at).origin.x, plain.caretRect(at).origin.x) << at;
        ASSERT_EQ(cramped.caretRect(at).origin.y, plain.caretRect(at).origin.y) << at;
    }
}

// Tables inside a cell, lists inside a cell and tables of one column (as e-mail and page editors wrap a whole
// text in one cell): the words stay apart, and in a table of one column its blocks and line breaks stay lines.
TEST(HTMLImport, TablesAndListsInCellsKeepTheirWordsApartAndOneColumnTablesTheirLines) {
    // A two-column table used as content: inside a cell of a table with columns it must flatten,
    // inside a one-cell table it must not.
    const std::string tiers = "<table><tr><td>Золото</td><td>5%</td></tr><tr><td>Серебро</td><td>3%</td></tr></table>";
    // In a table with columns, tab and newline already mean cell and row, so whatever a cell
    // contains is joined with spaces, bullets included. With one column there are no cells to keep
    // apart, so inner paragraphs, rows, tabs and U+2028 breaks come through as they would outside
    // a table.
    const struct {
        const char* form;
        std::string markup, text;
    } cases[] = {
        {"a table in a cell of a table with columns", "<table><tr><td>Уровни" + tiers + "</td><td>по сумме</td></tr></table>",
         "Уровни Золото 5% Серебро 3%\tпо сумме\n"},
        {"a table with columns in a one-cell table", "<table><tr><td>Уровни" + tiers + "</td></tr></table>",
         "Уровни\nЗолото\t5%\nСеребро\t3%\n"},
        {"a list in a cell", "<table><tr><td><ul><li>один</li><li>два</li></ul></td><td>три</td></tr></table>",
         "\u2022 один \u2022 два\tтри\n"},
        {"paragraphs in a one-cell table",
         "<table><tr><td><p>Условия акции:</p><p>1. Скидка 10%.</p><p>2. Только в магазинах.</p></td></tr></table>",
         "Условия акции:\n1. Скидка 10%.\n2. Только в магазинах.\n"},
        {"line breaks in a one-cell table", "<table><tr><td>Условия акции:<br>1. Скидка 10%.<br>2. Только в магазинах.</td></tr></table>",
         "Условия акции:\u20281. Скидка 10%.\u20282. Только в магазинах.\n"},
        {"a table of one column", "<table><tr><th>Условия акции:</th></tr><tr><td><p>1. Скидка 10%.</p><p>2. Только в магазинах.</p></td></tr>"
         "<tr><td>3. До 31.12.2026<br>включительно</td></tr></table>",
         "Условия акции:\n1. Скидка 10%.\n2. Только в магазинах.\n3. До 31.12.2026\u2028включительно\n"},
    };
    for (const auto& c : cases) {
        auto text = importHTML(c.markup);
        ASSERT_TRUE(text) << c.form;
        EXPECT_EQ(text->string(), c.text) << c.form;
    }
}

// A document's text without its styles, for one the styled reading refuses: its words and its paragraphs.
TEST(HTMLImport, PlainTextKeepsTheWordsAndParagraphs) {
    // Separators differ from the styled reading: br is a newline, cells are parted by a space,
    // items have no bullet, and no newline ends the text. &copy works without its semicolon, and
    // &#x41; and &#66; are A and B. A "<" not followed by a letter stays text, as in "<3", while
    // an unfinished tag at the end is dropped. xmp keeps its content undecoded and plaintext takes
    // everything after it.
    const std::pair<std::string, std::string> cases[] = {
        {"<p>Скидка &laquo;10&nbsp;%&raquo; &amp; &#x41;&#66;&copy</p>\n<div>вторая   <b>строка</b><br>третья</div>",
         "Скидка «10\u00A0%» & AB©\nвторая строка\nтретья"},
        {"<script>alert('<p>x</p>')</script><style>p{}</style><title>T</title><!-- c <b> -->text<![CDATA[x]]>!",
         "text!"},
        {"a < b &lt; c <3 d</ 5", "a < b < c <3 d"},
        {"<table><tr><td>1</td><td>2</td></tr><tr><td>3</td></tr></table>", "1 2\n3"},
        {"<ul><li>one<li>two</ul>", "one\ntwo"},
        {"<xmp><b>as &amp; is</b></xmp>", "<b>as &amp; is</b>"},
        {"x<plaintext><p>&amp;", "x\n<p>&amp;"},
        {"<p title='a > b'>t</p><p class=\"", "t"},
        {std::string(100'000, '<') + " !", std::string(100'000, '<') + " !"},
    };
    for (const auto& [markup, text] : cases) {
        NSError error;
        auto plain = NSAttributedString::plainTextOfHTMLData(NSData(markup.begin(), markup.end()), &error);
        ASSERT_TRUE(plain) << error.description();
        // Only the first 80 bytes are printed, as one case is 100,000 characters long.
        EXPECT_EQ(plain->string(), text) << markup.substr(0, 80);
    }
    // However deep it nests, in the style of unstyled text.
    std::string deep;
    // 200,000 elements inside one another, none closed: the styled reading must refuse this and
    // the plain one must still find the word.
    for (int i = 0; i < 100'000; ++i) deep += "<div><b>";
    deep += "deep";
    ASSERT_FALSE(importHTML(deep));
    auto plain = NSAttributedString::plainTextOfHTMLData(NSData(deep.begin(), deep.end()));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->string(), "deep");
    auto font = fontOf(plain->attributesAtIndex(0));
    ASSERT_TRUE(font);
    // The same face and size that the first test expects of text outside every class.
    EXPECT_EQ(font->resolvedFaceDescription(), "DejaVu Sans");
    EXPECT_EQ(font->pointSize(), 12);
    // Past the size plain text may have, nothing.
    const std::string huge = "<p>" + std::string(5 << 20, 'x');
    NSError error;
    EXPECT_FALSE(NSAttributedString::plainTextOfHTMLData(NSData(huge.begin(), huge.end()), &error));
    EXPECT_EQ(error.code, 259);
}

TEST(HTMLImport, ActiveAndRemoteContentIsDropped) {
    // The letters A to E mark what must survive. Script, iframe, object and noscript lose their
    // text along with their tags, the image leaves nothing, and an unknown element loses only its
    // tag.
    auto text = importHTML(
        "<body>A<script>alert('x')</script><iframe src=\"https://example.com\">frame</iframe>"
        "<img src=\"https://example.com/a.png\">B<object data=x>obj</object><noscript>ns</noscript>"
        "<a href=\"javascript:alert(1)\">C</a><a href=\"https://example.com/offer\">D</a>"
        "<style>@import url(https://example.com/s.css); .x{color:red}</style><unknown>E</unknown></body>");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->string(), "ABCDE\n");
    // A javascript address gives no link attribute, but the word it was on stays.
    EXPECT_FALSE(attributesOf(*text, "C").count(std::string(NSLinkAttributeName)));
    auto link = attributesOf(*text, "D");
    ASSERT_TRUE(link.count(std::string(NSLinkAttributeName)));
    EXPECT_EQ(*link.at(std::string(NSLinkAttributeName)).stringPtr(), "https://example.com/offer");

    // An address longer than any page would hold is no link; its text stays.
    const std::string longest = "https://example.com/" + std::string(2048 - 20, 'x');
    auto links = importHTML("<a href=\"" + longest + "\">kept</a> <a href=\"" + longest + "x\">plain</a>");
    ASSERT_TRUE(links);
    EXPECT_EQ(links->string(), "kept plain\n");
    auto kept = attributesOf(*links, "kept");
    ASSERT_TRUE(kept.count(std::string(NSLinkAttributeName)));
    EXPECT_EQ(*kept.at(std::string(NSLinkAttributeName)).stringPtr(), longest);
    EXPECT_FALSE(attributesOf(*links, "plain").count(std::string(NSLinkAttributeName)));
}

TEST(HTMLImport, LimitsAndOtherEncodings) {
    NSError error;
    // 600 × 1024 is 614,400 characters in a single paragraph, so only the size can be the reason
    // for refusal.
    EXPECT_EQ(importHTML("<p>" + std::string(600 * 1024, 'x') + "</p>", &error), nullptr);
    EXPECT_EQ(error.domain, NSCocoaErrorDomain);

    // Nesting is read up to the limit; deeper nesting is a document in the wrong format, refused without
    // exhausting the stack.
    auto spans = [](int levels) {
        std::string deep;
        for (int i = 0; i < levels; ++i) deep += "<span>";
        return deep + "deep";
    };
    auto nested = importHTML(spans(254));  // 256 deep with the html and body elements around them
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->string(), "deep\n");
    // 255 spans make 257 levels with html and body, one past the limit; 5000 is far past it.
    for (int levels : {255, 5000}) {
        // Cleared on each round, or the domain and code left by the round before would satisfy the
        // checks below.
        error = NSError();
        EXPECT_EQ(importHTML(spans(levels), &error), nullptr) << levels;
        EXPECT_EQ(error.domain, NSCocoaErrorDomain) << levels;
        EXPECT_EQ(error.code, 259) << levels;
    }

    // Each limit on what makes reading costly: a document at the limit is read, one past it refused.
    auto repeated = [](const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += piece;
        return out;
    };
    // Each attribute has a name of its own, since an HTML parser drops repeated names and would
    // never reach the count.
    auto attributes = [](int n) {
        std::string html = "<b";
        for (int i = 0; i < n; ++i) html += " a" + std::to_string(i) + "=1";
        return html + ">x</b>";
    };
    // n - 1 times ".c," and then "b" make a list of exactly n selectors.
    auto selectors = [&](int n) { return "<style>" + repeated(".c,", n - 1) + "b{color:red}</style><b>x</b>"; };
    // The ids make the elements differ: HTML parsing keeps at most three equal formatting elements
    // for reopening, so plain b tags would not add up. Even 33 of them nest only 35 deep, far from
    // the nesting limit.
    auto formatting = [](int n) {  // distinct formatting elements left open
        std::string html;
        for (int i = 0; i < n; ++i) html += "<b id=" + std::to_string(i) + ">";
        return html + "x";
    };
    // `document` builds markup holding the given number of the thing limited, so one loop can try
    // both sides of each limit.
    struct Limit {
        const char* what;
        std::function<std::string(int)> document;
        int limit;
    };
    for (const auto& l : std::vector<Limit>{{"attributes of one tag", attributes, 64},
                                            {"style selectors", selectors, 1000},
                                            {"formatting elements left open", formatting, 32}}) {
        error = NSError();
        EXPECT_TRUE(importHTML(l.document(l.limit), &error)) << l.what << ": " << error.description();
        error = NSError();
        // One more than the accepted count, which pins the limit from both sides.
        EXPECT_FALSE(importHTML(l.document(l.limit + 1), &error)) << l.what;
        EXPECT_EQ(error.code, 259) << l.what;
    }
    // Markup that leaves elements for the reader to close counts as the tree it makes, however long.
    for (const std::string& ordinary : {"<ul>" + repeated("<li>item", 500) + "</ul>",
                                        "<table>" + repeated("<tr><td>a<td>b", 300) + "</table>",
                                        repeated("<p>para", 500), repeated("<p><b>bold</p>", 300),
                                        "<svg><g><path/></g></svg>" + repeated("<p>x</p>", 300)}) {
        error = NSError();
        EXPECT_TRUE(importHTML(ordinary, &error)) << ordinary.substr(0, 40) << ": " << error.description();
    }

    // UTF-16 with a byte-order mark, as the application hands it over.
    std::u16string units = u"<b>Привет</b>";
    // FF FE marks little-endian UTF-16, so each unit follows with its low byte first: "П", U+041F,
    // becomes 1F 04.
    NSData data{0xFF, 0xFE};
    for (char16_t u : units) data.push_back(u & 0xFF), data.push_back(u >> 8);
    auto utf16 = NSAttributedString::initWithData(data, {{std::string(NSDocumentTypeDocumentAttribute), Value(NSHTMLTextDocumentType)}});
    ASSERT_TRUE(utf16);
    EXPECT_EQ(utf16->string(), "Привет\n");

    // With no document type the bytes are plain text: the tag stays as three characters, and no
    // newline is added.
    auto plain = NSAttributedString::initWithData(NSData{'<', 'b', '>'}, {});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->string(), "<b>");
    // A document type the reader does not know gives null; it does not fall back to plain text.
    EXPECT_EQ(NSAttributedString::initWithData(NSData{'x'}, {{std::string(NSDocumentTypeDocumentAttribute), Value("RTF")}}, &error),
              nullptr);
}

}  // namespace
