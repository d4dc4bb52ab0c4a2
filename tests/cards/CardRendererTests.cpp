/*
 * Renders cards from tiny synthetic pictures and checks the result pixel by pixel, so each
 * expectation rests on coordinates that can be worked out by hand. A typical test fills a
 * CardContent, passes it to UIImageWithCardContent, probes the returned image and then looks at
 * the PNG left at cachedPath(). The geometry tests call CardPicture directly and draw nothing.
 * Rendering tests share two pieces of global state: the main screen scale, set to 2 by the
 * fixture, and the caches directory. Some tests count the files in that directory, so it must hold
 * nothing when they start.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "cards/UIImage+CardContent.h"
#include "foundation/NSFileManager.h"
#include "graphics/NSParagraphStyle.h"
#include "graphics/UIFont.h"
#include "graphics/UIGraphics.h"
#include "util/NSURL+Resource.h"

namespace {

using RGBA = CGImage::RGBA;
constexpr RGBA kRed{255, 0, 0, 255};
constexpr RGBA kBlue{0, 0, 255, 255};
constexpr RGBA kGreen{0, 255, 0, 255};
constexpr RGBA kWhite{255, 255, 255, 255};
// 0.85 * 255 = 216.75, which rounds to 217.
constexpr RGBA kBorderGrey{217, 217, 217, 255};  // 0.85

// Calls f once for each pixel, row by row from y = 0, and packs the results as four bytes in the
// order r, g, b, a. The buffer is local, so the image must not depend on it after the return.
std::shared_ptr<UIImage> bitmap(int w, int h, const std::function<RGBA(int, int)>& f) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            RGBA c = f(x, y);
            // The cast comes before the multiplication, so the offset is computed in size_t and
            // not in int.
            std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
        }
    // The row stride is exactly w * 4: rows follow each other without padding, matching the
    // offsets used above.
    return UIImage::imageWithCGImage(CGImage::createFromRGBA(w, h, rgba.data(), static_cast<std::size_t>(w) * 4));
}
std::shared_ptr<UIImage> solid(int w, int h, RGBA c) {
    return bitmap(w, h, [c](int, int) { return c; });
}
// The upper half red, the lower half blue.
std::shared_ptr<UIImage> halves(int w, int h) {
    // The division is an integer one, so with an odd height the blue half gets the extra row: h =
    // 5 gives two red rows and three blue ones.
    return bitmap(w, h, [h](int, int y) { return y < h / 2 ? kRed : kBlue; });
}

// The result is opaque whatever c.a holds.
std::shared_ptr<UIColor> color(RGBA c) { return UIColor::colorWithRed(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1); }

// The pixel under a point of an image drawn at scale 2.
RGBA at(const std::shared_ptr<UIImage>& image, CGFloat x, CGFloat y) {
    // Converts points to pixels by truncation: (153, 75) reads pixel (306, 150), and (305.5,
    // 149.5) reads (611, 299), the last pixel of a 612 x 300 card. The factor is fixed, so an
    // image served from the cache at scale 1 needs pixelAt directly or a comparison of whole
    // buffers.
    return image->CGImage()->pixelAt(static_cast<int>(x * 2), static_cast<int>(y * 2));
}
// Compares channel by channel, alpha included. The default tolerance absorbs small rounding
// differences from colour conversion and blending. The lambda takes int, so a difference of two
// bytes can be negative without wrapping.
bool near(RGBA a, RGBA b, int tolerance = 6) {
    auto d = [](int p, int q) { return std::abs(p - q); };
    return d(a.r, b.r) <= tolerance && d(a.g, b.g) <= tolerance && d(a.b, b.b) <= tolerance && d(a.a, b.a) <= tolerance;
}
std::string str(RGBA c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
           std::to_string(c.a) + ")";
}
// A macro, so that a failure is reported at the line of the test using it. The arguments are
// expanded several times; pass a finished image and plain numbers, not a call that renders.
#define EXPECT_PIXEL(image, x, y, expected) \
    EXPECT_TRUE(near(at(image, x, y), expected)) << "at " << (x) << "," << (y) << ": " << str(at(image, x, y))

// Used to prove that a colour is absent. The wide tolerance of 40 also catches pixels where the
// colour is slightly blended with a neighbour, which makes the absence check stricter.
bool anyPixel(const std::shared_ptr<UIImage>& image, RGBA c) {
    const CGImage& px = *image->CGImage();
    for (int y = 0; y < px.height(); ++y)
        for (int x = 0; x < px.width(); ++x)
            if (near(px.pixelAt(x, y), c, 40)) return true;
    return false;
}

// Returns a copy of the error that the render throws. A render that succeeds is recorded as a
// failure, and the empty error returned then lets the caller's own checks run on. Exceptions of
// another type pass through to the test framework.
NSError renderError(const CardContent& content) {
    try {
        UIImageWithCardContent(content);
    } catch (const NSErrorException& e) {
        return e.error();
    }
    ADD_FAILURE() << "the render did not fail";
    return {};
}

class CardRenderer : public ::testing::Test {
protected:
    // The expected pixel sizes and the factor in at() both depend on this: a 306 x 150 point card
    // becomes 612 x 300 pixels.
    void SetUp() override { UIGraphicsSetMainScreenScale(2); }
};

TEST(CardPictureGeometry, PlacementOfA200x100PictureOnTheDefaultCard) {
    // The 306 x 150 card inset by 2 on each side. For aspect fit the picture is divided by s =
    // 100/146: 200 / s = 292 wide, centred at x = 2 + (302 - 292) / 2 = 7. For aspect fill s =
    // 200/302 gives a height of 151, centred at y = 2 + (146 - 151) / 2 = -0.5; mode 5 keeps that
    // size but starts at y = 2.
    const CGRect content = CGRectMake(2, 2, 302, 146);
    struct Case {
        long mode;
        CGRect expected;
    } cases[] = {
        {0, CGRectMake(2, 2, 302, 146)},     // scale to fill: the content rectangle
        {1, CGRectMake(7, 2, 292, 146)},     // aspect fit, s = 100/146
        {2, CGRectMake(2, -0.5f, 302, 151)}, // aspect fill, s = 200/302
        {5, CGRectMake(2, 2, 302, 151)},     // top: aspect fill against the top edge
        {3, CGRectZero},
        {4, CGRectZero},
        {6, CGRectZero},
        {-1, CGRectZero},
    };
    // Modes without a placement must give the zero rectangle, and -1 checks that a negative value
    // is handled the same way.
    for (const auto& c : cases) {
        CGRect p = CardPicture::placement(c.mode, CGSizeMake(200, 100), content);
        EXPECT_NEAR(p.origin.x, c.expected.origin.x, 1e-3) << "mode " << c.mode;
        EXPECT_NEAR(p.origin.y, c.expected.origin.y, 1e-3) << "mode " << c.mode;
        EXPECT_NEAR(p.size.width, c.expected.size.width, 1e-3) << "mode " << c.mode;
        EXPECT_NEAR(p.size.height, c.expected.size.height, 1e-3) << "mode " << c.mode;
    }
}

TEST(CardPictureGeometry, AutomaticTurnOnlyAcrossOrientations) {
    // A square is neither landscape nor portrait, so a square on either side must leave the
    // picture as it is.
    const CGSize landscapeCard{306, 150}, portraitCard{150, 306}, squareCard{150, 150};
    // Minus a quarter turn in radians. The results are compared for exact equality, so the code
    // under test has to yield this very float.
    const CGFloat quarter = -1.5707964f;
    struct Case {
        const char* name;
        // No value asks for the automatic choice, while 0 is an explicit request not to turn.
        // Treating the two alike would break the "rotation 0" case.
        std::optional<CGFloat> rotation;
        CGSize picture, card;
        std::optional<CGFloat> expected;
    } cases[] = {
        {"portrait picture, landscape card", std::nullopt, {100, 200}, landscapeCard, quarter},
        {"landscape picture, portrait card", std::nullopt, {200, 100}, portraitCard, quarter},
        {"landscape on landscape", std::nullopt, {200, 100}, landscapeCard, std::nullopt},
        {"portrait on portrait", std::nullopt, {100, 200}, portraitCard, std::nullopt},
        {"square picture", std::nullopt, {100, 100}, landscapeCard, std::nullopt},
        {"square card", std::nullopt, {100, 200}, squareCard, std::nullopt},
        {"rotation 0 never turns", 0.0f, {100, 200}, landscapeCard, std::nullopt},
        {"a given rotation is kept", 0.5f, {100, 100}, landscapeCard, 0.5f},
        {"a given rotation is kept as given", 3.0f, {100, 200}, landscapeCard, 3.0f},
    };
    for (const auto& c : cases) {
        auto turn = CardPicture::turn(c.rotation, c.picture, c.card);
        EXPECT_EQ(turn, c.expected) << c.name;
    }
}

TEST_F(CardRenderer, DrawsTheRoundedCardAndCachesItAsPNG) {
    CardContent c;
    c.setBackgroundColor(color(kBlue));
    c.setImage(solid(200, 100, kRed));
    // Aspect fit leaves a strip of 5 points on the left and right of the picture (2 to 7 and 299
    // to 304), where the background can be probed.
    c.setContentMode(1);
    auto image = UIImageWithCardContent(c);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->scale(), 2);
    EXPECT_EQ(image->size(), CGSizeMake(306, 150));
    ASSERT_EQ(image->CGImage()->width(), 612);
    ASSERT_EQ(image->CGImage()->height(), 300);

    // Transparent outside the rounded border rectangle: the corners and the outer half of the border margin.
    EXPECT_EQ(at(image, 0, 0).a, 0);
    // Lies within the border's bounding box but outside its rounded corner, so it fails if the
    // corner is drawn square.
    EXPECT_EQ(at(image, 1.5f, 1.5f).a, 0);
    EXPECT_EQ(at(image, 0, 75).a, 0);
    EXPECT_EQ(at(image, 305.5f, 149.5f).a, 0);
    // The border line is centred on the border rectangle's outline (points 1 to 3).
    EXPECT_PIXEL(image, 2, 75, kBorderGrey);
    EXPECT_PIXEL(image, 304, 75, kBorderGrey);
    EXPECT_PIXEL(image, 153, 2, kBorderGrey);
    // The picture in its aspect-fit rectangle (7, 2, 292, 146), the background beside it.
    EXPECT_PIXEL(image, 153, 75, kRed);
    EXPECT_PIXEL(image, 8, 75, kRed);
    EXPECT_PIXEL(image, 298, 75, kRed);
    EXPECT_PIXEL(image, 5, 75, kBlue);
    EXPECT_PIXEL(image, 301, 75, kBlue);

    // The cache file holds the same pixels.
    ASSERT_TRUE(c.loaded());
    // The buffers are compared exactly, without tolerance, so the partly transparent pixels along
    // the rounded edge must survive the PNG round trip too.
    auto file = UIImage::imageWithContentsOfFile(c.cachedPath());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->CGImage()->copyRGBA(), image->CGImage()->copyRGBA());
}

TEST_F(CardRenderer, LaterRendersOfTheSameTextFormReadTheCacheAtScaleOne) {
    CardContent first;
    first.setBackgroundColor(color(kBlue));
    first.setImage(solid(10, 10, kRed));
    auto drawn = UIImageWithCardContent(first);

    // Colours and the picture do not enter the key: the first render is served.
    CardContent second;
    second.setBackgroundColor(color(kGreen));
    second.setBorderColor(nullptr);
    second.setImage(solid(10, 10, kGreen));
    auto cached = UIImageWithCardContent(second);
    ASSERT_TRUE(cached);
    // The file carries pixels and is read back at scale 1, so the same 612 x 300 pixels now count
    // as 612 x 300 points. The scale is what tells a cached image from a drawn one here.
    EXPECT_EQ(cached->scale(), 1);
    EXPECT_EQ(cached->size(), CGSizeMake(612, 300));
    EXPECT_EQ(cached->CGImage()->copyRGBA(), drawn->CGImage()->copyRGBA());

    // A file that does not decode is drawn over.
    ASSERT_TRUE(NSFileManager::defaultManager().writeAtomically(second.cachedPath(), std::string_view("not a png")));
    auto redrawn = UIImageWithCardContent(second);
    // Scale 2 proves that the card was drawn again and not read from the broken file.
    EXPECT_EQ(redrawn->scale(), 2);
    EXPECT_PIXEL(redrawn, 153, 75, kGreen);
    EXPECT_EQ(at(redrawn, 1.5f, 75).a, 0);  // no border line over the margin
    EXPECT_PIXEL(redrawn, 2.5f, 75, kGreen);
    // The redraw must also have replaced the broken file with one that decodes.
    ASSERT_TRUE(UIImage::imageWithContentsOfFile(second.cachedPath()));
}

TEST_F(CardRenderer, TurnsAPortraitPictureOnALandscapeCardCounterClockwise) {
    CardContent automatic;
    automatic.setImage(halves(100, 200));
    // Scale to fill stretches the picture over the whole content rectangle, so the two colours
    // meet at the card's middle and the probes stay well away from that seam.
    automatic.setContentMode(0);
    auto turned = UIImageWithCardContent(automatic);
    // The picture's top (red) is now on the left.
    EXPECT_PIXEL(turned, 60, 75, kRed);
    EXPECT_PIXEL(turned, 250, 75, kBlue);

    CardContent upright;
    upright.setImage(halves(100, 200));
    upright.setContentMode(0);
    // Suppresses the automatic turn. This card must not be served the first card's file, so the
    // rotation has to make a difference to the cache path.
    upright.setRotation(0);
    auto kept = UIImageWithCardContent(upright);
    EXPECT_PIXEL(kept, 153, 30, kRed);
    EXPECT_PIXEL(kept, 153, 120, kBlue);
}

TEST_F(CardRenderer, SquareCornersAndNoBorderLine) {
    CardContent c;
    c.setCornerRadius(0);
    c.setBorderColor(nullptr);
    c.setBackgroundColor(color(kBlue));
    // A fully transparent picture lets the background show through at every probed point.
    c.setImage(solid(4, 4, RGBA{0, 0, 0, 0}));
    auto image = UIImageWithCardContent(c);
    // The border rectangle stays inset by the border width, now with square corners and no line.
    EXPECT_PIXEL(image, 2.1f, 2.1f, kBlue);
    EXPECT_PIXEL(image, 303.9f, 147.9f, kBlue);
    EXPECT_EQ(at(image, 1.5f, 75).a, 0);
    EXPECT_EQ(at(image, 1.5f, 1.5f).a, 0);
    // Where neither the background nor the picture covers, the card stays transparent.
    CardContent bare;
    bare.setImage(solid(4, 4, RGBA{0, 0, 0, 0}));
    EXPECT_EQ(at(UIImageWithCardContent(bare), 153, 75).a, 0);
}

TEST_F(CardRenderer, TitleIsCentredOnTheContentRectangle) {
    auto style = std::make_shared<NSParagraphStyle>();
    style->alignment = NSTextAlignment::Center;
    NSAttributes attributes{{std::string(NSFontAttributeName), Value(UIFont::boldSystemFontOfSize(40))},
                            {std::string(NSForegroundColorAttributeName), Value(UIColor::blackColor())},
                            {std::string(NSParagraphStyleAttributeName), Value(style)}};
    auto render = [&](std::optional<std::string> title) {
        CardContent c;
        c.setBackgroundColor(UIColor::whiteColor());
        c.setImage(solid(4, 4, RGBA{0, 0, 0, 0}));
        // The one-sided inset moves the middle of the content rectangle to 102 + 202 / 2 = 203,
        // away from the card's own middle at 153, so centring on the wrong rectangle shows.
        c.setContentInsets(UIEdgeInsetsMake(0, 100, 0, 0));  // content rectangle (102, 2, 202, 146)
        c.setTitle(std::move(title));
        c.setTitleAttributes(attributes);
        return UIImageWithCardContent(c);
    };
    auto image = render("HH");
    const CGImage& px = *image->CGImage();
    // The bounds start inverted, so the first dark pixel sets all four, and maxX stays -1 if there
    // is none.
    int minX = px.width(), maxX = -1, minY = px.height(), maxY = -1;
    // Skips 10 pixels on every side, because transparent pixels outside the card can have a low
    // red value and would pass for black ink.
    for (int y = 10; y < px.height() - 10; ++y)
        for (int x = 10; x < px.width() - 10; ++x)
            if (px.pixelAt(x, y).r < 128) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
    ASSERT_GE(maxX, 0) << "no title ink";
    EXPECT_NEAR((minX + maxX) / 2.0, 203 * 2, 4);  // the content rectangle's middle, not the card's
    // The vertical tolerance is wider because a line of text is centred by its line box, and
    // capital letters do not sit in the middle of that box.
    EXPECT_NEAR((minY + maxY) / 2.0, 75 * 2, 14);
    EXPECT_GT(maxX - minX, 40);

    // An empty title draws nothing, though it names another file.
    auto empty = render("");
    auto none = render(std::nullopt);
    // The three cards have separate files, so the two equal images come from two separate renders
    // and not from one cached file.
    EXPECT_EQ(empty->CGImage()->copyRGBA(), none->CGImage()->copyRGBA());
    EXPECT_EQ(NSFileManager::defaultManager().contentsOfDirectoryAtPath(NSFileManager::defaultManager().cachesDirectory()).size(), 3u);
}

TEST_F(CardRenderer, AContentRectangleWithoutAreaDrawsNoPictureButTheRest) {
    // The first insets leave a negative size (302 - 400 by 146 - 200), the second a width of
    // exactly 0 with the full height. Both have to count as having no area.
    for (UIEdgeInsets insets : {UIEdgeInsetsMake(100, 200, 100, 200), UIEdgeInsetsMake(0, 151, 0, 151)}) {
        CardContent c;
        c.setBackgroundColor(color(kBlue));
        c.setImage(solid(200, 100, kRed));
        c.setContentMode(1);
        c.setContentInsets(insets);
        c.setTitle("T");
        auto image = UIImageWithCardContent(c);
        ASSERT_TRUE(image);
        // Searches the whole image, since a picture drawn into a negative rectangle could turn up
        // anywhere.
        EXPECT_FALSE(anyPixel(image, kRed)) << c.description();
        EXPECT_PIXEL(image, 40, 20, kBlue);
        EXPECT_PIXEL(image, 2, 75, kBorderGrey);
        EXPECT_TRUE(c.loaded());
    }
}

TEST_F(CardRenderer, EmptyOrNegativeSizeFailsWithNoDrawingContext) {
    // Covers both sides zero, a negative side and a single zero side; one bad dimension is enough
    // to fail.
    for (CGSize size : {CGSizeMake(0, 0), CGSizeMake(-10, 50), CGSizeMake(306, 0)}) {
        CardContent c;
        c.setSize(size);
        c.setImage(solid(4, 4, kRed));
        NSError error = renderError(c);
        EXPECT_EQ(error, NSError("CoreImageErrorDomain", 110, "Unable to create drawing context"));
        EXPECT_EQ(error.userInfo.size(), 1u);
        EXPECT_FALSE(c.loaded());
        EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);  // the image context was closed
    }
}

TEST_F(CardRenderer, AnUnreadablePictureFailsWithTheReadersErrorAndCachesNothing) {
    auto& fm = NSFileManager::defaultManager();
    for (std::string name : {std::string(""), std::string("missing.png"), fm.libraryDirectory() + "/gone.png"}) {
        NSError expected;
        // Asks the reader directly for its error on the same name, so the comparison checks that
        // the renderer passes it on unchanged.
        ASSERT_FALSE(dataWithResourceString(name, &expected));
        CardContent c;
        c.setImageName(name);
        c.setBackgroundColor(color(kBlue));
        NSError error = renderError(c);
        EXPECT_EQ(error, expected) << name << ": " << error.description();
        // Without this, two empty errors would compare equal and the check above would prove
        // nothing.
        EXPECT_FALSE(error.domain.empty());
        EXPECT_FALSE(c.loaded()) << name;
        EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
    }
    // Checked after all the failures: none of them may leave a card or a temporary file behind.
    EXPECT_TRUE(fm.contentsOfDirectoryAtPath(fm.cachesDirectory()).empty());
}

TEST_F(CardRenderer, PictureDataThatIsNoImageStillRendersTheCard) {
    auto& fm = NSFileManager::defaultManager();
    // The data can be read but not decoded, and the bare name "logo.png" is found in the library
    // directory. Unlike an unreadable picture, this is no error: the card is drawn without it and
    // cached.
    ASSERT_TRUE(fm.writeAtomically(fm.libraryDirectory() + "/logo.png", std::string_view("<html>not found</html>")));
    CardContent c;
    c.setImageName("logo.png");
    c.setBackgroundColor(color(kBlue));
    auto image = UIImageWithCardContent(c);
    ASSERT_TRUE(image);
    EXPECT_PIXEL(image, 153, 75, kBlue);
    EXPECT_PIXEL(image, 2, 75, kBorderGrey);
    EXPECT_TRUE(c.loaded());
}

TEST_F(CardRenderer, ReadsARemotePictureFromTheResourceCache) {
    // What a finished download leaves in the cache: the render needs no network for it.
    const std::string remote = "https://images.example.com/brands/7.png";
    auto path = cachedResourcePath(*URLWithResourceString(remote));
    ASSERT_TRUE(path);
    // Has to be in place before networkRequired() and the render, as both depend on finding the
    // picture at this path.
    ASSERT_TRUE(NSFileManager::defaultManager().writeAtomically(*path, *UIImagePNGRepresentation(solid(200, 100, kRed))));
    CardContent c;
    c.setImageName(remote);
    c.setContentMode(1);
    c.setBackgroundColor(color(kBlue));
    EXPECT_FALSE(c.networkRequired());
    auto image = UIImageWithCardContent(c);
    EXPECT_PIXEL(image, 153, 75, kRed);
    EXPECT_PIXEL(image, 5, 75, kBlue);
}

#ifdef NDEBUG
// With NDEBUG defined an unplaceable mode only loses the picture, and the card is still cached;
// the #else branch expects the same mode to end the process.
TEST_F(CardRenderer, AnUnknownContentModeDrawsEverythingButThePicture) {
    CardContent c;
    c.setContentMode(4);
    c.setBackgroundColor(color(kBlue));
    c.setImage(solid(200, 100, kRed));
    auto image = UIImageWithCardContent(c);
    EXPECT_FALSE(anyPixel(image, kRed));
    EXPECT_PIXEL(image, 153, 75, kBlue);
    EXPECT_PIXEL(image, 2, 75, kBorderGrey);
    EXPECT_TRUE(c.loaded());
}
#else
TEST_F(CardRenderer, AnUnknownContentModeStopsDevelopmentBuilds) {
    // In this style the child process runs the test binary anew instead of continuing from a plain
    // fork, which is more reliable when threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CardContent c;
    c.setContentMode(4);
    c.setImage(solid(200, 100, kRed));
    // The text must appear in what the dying process writes to stderr, so ending for some other
    // reason does not pass.
    EXPECT_DEATH(UIImageWithCardContent(c), "Invalid content mode");
}
#endif

TEST_F(CardRenderer, ConcurrentRendersOfOneDescriptionLeaveOneCompletePNG) {
    auto& fm = NSFileManager::defaultManager();
    CardContent c;
    c.setImage(halves(200, 100));
    c.setBackgroundColor(color(kBlue));
    c.setTitle("8");
    // Sized before the threads start, so each thread writes only its own element and the vector
    // never reallocates under them.
    std::vector<std::shared_ptr<UIImage>> results(8);
    std::vector<std::thread> threads;
    // i is captured by value because the loop goes on changing it; c and results are captured by
    // reference and outlive the threads thanks to the joins below.
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = UIImageWithCardContent(c); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        ASSERT_TRUE(r);
        // Counts pixels, not points: a thread may have drawn the card at scale 2 or read it from
        // the cache at scale 1, and the width is 612 either way.
        EXPECT_EQ(r->CGImage()->width(), 612);
    }
    // One file under the final name, no temporary left over, and it decodes whole.
    auto names = fm.contentsOfDirectoryAtPath(fm.cachesDirectory());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(fm.cachesDirectory() + "/" + names[0], c.cachedPath());
    auto file = UIImage::imageWithContentsOfFile(c.cachedPath());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->CGImage()->width(), 612);
    EXPECT_EQ(file->CGImage()->height(), 300);
}

TEST_F(CardRenderer, SmallImageFunctions) {
    auto plain = UIImageWithBackgroundColor(*color(kRed));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size(), CGSizeMake(24, 24));
    EXPECT_EQ(plain->scale(), 2);
    EXPECT_EQ(plain->CGImage()->pixelAt(0, 0), kRed);
    // The default 24 points at scale 2 are 48 pixels, so 47 is the last index in each direction.
    EXPECT_EQ(plain->CGImage()->pixelAt(47, 47), kRed);
    // Half a point at scale 2 is still one whole pixel row, whereas the zero width below gives no
    // image at all.
    EXPECT_EQ(UIImageWithBackgroundColor(*color(kRed), CGSizeMake(10, 0.5f))->CGImage()->height(), 1);
    EXPECT_FALSE(UIImageWithBackgroundColor(*color(kRed), CGSizeMake(0, 10)));

    // Scale 3 and a turned orientation differ from the fixture's scale and the usual upright one,
    // so a copy that fell back to defaults would be noticed.
    auto source = UIImage::imageWithCGImage(solid(3, 2, kRed)->CGImage(), 3, UIImageOrientation::Right);
    auto copy = UIImageWithImage(*source);
    ASSERT_TRUE(copy);
    // A new UIImage object that shares the same underlying CGImage.
    EXPECT_NE(copy, source);
    EXPECT_EQ(copy->CGImage(), source->CGImage());
    EXPECT_EQ(copy->scale(), 3);
    EXPECT_EQ(copy->imageOrientation(), UIImageOrientation::Right);

    // A 10-point picture centred on a 50-point circle of translucent black.
    auto badge = imageWithSubstrateSize(*solid(10, 10, kRed));
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->size(), CGSizeMake(50, 50));
    EXPECT_EQ(at(badge, 1, 1).a, 0);
    EXPECT_PIXEL(badge, 25, 25, kRed);
    // The picture covers points 20 to 30, so x = 10 shows the circle alone: black at a quarter
    // opacity, 0.25 * 255 = 63.75, about 64.
    EXPECT_TRUE(near(at(badge, 10, 25), RGBA{0, 0, 0, 64}, 2)) << str(at(badge, 10, 25));
    auto cut = imageWithSubstrateSize(*solid(80, 80, kRed), CGSizeMake(40, 40), color(kBlue));
    EXPECT_EQ(cut->size(), CGSizeMake(40, 40));
    // The 80-point picture reaches 20 points past each edge of the canvas. The corner lies outside
    // the circle, so red there shows that the picture is not clipped to it.
    EXPECT_PIXEL(cut, 0.5f, 0.5f, kRed);  // a larger picture covers the whole canvas

    // A single number is added to all four edges, and a negative one is allowed.
    EXPECT_EQ(UIEdgeInsetsMake(1, 2, 3, 4) + 1.5f, UIEdgeInsetsMake(2.5f, 3.5f, 4.5f, 5.5f));
    EXPECT_EQ(UIEdgeInsetsZero + -2, UIEdgeInsetsMake(-2, -2, -2, -2));
}

// Two cards left in the build folder for people to look at: a brand picture on the brand's colour, and a
// placeholder with a title.
TEST_F(CardRenderer, LeavesSampleCardsInTheBuildFolder) {
    // Draws white only and puts the shape into alpha. The disc has a radius of 70 around (120,
    // 100), with its edge smoothed over one pixel: a distance of 69.5 gives full alpha, 70 gives
    // 0.5 (stored as 127) and 70.5 gives 0. The bar has hard edges.
    auto logo = bitmap(400, 200, [](int x, int y) {
        double d = std::hypot(x - 120.0, y - 100.0);
        double disc = std::clamp(70.5 - d, 0.0, 1.0);
        bool bar = x > 210 && x < 370 && y > 80 && y < 120;
        return RGBA{255, 255, 255, static_cast<std::uint8_t>(bar ? 255 : 255 * disc)};
    });
    CardContent brand;
    brand.setImage(logo);
    brand.setContentMode(1);
    brand.setContentInsets(UIEdgeInsetsMake(20, 20, 20, 20));
    brand.setBackgroundColor(UIColor::colorWithRed(0, 0.6f, 0.8f, 1));

    auto style = std::make_shared<NSParagraphStyle>();
    style->alignment = NSTextAlignment::Center;
    CardContent placeholder;
    placeholder.setImage(solid(4, 4, RGBA{0, 0, 0, 0}));
    placeholder.setCornerRadius(8);
    placeholder.setBackgroundColor(UIColor::colorWithRed(1, 0.6f, 0, 1));
    placeholder.setTitle("Карта лояльности");
    placeholder.setTitleAttributes(
        NSAttributes{{std::string(NSFontAttributeName), Value(UIFont::fontWithName("HelveticaNeue-Light", 24))},
                     {std::string(NSForegroundColorAttributeName), Value(UIColor::whiteColor())},
                     {std::string(NSParagraphStyleAttributeName), Value(style)}});

    auto& fm = NSFileManager::defaultManager();
    ASSERT_TRUE(fm.createDirectoryAtPath(ZD_ARTIFACTS_DIR, true, nullptr, 0755));
    // The pairs hold pointers, so the cards themselves are not copied.
    for (auto [content, name] : {std::pair{&brand, "card-brand.png"}, std::pair{&placeholder, "card-placeholder.png"}}) {
        // Has to run first, as it ensures the cache file that the next step reads. The sample is a
        // byte copy of that file, not a second encoding of the image.
        ASSERT_TRUE(UIImageWithCardContent(*content));
        auto png = fm.contentsAtPath(content->cachedPath());
        ASSERT_TRUE(png);
        const std::string path = std::string(ZD_ARTIFACTS_DIR) + "/" + name;
        ASSERT_TRUE(fm.writeAtomically(path, *png, nullptr, 0644));
        auto written = UIImage::imageWithContentsOfFile(path);
        ASSERT_TRUE(written);
        EXPECT_EQ(written->CGImage()->width(), 612);
    }
}

}  // namespace
