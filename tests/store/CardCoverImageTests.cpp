// Card covers: the standard attribute sets, the cover decision (photo, brand picture, placeholder), brand
// tiles, and the offers badge.
#include <cmath>

#include "EntityMethodsSupport.h"
#include "cards/UIImage+CardContent.h"
#include "foundation/NSFileManager.h"
#include "graphics/NSAttributedString.h"
#include "graphics/NSParagraphStyle.h"
#include "graphics/NSValue.h"
#include "graphics/UIFont.h"
#include "graphics/UIImage.h"
#include "store/CardCoverImage.h"

namespace {

// Turns cards and brands into cover descriptions and checks the decisions before any drawing. An
// attribute dictionary for a size goes with a card into cardContent, which picks photo, brand
// picture or placeholder and fills size, border, colours and content mode; brandContent does the
// same for a brand and a plain size. Later tests draw a description with UIImageWithCardContent
// and look at pixels. The badge test follows another path: a card must link its offers first, and
// the image then depends on how many of them are unread.
class CardCoverImageTest : public StoreTest {};

using RGBA = CGImage::RGBA;

// The dictionaries are indexed and built with owned strings, so the key constants are copied into
// one here.
std::string key(std::string_view k) { return std::string(k); }

// A null colour, or one whose components can't be read, counts as different; the short circuit
// keeps the unset locals from being read. The tolerance of 0.001 absorbs float rounding but is
// below one 8-bit step, 1/255 or about 0.004.
bool sameColor(const std::shared_ptr<UIColor>& color, CGFloat r, CGFloat g, CGFloat b, CGFloat a = 1) {
    CGFloat cr, cg, cb, ca;
    return color && color->getRed(&cr, &cg, &cb, &ca) && std::abs(cr - r) < 1e-3 && std::abs(cg - g) < 1e-3 &&
           std::abs(cb - b) < 1e-3 && std::abs(ca - a) < 1e-3;
}

// Both values are set even when absent, so a nullopt reaches the brand as a missing picture or
// colour, which the cover rules treat differently from unusable text.
std::shared_ptr<ZDBrand> brandWith(const NSManagedObjectContextPtr& context, std::optional<std::string> image,
                                   std::optional<std::string> color) {
    auto brand = makeBrand(context, "brand");
    brand->setBrandImage(image);
    brand->setBackgroundColor(color);
    return brand;
}

// Counts bitmap pixels, not points, so totals grow with the square of the image scale: compare
// counts only between images of equal scale. The image must have a bitmap, as it is dereferenced
// unchecked.
std::size_t countPixels(const UIImage& image, const std::function<bool(RGBA)>& test) {
    std::size_t n = 0;
    auto& bitmap = *image.CGImage();
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x) n += test(bitmap.pixelAt(x, y)) ? 1 : 0;
    return n;
}

}  // namespace

TEST_F(CardCoverImageTest, StandardAttributeSets) {
    // Stops the test if the picture can't be loaded; otherwise the comparison below could pass
    // with null on both sides.
    ASSERT_TRUE(UIImage::imageNamed("card-placeholder"));
    struct Case {
        CardImageSize size;
        CGSize expectedSize;
        long side;
        double radius;
        std::optional<double> border;
        long brandMode, photoMode;
    };
    const std::vector<Case> cases = {
        {CardImageSize::Small, {80, 50}, 1, 6, std::nullopt, 2, 2},
        {CardImageSize::Medium, {100, 64}, 1, 6, std::nullopt, 2, 2},
        {CardImageSize::Large, {304, 150}, 0, 8, 0.0, 1, 5},
    };
    for (auto& c : cases) {
        auto a = CardCoverAttributes(c.size);
        SCOPED_TRACE(static_cast<int>(c.size));
        // Presence of the border decides, not its value: Large has an explicit 0.0, which still
        // makes the optional engaged and gives nine entries. Small and Medium leave the key out
        // and have eight.
        EXPECT_EQ(a.size(), c.border ? 9u : 8u);
        EXPECT_EQ(a[key(CardImageSizeKey)].objectAs<NSValue>()->CGSizeValue(), c.expectedSize);
        EXPECT_EQ(a[key(CardImageSideKey)].asInteger(), c.side);
        EXPECT_EQ(a[key(CardCornerRadiusKey)].asDouble(), c.radius);
        // An absent width must stay distinct from a stored 0: in the cover test below, Medium
        // without the key gets the default width 2, while Large gets 0.
        EXPECT_EQ(a.count(key(CardBorderWidthKey)) ? a[key(CardBorderWidthKey)].asDouble() : std::nullopt, c.border);
        EXPECT_EQ(a[key(CardBrandContentModeKey)].asInteger(), c.brandMode);
        EXPECT_EQ(a[key(CardPhotoContentModeKey)].asInteger(), c.photoMode);
        EXPECT_EQ(a[key(CardPlaceholderImageKey)].objectAs<UIImage>(), UIImage::imageNamed("card-placeholder"));
        EXPECT_TRUE(sameColor(a[key(CardPlaceholderBackgroundColorKey)].objectAs<UIColor>(), 0, 0.6f, 0.8f));
        auto& text = a[key(CardPlaceholderTextAttributesKey)];
        ASSERT_TRUE(text.isDictionary());
        EXPECT_EQ(text.size(), 3u);
        auto font = text[NSFontAttributeName].objectAs<UIFont>();
        ASSERT_TRUE(font);
        EXPECT_EQ(font->fontName(), "HelveticaNeue-Light");
        EXPECT_EQ(font->pointSize(), 24);
        EXPECT_TRUE(sameColor(text[NSForegroundColorAttributeName].objectAs<UIColor>(), 1, 1, 1));
        auto paragraph = text[NSParagraphStyleAttributeName].objectAs<NSParagraphStyle>();
        ASSERT_TRUE(paragraph);
        EXPECT_EQ(paragraph->alignment, NSTextAlignment::Center);
        // These keys must be absent, not merely empty, so that a cover built from a standard set
        // falls back to the defaults for insets and border colour and has no title.
        for (auto unset : {CardImageInsetsKey, CardBorderColorKey, CardBrandInsetsKey, CardPlaceholderTextKey})
            EXPECT_FALSE(a.count(key(unset))) << unset;
    }
    // Each call gives its own paragraph style.
    EXPECT_NE(CardCoverAttributes(CardImageSize::Medium)[key(CardPlaceholderTextAttributesKey)][NSParagraphStyleAttributeName].object(),
              CardCoverAttributes(CardImageSize::Medium)[key(CardPlaceholderTextAttributesKey)][NSParagraphStyleAttributeName].object());
}

// Walks the decision in order: a card with a brand never shows its photo, even if the brand has no
// picture; a card without a brand shows the side the attributes name; whatever is left gets the
// placeholder.
TEST_F(CardCoverImageTest, CoverShowsThePhotoOfABrandlessCardElseTheBrandPictureElseThePlaceholder) {
    auto context = currentContext();
    auto medium = CardCoverAttributes(CardImageSize::Medium);
    auto large = CardCoverAttributes(CardImageSize::Large);
    auto placeholder = UIImage::imageNamed("card-placeholder");
    enum Shown { Photo, Brand, Placeholder };
    struct Case {
        const char* name;
        std::optional<std::string> face, back;
        bool hasBrand;
        std::optional<std::string> brandImage, brandColor;
        const ValueDictionary* attributes;
        Shown shown;
        std::string imageName;
    };
    // Medium names side 1, the face, and a missing face does not fall back to the back photo.
    // Large names side 0, so a face photo is ignored there. The fourth row shows that a brand
    // colour alone is not enough: without a picture the placeholder and its own background win.
    const std::vector<Case> cases = {
        {"face photo", "face.jpg", "back.jpg", false, {}, {}, &medium, Photo, "face.jpg"},
        {"no face photo", std::nullopt, "back.jpg", false, {}, {}, &medium, Placeholder, ""},
        {"branded with photo", "face.jpg", {}, true, "logo.png", "#FF0000", &medium, Brand, "logo.png"},
        {"brand without picture", "face.jpg", {}, true, std::nullopt, "#FF0000", &medium, Placeholder, ""},
        {"large shows no photo", "face.jpg", {}, false, {}, {}, &large, Placeholder, ""},
        {"large brand", {}, {}, true, "https://x/logo.png", std::nullopt, &large, Brand, "https://x/logo.png"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = makeCard(context, "1");
        card->setFaceImage(c.face);
        card->setBackImage(c.back);
        if (c.hasBrand) card->setBrand(brandWith(context, c.brandImage, c.brandColor));
        auto content = cardContent(card, *c.attributes);
        // Rows point at the two dictionaries above, so comparing addresses tells which set is in
        // use; both must outlive the table.
        bool isLarge = c.attributes == &large;
        EXPECT_EQ(content->imageName(), c.imageName);
        EXPECT_EQ(content->size(), isLarge ? CGSizeMake(304, 150) : CGSizeMake(100, 64));
        EXPECT_EQ(content->cornerRadius(), isLarge ? 8 : 6);
        // Medium carries no border key, so 2 is the default, while the 0 for Large comes from its
        // attributes.
        EXPECT_EQ(content->borderWidth(), isLarge ? 0 : 2);
        EXPECT_EQ(content->contentInsets(), UIEdgeInsetsZero);
        EXPECT_FALSE(content->title());
        switch (c.shown) {
            case Photo:
                EXPECT_EQ(content->contentMode(), 2);
                EXPECT_FALSE(content->backgroundColor());
                // Photo and brand covers carry just the picture's name; the image itself is
                // present in the description only for the placeholder.
                EXPECT_FALSE(content->image());
                break;
            case Brand:
                EXPECT_EQ(content->contentMode(), isLarge ? 1 : 2);
                EXPECT_FALSE(content->image());
                if (c.brandColor) EXPECT_TRUE(sameColor(content->backgroundColor(), 1, 0, 0));
                else EXPECT_TRUE(sameColor(content->backgroundColor(), 1, 1, 1));  // white when the brand has none
                break;
            case Placeholder:
                EXPECT_EQ(content->contentMode(), 5);  // the default: the placeholder sets none
                EXPECT_EQ(content->image(), placeholder);
                EXPECT_TRUE(sameColor(content->backgroundColor(), 0, 0.6f, 0.8f));
                ASSERT_TRUE(content->titleAttributes());
                EXPECT_EQ(content->titleAttributes()->size(), 3u);
                break;
        }
    }
}

TEST_F(CardCoverImageTest, AttributesOfTheWrongKindKeepTheDefaults) {
    auto context = currentContext();
    auto card = makeCard(context, "1");
    card->setFaceImage(std::string("face.jpg"));
    card->setBackImage(std::string("back.jpg"));
    // With no brand the photo rule applies, and with both photos set the result shows which side
    // was read.
    card->setBrand(nullptr);

    // Custom values of the right kinds reach the description.
    ValueDictionary custom{
        {key(CardImageSizeKey), NSValue::valueWithCGSize(CGSizeMake(200, 120))},
        {key(CardImageSideKey), Value(2)},
        {key(CardImageInsetsKey), NSValue::valueWithUIEdgeInsets(UIEdgeInsetsMake(1, 2, 3, 4))},
        {key(CardBorderWidthKey), Value(3)},
        {key(CardCornerRadiusKey), Value(4.5)},
        {key(CardBorderColorKey), UIColor::redColor()},
        {key(CardPhotoContentModeKey), Value(1.0)},
    };
    auto content = cardContent(card, custom);
    EXPECT_EQ(content->size(), CGSizeMake(200, 120));
    // Side 2 selects the back photo, although a face photo is there too.
    EXPECT_EQ(content->imageName(), "back.jpg");
    EXPECT_EQ(content->contentInsets(), UIEdgeInsetsMake(1, 2, 3, 4));
    EXPECT_EQ(content->borderWidth(), 3);
    EXPECT_EQ(content->cornerRadius(), 4.5f);
    EXPECT_TRUE(sameColor(content->borderColor(), 1, 0, 0));
    // The mode was given as the double 1.0 and must still be read as the integer 1.
    EXPECT_EQ(content->contentMode(), 1);

    // Most entries hold a value of another type than their key expects. The side is the exception:
    // 7 is a number but names no side, so neither photo may appear although the card has both.
    ValueDictionary wrong{
        {key(CardImageSizeKey), Value(200)},
        {key(CardImageSideKey), Value(7)},
        {key(CardImageInsetsKey), NSValue::valueWithCGSize(CGSizeMake(1, 2))},
        {key(CardBorderWidthKey), Value("3")},
        {key(CardCornerRadiusKey), NSValue::valueWithCGSize(CGSizeMake(1, 2))},
        {key(CardBorderColorKey), Value("#FF0000")},
        {key(CardPlaceholderBackgroundColorKey), Value(1)},
        {key(CardPlaceholderImageKey), UIColor::redColor()},
        {key(CardPlaceholderTextKey), Value(5)},
        {key(CardPlaceholderTextAttributesKey), Value("bold")},
    };
    auto defaults = CardContent();
    content = cardContent(card, wrong);
    // The whole description is compared with a default one first; the checks after it look at
    // single fields, so they hold whatever the description text includes.
    EXPECT_EQ(content->description(), defaults.description());
    EXPECT_TRUE(sameColor(content->borderColor(), 0.85f, 0.85f, 0.85f));
    EXPECT_FALSE(content->backgroundColor());
    EXPECT_FALSE(content->image());
    EXPECT_FALSE(content->titleAttributes());

    // A placeholder with a title.
    content = cardContent(card, ValueDictionary{{key(CardPlaceholderTextKey), Value("Карта")}});
    EXPECT_EQ(content->title(), "Карта");

    // A card that no longer belongs to a context gives the defaults.
    deleteObjects(context, {card});
    // The deletion has to be saved before the card counts as detached. The custom attributes used
    // next gave "back.jpg" and a size of 200 by 120 while the card was alive, so getting the
    // defaults shows that they are no longer applied.
    ASSERT_TRUE(saveStack(context));
    EXPECT_EQ(cardContent(card, custom)->description(), defaults.description());
}

// Missing and unreadable colours part ways: a brand without a colour gets white, while text that
// can't be parsed gives no background at all. The picture is shown in either case.
TEST_F(CardCoverImageTest, BrandColourTextThatIsNoColourGivesNoFill) {
    auto context = currentContext();
    auto card = makeCard(context, "1");
    card->setBrand(brandWith(context, "logo.png", "not a colour"));
    auto cover = cardContent(card, CardCoverAttributes(CardImageSize::Medium));
    EXPECT_EQ(cover->imageName(), "logo.png");
    EXPECT_FALSE(cover->backgroundColor());

    struct Case {
        std::optional<std::string> image, color;
        bool fill;
        CGFloat r, g, b;
    };
    // The short form "#0F0" must be read as pure green. The last row has neither picture nor
    // usable colour and still yields a tile, with an empty image name and the usual frame values.
    const std::vector<Case> cases = {
        {"logo.png", std::nullopt, true, 1, 1, 1},
        {"logo.png", "#0F0", true, 0, 1, 0},
        {std::nullopt, "zz", false, 0, 0, 0},
    };
    for (auto& c : cases) {
        // No attribute dictionary is passed here, so mode 2, border 2 and radius 6 are what
        // brandContent gives by itself.
        auto tile = brandContent(*brandWith(context, c.image, c.color), CGSizeMake(120, 80));
        EXPECT_EQ(tile->imageName(), c.image.value_or(""));
        EXPECT_EQ(tile->size(), CGSizeMake(120, 80));
        EXPECT_EQ(tile->contentMode(), 2);
        EXPECT_EQ(tile->borderWidth(), 2);
        EXPECT_EQ(tile->cornerRadius(), 6);
        if (c.fill) EXPECT_TRUE(sameColor(tile->backgroundColor(), c.r, c.g, c.b));
        else EXPECT_FALSE(tile->backgroundColor());
    }
}

TEST_F(CardCoverImageTest, ThePlaceholderCoverRenders) {
    auto context = currentContext();
    auto card = makeCard(context, "1");
    // The card has neither brand nor photo, which forces the placeholder path.
    auto content = cardContent(card, CardCoverAttributes(CardImageSize::Large));
    auto image = UIImageWithCardContent(*content);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), CGSizeMake(304, 150));
    auto& bitmap = *image->CGImage();
    // The scheme's colour shows around the white drawing, which stands in the middle.
    auto background = bitmap.pixelAt(40, 40);
    // The background components 0, 0.6 and 0.8 times 255 give 0, 153 and 204. The sampled pixel
    // lies away from the rounded corner and from the drawing in the middle.
    EXPECT_EQ(background, (RGBA{0, 153, 204, 255}));
    // Background pixels can't be counted, since their red is 0. The threshold of 200 admits
    // softened edges of the drawing, and a total above 1000 rules out an empty cover.
    auto middle = countPixels(*image, [](RGBA p) { return p.r > 200 && p.g > 200 && p.b > 200; });
    EXPECT_GT(middle, 1000u);
    // Left for people to look at.
    auto png = UIImagePNGRepresentation(image);
    ASSERT_TRUE(png);
    auto& fm = NSFileManager::defaultManager();
    ASSERT_TRUE(fm.createDirectoryAtPath(ZD_ARTIFACTS_DIR, true, nullptr, 0755));
    ASSERT_TRUE(fm.writeAtomically(std::string(ZD_ARTIFACTS_DIR) + "/placeholder-cover.png", *png, nullptr, 0644));
}

// Follows one card through its badge states: no badge before linking or with no linked offers, a
// number while some are unread, and the percent sign once they are all read.
TEST_F(CardCoverImageTest, TheBadgeCountsUnreadLinkedOffersElseShowsPercent) {
    auto context = currentContext();
    auto card = makeCard(context, "12");
    EXPECT_FALSE(card->discountsImage());  // never linked
    card->fetchLinkedObjects();
    EXPECT_FALSE(card->discountsImage());  // nothing linked

    // Of the three linked offers just b is unread, so the first badge shows 1.
    auto a = makeOffer(context, {.identifier = "a", .cardIdentifiers = "12", .read = true});
    auto b = makeOffer(context, {.identifier = "b", .cardIdentifiers = "12", .read = false});
    auto c = makeOffer(context, {.identifier = "c", .cardIdentifiers = "12", .read = true});
    card->fetchLinkedObjects();
    auto one = card->discountsImage();
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), CGSizeMake(24, 24));
    // The read flags change after the last fetchLinkedObjects call, so the badge must work out the
    // unread count at the time it is asked. With b read the count is 0 and the percent sign
    // appears; marking a and b unread then makes it 2.
    b->setRead(true);
    auto percent = card->discountsImage();
    ASSERT_TRUE(percent);
    b->setRead(false);
    a->setRead(false);
    auto two = card->discountsImage();

    for (auto& badge : {one, percent, two}) {
        auto& bitmap = *badge->CGImage();
        // Bitmap width over the 24-point badge gives pixels per point, so the sample positions
        // hold at any whole scale. The second one is three points from the left edge at half
        // height: inside the circle but left of the text.
        int s = bitmap.width() / 24;
        EXPECT_EQ(bitmap.pixelAt(0, 0).a, 0);                                 // outside the circle
        EXPECT_EQ(bitmap.pixelAt(3 * s, 12 * s), (RGBA{255, 69, 0, 255}));   // the circle's colour
    }
    auto white = [](RGBA p) { return p.r > 200 && p.g > 200 && p.b > 200 && p.a > 200; };
    // The white area stands in for reading the text: a "1" covers less than a "2" or a percent
    // sign, so both of those must have more white pixels.
    auto onePixels = countPixels(*one, white), percentPixels = countPixels(*percent, white),
         twoPixels = countPixels(*two, white);
    EXPECT_GT(onePixels, 0u);
    EXPECT_GT(percentPixels, onePixels);
    EXPECT_GT(twoPixels, onePixels);
    EXPECT_NE(UIImagePNGRepresentation(two), UIImagePNGRepresentation(percent));

    // Left for people to look at.
    auto& fm = NSFileManager::defaultManager();
    ASSERT_TRUE(fm.createDirectoryAtPath(ZD_ARTIFACTS_DIR, true, nullptr, 0755));
    for (auto [badge, name] : {std::pair{one, "badge-1.png"}, std::pair{percent, "badge-percent.png"}}) {
        auto png = UIImagePNGRepresentation(badge);
        ASSERT_TRUE(png);
        ASSERT_TRUE(fm.writeAtomically(std::string(ZD_ARTIFACTS_DIR) + "/" + name, *png, nullptr, 0644));
    }
}
