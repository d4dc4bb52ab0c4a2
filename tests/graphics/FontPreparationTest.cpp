// Fonts made ready on a helper thread at start serve the thread that asked for them exactly as fonts made on
// first use do: same faces, same sizes, same pixels.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "graphics/CGImage.h"
#include "graphics/NSAttributedString.h"
#include "graphics/TextLayout.h"
#include "graphics/UIColor.h"
#include "graphics/UIFont.h"
#include "graphics/UIGraphics.h"
#include "graphics/UIImage.h"
#include "testing/TestSupport.h"

namespace {

struct Sample {
    const char* face;
    CGFloat size;
    const char* text;
};
const Sample kSamples[] = {
    {"HelveticaNeue-Light", 18, "Моя карта лояльности"},
    {"HelveticaNeue-Light", 12, "Loyalty card 0123456789"},
    {".HelveticaNeueInterface-Bold", 17, "Мои карты"},
    {"HelveticaNeue", 14, "A line long enough to wrap twice inside the narrow width given"},
};

// What a thread sees of each sample: the installed face, the laid-out size (wrapped at 120 points), and the
// text drawn.
struct Seen {
    std::vector<std::string> faces;
    std::vector<CGSize> sizes;
    std::vector<std::vector<std::uint32_t>> pixels;
};

Seen look() {
    Seen seen;
    for (const auto& s : kSamples) {
        auto font = UIFont::fontWithName(s.face, s.size);
        seen.faces.push_back(font->resolvedFaceDescription());
        NSAttributes attributes{{std::string(NSFontAttributeName), Value(font)},
                                {std::string(NSForegroundColorAttributeName), Value(UIColor::blackColor())}};
        NSAttributedString text(s.text, attributes);
        TextLayout::Options options;
        options.width = 120;
        seen.sizes.push_back(TextLayout(text, options).size());
        UIGraphicsBeginImageContextWithOptions(CGSizeMake(130, 90), false, 2);
        text.drawInRect(CGRectMake(0, 0, 120, 90));
        auto image = UIGraphicsGetImageFromCurrentImageContext();
        UIGraphicsEndImageContext();
        auto cg = image->CGImage();
        seen.pixels.emplace_back(cg->pixels(), cg->pixels() + static_cast<std::size_t>(cg->width()) * cg->height());
    }
    return seen;
}

// The same samples on a thread of its own, whose fonts are made there on first use.
Seen lookOnFreshThread() {
    Seen seen;
    std::thread([&seen] { seen = look(); }).join();
    return seen;
}

void expectSame(const Seen& prepared, const Seen& fresh) {
    for (std::size_t i = 0; i < std::size(kSamples); ++i) {
        EXPECT_EQ(prepared.faces[i], fresh.faces[i]) << kSamples[i].face;
        EXPECT_EQ(prepared.sizes[i], fresh.sizes[i]) << kSamples[i].text;
        EXPECT_TRUE(prepared.pixels[i] == fresh.pixels[i]) << kSamples[i].text << " is drawn differently";
    }
}

TEST(FontPreparation, PreparedFontsLayOutAndDrawAsFontsMadeOnFirstUse) {
    UIFont::prepareInBackground({UIFont::fontWithName("HelveticaNeue-Light", 18), UIFont::systemFontOfSize(17)});
    Seen prepared = look();
    // The bundle's mapping is in force: the light face is the installed light one, not a fallback.
    EXPECT_EQ(prepared.faces[0], "DejaVu Sans Ultra-Light");
    EXPECT_GT(prepared.sizes[3].height, prepared.sizes[1].height * 2) << "the long line wraps";
    expectSame(prepared, lookOnFreshThread());
    EXPECT_FALSE(Log::capturedContains("font configuration"));
}

TEST(FontPreparation, ConfigurationMissingFromTheBundleIsToldOnceAndFacesFallBack) {
    NSBundle::setMainBundlePath(zdtest::makeTempFolder("bundle-without-fonts"));
    UIFont::prepareInBackground({UIFont::fontWithName("HelveticaNeue-Light", 18)});
    Seen prepared = look();
    Seen fresh = lookOnFreshThread();
    NSBundle::setMainBundlePath(zdtest::bundlePath());
    EXPECT_NE(prepared.faces[0], "DejaVu Sans Ultra-Light");
    EXPECT_FALSE(prepared.faces[0].empty());
    EXPECT_GT(prepared.sizes[0].width, 0);
    expectSame(prepared, fresh);
    int told = 0;
    for (const auto& entry : Log::captured())
        if (entry.message.find("fonts/fonts.conf is missing from the bundle; faces fall back") != std::string::npos) ++told;
    EXPECT_EQ(told, 1);
}

TEST(FontPreparation, TextOnOtherThreadsWhilePreparingUsesTheSameConfiguration) {
    // Threads that lay out text while the helper still loads wait for its configuration instead of loading
    // another one; the thread that asked gets the prepared fonts.
    UIFont::prepareInBackground({UIFont::systemFontOfSize(17)});
    std::vector<Seen> others(3);
    std::vector<std::thread> threads;
    for (auto& seen : others) threads.emplace_back([&seen] { seen = look(); });
    Seen prepared = look();
    for (auto& t : threads) t.join();
    for (const auto& seen : others) expectSame(prepared, seen);
    EXPECT_EQ(prepared.faces[0], "DejaVu Sans Ultra-Light");
}

}  // namespace
