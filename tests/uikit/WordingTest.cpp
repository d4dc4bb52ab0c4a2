// One word for one thing in each language, whichever table a text comes from: the platform's own (system
// bar items, the search bar) or the application's (its sheets and forms, read from the bundle's .lproj
// folders). A screen that shows both side by side must not say Cancel two ways.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "foundation/NSBundle.h"
#include "foundation/NSStringsTable.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIActionSheet.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UIKitLocalization.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UISearchBar.h"
#include "uikit/UIWindow.h"

#ifndef ZD_TEST_OUTPUT_DIR
#define ZD_TEST_OUTPUT_DIR "."
#endif

namespace {

struct Language {
    const char* code;
    std::string cancel;
};

const Language kLanguages[] = {{"en", "Cancel"}, {"ru", "Отмена"}, {"uk", "Скасувати"}};

// Every entry of every table of the application's folder for the language.
NSStringsTable applicationTexts(const std::string& language) {
    NSStringsTable texts;
    auto folder = NSBundle::mainBundle()->localizedBundle(language);
    if (!folder) return texts;
    for (const auto& file : std::filesystem::directory_iterator(folder->bundlePath())) {
        if (file.path().extension() != ".strings") continue;
        auto table = NSStringsTableAtPath(file.path().string());
        EXPECT_TRUE(table) << file.path();
        if (table) texts.insert(table->begin(), table->end());
    }
    return texts;
}

std::string buttonTitle(const std::shared_ptr<UIView>& view) {
    auto button = std::dynamic_pointer_cast<UIButton>(view);
    return button && button->titleLabel()->text() ? *button->titleLabel()->text() : "";
}

class Wording : public ::testing::TestWithParam<Language> {
protected:
    void SetUp() override {
        UIView::setAnimationsEnabled(false);
        UIKitLocalization::setLanguage(GetParam().code);
    }
};

TEST_P(Wording, ThePlatformAndTheApplicationSayCancelTheSameWay) {
    const auto& language = GetParam();
    const auto texts = applicationTexts(language.code);
    ASSERT_TRUE(texts.count("Cancel")) << language.code;
    EXPECT_EQ(texts.at("Cancel"), language.cancel);
    EXPECT_EQ(UIKitLocalization::text("Cancel"), language.cancel);

    // A screen with the platform's Cancel item in its bar and a search bar showing its Cancel, under a sheet
    // whose cancel button is the application's text, as the application's sheets are made.
    auto screen = std::make_shared<UIViewController>();
    screen->setTitle(std::string("Zendarox"));
    auto item = std::make_shared<UIBarButtonItem>(UIBarButtonSystemItem::Cancel);
    screen->navigationItem()->setLeftBarButtonItem(item);
    auto search = std::make_shared<UISearchBar>(CGRectMake(0, 64, 375, 44));
    search->setShowsCancelButton(true);
    screen->view()->addSubview(search);
    auto navigation = std::make_shared<UINavigationController>(screen);
    auto window = zdtest::showController(navigation);
    auto sheet = std::make_shared<UIActionSheet>(std::nullopt, nullptr, texts.at("Cancel"), std::string("Delete"));
    sheet->showInView(screen->view());
    zdtest::layout(navigation->view());

    EXPECT_EQ(buttonTitle(navigation->navigationBar()->viewForBarButtonItem(*item)), language.cancel);
    EXPECT_EQ(buttonTitle(search->cancelButton()), language.cancel);
    auto shown = zdtest::visibleAlert();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->buttons, (std::vector<std::string>{"Delete", language.cancel}));
    const std::string picture = std::string(ZD_TEST_OUTPUT_DIR) + "/wording-cancel-" + language.code + ".png";
    EXPECT_TRUE(zdtest::saveScreenPNG(picture, 2));
}

// Every "Choose ..." text of a language starts with the same word.
TEST_P(Wording, EveryChooseTextStartsWithOneWord) {
    const auto& language = GetParam();
    std::set<std::string> words;
    for (const auto& [key, text] : applicationTexts(language.code)) {
        if (key.rfind("Choose", 0) == 0) words.insert(text.substr(0, text.find(' ')));
    }
    EXPECT_EQ(words.size(), 1u) << language.code << ": " << ::testing::PrintToString(words);
}

INSTANTIATE_TEST_SUITE_P(Languages, Wording, ::testing::ValuesIn(kLanguages),
                         [](const ::testing::TestParamInfo<Language>& info) { return std::string(info.param.code); });

// Ukrainian has two verbs for "choose" (обрати, вибрати); the application uses the first everywhere, in
// prompts and error texts as much as in titles.
TEST(Wording, UkrainianChoosesWithOneVerb) {
    std::size_t uses = 0;
    for (const auto& [key, text] : applicationTexts("uk")) {
        for (const char* other : {"Вибер", "вибер", "Вибра", "вибра", "Вибир", "вибир"})
            EXPECT_EQ(text.find(other), std::string::npos) << key << ": " << text;
        if (text.find("Оберіть") != std::string::npos || text.find("оберіть") != std::string::npos) ++uses;
    }
    EXPECT_GT(uses, 0u);  // the texts that ask for a choice were looked at
}

}  // namespace
