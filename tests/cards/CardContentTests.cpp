/*
 * Checks the chain that leads from a card picture's settings to its cached file: the fields are
 * written as one line of text, and the digest of that text names a PNG in the caches directory.
 * Equality and hash are tested against the same text, so two contents that print alike share one
 * file. The last two tests work on real files, reached through the default file manager, and ask
 * whether the picture is already there or must come over the network. They expect those files to
 * be absent when they start.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "cards/CardContent.h"
#include "foundation/NSFileManager.h"
#include "graphics/UIFont.h"
#include "util/NSURL+Resource.h"

namespace {

// Unset fields still print: 'auto' stands for no rotation, and 'missed' for an empty image name or
// an unset title. A change of one character here changes the digest expected below.
const std::string kDefaultText =
    "version '2.0'; size '306.0, 150.0'; border '2.0'; corner '6.0'; insets '0.0, 0.0, 0.0, 0.0'; "
    "contentMode '5'; rotation 'auto'; image 'missed'; title 'missed';";

std::string caches() { return NSFileManager::defaultManager().cachesDirectory(); }

TEST(CardContent, DefaultsAndTheirTextForm) {
    CardContent c;
    EXPECT_EQ(c.size(), CGSizeMake(306, 150));
    EXPECT_EQ(c.borderWidth(), 2);
    EXPECT_EQ(c.cornerRadius(), 6);
    EXPECT_EQ(c.contentInsets(), UIEdgeInsetsZero);
    EXPECT_EQ(c.contentMode(), 5);
    EXPECT_FALSE(c.rotation());
    EXPECT_FALSE(c.image());
    EXPECT_EQ(c.imageName(), "");
    EXPECT_FALSE(c.title());
    ASSERT_TRUE(c.borderColor());
    CGFloat r, g, b, a;
    ASSERT_TRUE(c.borderColor()->getRed(&r, &g, &b, &a));
    EXPECT_EQ(r, 0.85f);
    EXPECT_EQ(g, 0.85f);
    EXPECT_EQ(b, 0.85f);
    EXPECT_EQ(a, 1);
    EXPECT_FALSE(c.backgroundColor());
    EXPECT_FALSE(c.titleAttributes());

    EXPECT_EQ(c.description(), kDefaultText);
    // The digest of the text above, computed apart (sha1sum).
    EXPECT_EQ(c.cachedPath(), caches() + "/0b6ad8ebf6ea69a7c22e64be7c54b6e14aaac16b.png");
}

// Six significant digits are kept, and ".0" is added when the result has neither a point nor an
// exponent: 306 gives "306.0", 123456.7 rounds to "123457.0", while 1000000 becomes "1e+06".
// Infinity stays "inf", and negative zero keeps its sign.
TEST(CardContent, NumbersPrintWithSixSignificantDigits) {
    struct Case {
        CGFloat value;
        const char* text;
    } cases[] = {
        {306, "306.0"},
        {0.85f, "0.85"},
        {1.0f / 3, "0.333333"},
        {static_cast<CGFloat>(-M_PI_2), "-1.5708"},
        {1000000, "1e+06"},
        {1234567, "1.23457e+06"},
        {123456.7f, "123457.0"},
        {0.00001f, "1e-05"},
        {0, "0.0"},
        {-0.0f, "-0.0"},
        {-2, "-2.0"},
        {std::numeric_limits<CGFloat>::infinity(), "inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(CardContent::formatNumber(c.value), c.text) << c.value;

    CardContent c;
    c.setSize({100, 63.5f});
    c.setBorderWidth(0);
    c.setCornerRadius(1.0f / 3);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // alone.
    EXPECT_EQ(c.description().rfind("version '2.0'; size '100.0, 63.5'; border '0.0'; corner '0.333333'; insets", 0), 0u)
        << c.description();
}

// UIEdgeInsetsMake takes top, left, bottom, right, but the text puts left first: (1, 2, 3, 4)
// prints as '2.0, 1.0, 4.0, 3.0'. Rotation 0 and the empty title are real values and must not
// print as 'auto' and 'missed'. Quotes and semicolons in a name are not escaped.
TEST(CardContent, TextFormPieces) {
    struct Case {
        const char* name;
        std::function<void(CardContent&)> change;
        std::string piece;
    } cases[] = {
        {"insets left, top, right, bottom", [](CardContent& c) { c.setContentInsets(UIEdgeInsetsMake(1, 2, 3, 4)); },
         "insets '2.0, 1.0, 4.0, 3.0'; "},
        {"rotation 0", [](CardContent& c) { c.setRotation(0); }, "rotation '0.0'; "},
        {"rotation", [](CardContent& c) { c.setRotation(static_cast<CGFloat>(-M_PI_2)); }, "rotation '-1.5708'; "},
        {"content mode", [](CardContent& c) { c.setContentMode(1); }, "contentMode '1'; "},
        {"blank image name", [](CardContent& c) { c.setImageName(" "); }, "image ' '; "},
        {"image name verbatim", [](CardContent& c) { c.setImageName("https://h/a b';.png"); },
         "image 'https://h/a b';.png'; "},
        {"empty title", [](CardContent& c) { c.setTitle(""); }, "title '';"},
        {"title", [](CardContent& c) { c.setTitle("Карта"); }, "title 'Карта';"},
    };
    for (const auto& c : cases) {
        CardContent content;
        c.change(content);
        std::string text = content.description();
        EXPECT_NE(text.find(c.piece), std::string::npos) << c.name << ": " << text;
        EXPECT_NE(text, kDefaultText) << c.name;
        // The new piece of text must also lead to another file, or a changed picture would be
        // served from the old one.
        EXPECT_NE(content.cachedPath(), CardContent().cachedPath()) << c.name;
    }
    // The text ends with the title piece, without a trailing blank.
    CardContent titled;
    titled.setTitle("x");
    // The tail compared is 13 bytes long, from the quote that closes the image piece to the last
    // semicolon.
    EXPECT_EQ(titled.description().substr(titled.description().size() - 13), "'; title 'x';");
    EXPECT_NE(kDefaultText.find("rotation 'auto'; image 'missed'; title 'missed';"), std::string::npos);
}

TEST(CardContent, ColoursPictureAndTitleAttributesStayOutOfTheKey) {
    CardContent plain;
    plain.setTitle("A");
    CardContent dressed;
    dressed.setTitle("A");
    // The image object is set without a name, so the text still says image 'missed'. The temporary
    // pixel vector lives until the end of this statement.
    dressed.setImage(UIImage::imageWithCGImage(CGImage::createFromRGB(1, 1, std::vector<std::uint8_t>(3).data(), 3)));
    dressed.setBorderColor(nullptr);
    dressed.setBackgroundColor(UIColor::redColor());
    dressed.setTitleAttributes(NSAttributes{{std::string(NSFontAttributeName), Value(UIFont::systemFontOfSize(30))}});

    EXPECT_EQ(plain.description(), dressed.description());
    EXPECT_TRUE(plain == dressed);
    EXPECT_EQ(plain.hashValue(), dressed.hashValue());
    EXPECT_EQ(plain.cachedPath(), dressed.cachedPath());
    // The set needs equal hashes as well as equality to fold the two into one element.
    std::unordered_set<CardContent> set{plain, dressed};
    EXPECT_EQ(set.size(), 1u);

    CardContent other;
    other.setTitle("B");
    EXPECT_FALSE(plain == other);
    EXPECT_NE(plain.hashValue(), other.hashValue());
}

TEST(CardContent, LoadedIsAnyFileAtTheCachePath) {
    CardContent c;
    c.setImageName("logo.png");
    EXPECT_FALSE(c.loaded());
    // Not opened or checked: an empty file counts.
    ASSERT_TRUE(NSFileManager::defaultManager().writeAtomically(c.cachedPath(), std::string_view()));
    EXPECT_TRUE(c.loaded());
    // A change of a keyed field names another file at once.
    c.setCornerRadius(8);
    EXPECT_FALSE(c.loaded());
}

TEST(CardContent, NetworkIsRequiredOnlyForAPictureWithoutLocalCopy) {
    auto& fm = NSFileManager::defaultManager();
    const std::string remote = "https://images.example.com/brands/42.png";
    CardContent c;
    c.setImageName(remote);
    EXPECT_TRUE(c.networkRequired());

    // A picture in memory never needs the network, whatever the name says.
    CardContent inMemory;
    inMemory.setImageName(remote);
    inMemory.setImage(UIImage::imageWithCGImage(CGImage::createFromRGB(1, 1, std::vector<std::uint8_t>(3).data(), 3)));
    EXPECT_FALSE(inMemory.networkRequired());

    // Names that resolve to nothing: nothing to fetch.
    for (const char* name : {"", "no-such-file.png", "../etc/passwd", "ftp://example.com/a.png"}) {
        CardContent unresolved;
        unresolved.setImageName(name);
        EXPECT_FALSE(unresolved.networkRequired()) << name;
    }

    // A photo stored in Library is local.
    ASSERT_TRUE(fm.writeAtomically(fm.libraryDirectory() + "/photo.jpg", std::string_view("x")));
    CardContent photo;
    photo.setImageName("photo.jpg");
    EXPECT_FALSE(photo.networkRequired());

    // Once the download is in the resource cache, it is not fetched again.
    auto path = cachedResourcePath(*URLWithResourceString(remote));
    ASSERT_TRUE(path);
    ASSERT_TRUE(fm.writeAtomically(*path, std::string_view("png")));
    // The same object answered true above and was not touched since: the answer follows the files
    // on disk.
    EXPECT_FALSE(c.networkRequired());
}

}  // namespace
