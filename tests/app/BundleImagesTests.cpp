// Every image the application asks the bundle for by name is in the assembled bundle, for screens of scale 1
// and 2. The table is the list of names the code asks for, directly or through its tables of looks; a scan
// of the sources keeps it whole and free of names nobody asks for any more.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "graphics/UIGraphics.h"
#include "graphics/UIImage.h"

namespace {

const std::set<std::string> kImageNamesInUse = {
    "action",
    "camera-flash-off",
    "camera-flash-on",
    "card-placeholder",
    "cloud_syncing_dark",
    "hardware-help",
    "ic-action-white",
    "ic-back-white",
    "ic-bluetooth-scan",
    "ic-card-photo-collection-white",
    "ic-down-white",
    "ic-welcome-1",
    "ic-welcome-2",
    "ic_ble_card",
    "ic_card",
    "ic_card_option_barcode_mark",
    "ic_card_option_stripe_mark",
    "ic_globe",
    "ic_globe_light",
    "ic_lang",
    "ic_like_dark",
    "ic_like_ok",
    "ic_loyality_big_light",
    "ic_no_cloud",
    "ic_offer_by_card_big_light",
    "ic_offer_special_light",
    "ic_plus",
    "ic_send_dark",
    "ic_settings_sort_dark",
    "ic_share",
    "ic_tab_cards",
    "ic_tab_offers",
    "ic_tab_settings",
    "loader.gif",
    "loader@2x.gif",
    "square-help",
    "stripe-help",
};

// The application's sources, each file's text by its path below src/.
std::vector<std::pair<std::string, std::string>> sources() {
    std::vector<std::pair<std::string, std::string>> files;
    const std::filesystem::path root = std::filesystem::path(ZD_SOURCE_DIR) / "src";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        files.emplace_back(std::filesystem::relative(entry.path(), root).string(), text.str());
    }
    return files;
}

TEST(BundleImages, EveryNameInUseIsInTheBundleForEachScreenScale) {
    for (CGFloat scale : {1.0, 2.0}) {
        UIGraphicsSetMainScreenScale(scale);
        for (const auto& name : kImageNamesInUse) {
            auto image = UIImage::imageNamed(name);
            ASSERT_TRUE(image) << name;
            EXPECT_GT(image->size().width, 0) << name;
            EXPECT_GT(image->size().height, 0) << name;
            // A name without a scale of its own has a picture drawn for the screen's.
            if (name.find('@') == std::string::npos) {
                EXPECT_EQ(image->scale(), scale) << name << " at " << scale;
            }
        }
    }
}

TEST(BundleImages, TheTableIsTheListOfNamesTheCodeAsksFor) {
    const auto files = sources();
    ASSERT_FALSE(files.empty());
    const std::string call = "imageNamed(\"";
    for (const auto& [path, text] : files) {
        for (auto at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
            const auto start = at + call.size();
            const auto name = text.substr(start, text.find('"', start) - start);
            EXPECT_TRUE(kImageNamesInUse.count(name)) << name << " asked for in " << path;
        }
    }
    for (const auto& name : kImageNamesInUse) {
        const std::string quoted = "\"" + name + "\"";
        bool named = false;
        for (const auto& [path, text] : files) named = named || text.find(quoted) != std::string::npos;
        EXPECT_TRUE(named) << name << " is named nowhere in the sources";
    }
}

}  // namespace
