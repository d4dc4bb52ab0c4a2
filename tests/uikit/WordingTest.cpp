// One word for one thing in each language, whichever table a text comes from: the platform's own (system
// bar items, the search bar) or the application's (its sheets and forms, read from the bundle's .lproj
// folders). A screen that shows both side by side must not say Cancel two ways, and no two screens may name
// one thing (logging in, the settings, a shop) with two words.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "../support/BundleStringTables.h"
#include "../support/OneLetterWords.h"
#include "foundation/NSBundle.h"
#include "foundation/UTF16.h"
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
    const auto texts = zdtest::bundleStringTables(language.code);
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

// Every text of both tables in the language: the application's entries and the platform's.
std::vector<std::pair<std::string, std::string>> everyText(const std::string& language) {
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& [key, text] : zdtest::bundleStringTables(language)) texts.emplace_back(key, text);
    UIKitLocalization::setLanguage(language);
    for (const auto& english : UIKitLocalization::englishTexts())
        texts.emplace_back("platform: " + english, UIKitLocalization::text(english));
    return texts;
}

// One meaning in one language: the words chosen for it, of which the tables use at least one (so the group
// looks at texts that say it), and the variants that must appear in no text. Matched as written (case and
// all): capitals and apostrophes are part of the choice.
struct WordGroup {
    const char* language;
    const char* meaning;
    std::vector<std::string> chosen;
    std::vector<std::string> avoided;
};

const WordGroup kWordGroups[] = {
    {"en", "log in", {"Log in", "log in"},
     {"Sign in", "sign in", "Sign-in", "sign-in", "Signed in", "signed in", "Signing in", "signing in"}},
    {"en", "the settings in a sentence", {"in the settings"}, {"in the Settings", "in Settings"}},
    {"en", "a card's discounts", {"Card discounts"}, {"Discounts by card"}},
    {"ru", "discount cards", {"дисконтные карты"}, {"скидочн", "Скидочн"}},
    {"ru", "the settings in a sentence", {"в\u00A0настройках"}, {"в Настройках", "в\u00A0Настройках"}},
    {"ru", "barcode", {"штрих-код", "Штрих-код"}, {"штрихкод", "Штрихкод"}},
    {"ru", "OK in Cyrillic letters", {"ОК"}, {"OK"}},
    {"uk", "shop", {"магазин"}, {"крамниц", "Крамниц"}},
    {"uk", "discount cards", {"дисконтні картки"}, {"знижкові картки"}},
    {"uk", "the settings", {"налаштуваннях", "Налаштування"}, {"Параметр", "параметрах"}},
    {"uk", "frequently used", {"Часто використовувані"}, {"вживан"}},
    {"uk", "the apostrophe", {"’"}, {"'"}},
    {"uk", "OK in Cyrillic letters", {"ОК"}, {"OK"}},
    // Two verbs for "choose" (обрати, вибрати): the first everywhere, in prompts and error texts as much as
    // in titles.
    {"uk", "choose", {"Оберіть", "оберіть"}, {"Вибер", "вибер", "Вибра", "вибра", "Вибир", "вибир"}},
    // The alerts of a phone without a connection have one title.
    {"en", "no network", {"No network"}, {"Connection failure", "connection failure", "No connection", "no connection"}},
    {"ru", "no network", {"Нет сети"}, {"Нет соединения", "нет соединения", "Ошибка соединения", "ошибка соединения"}},
    {"uk", "no network", {"Немає мережі"}, {"Немає з’єднання", "немає з’єднання", "Помилка з’єднання", "помилка з’єднання"}},
    // Something the application did not manage to do.
    {"en", "a failure", {"Failed to"}, {"Unable to", "unable to", "Could not", "could not", "Couldn't", "couldn't", "Couldn’t", "couldn’t"}},
    // What could not be loaded is named with its article, a page as a document.
    {"en", "a failed load", {"Failed to load the "}, {"Failed to load page", "Failed to load document"}},
    // The phone number a title or a sentence names takes its article too.
    {"en", "the number", {"The number"}, {"Number was"}},
    // Asking the user to try again later.
    {"ru", "try again", {"Попробуйте", "попробуйте"}, {"Повторите", "повторите"}},
    // The terms the phone sign-in asks to accept: "offer" names the discounts.
    {"en", "the sign-in terms", {"I accept the terms", "Terms of use"}, {"accept the offer", "oferta", "Oferta"}},
    // A change the phone's store refused is told in one sentence, wherever it was made.
    {"en", "a change not stored", {"The phone did not store the change"}, {"store the change on this phone"}},
    {"ru", "a change not stored", {"Телефон не сохранил изменения"}, {"сохранить на телефоне"}},
    {"uk", "a change not stored", {"Телефон не зберіг зміни"}, {"зберегти на телефоні"}},
    // The conditions of an offer have one heading, whichever screen shows them.
    {"en", "offer conditions", {"Offer conditions"}, {"Promotion conditions", "promotion conditions"}},
    {"ru", "offer conditions", {"Условия предложения"}, {"Условия акции", "условия акции"}},
    {"uk", "offer conditions", {"Умови пропозиції"}, {"Умови акції", "умови акції"}},
    // English quotes its names typographically (“…”): its apostrophes are typographic too.
    {"en", "the apostrophe", {"’"}, {"'"}},
    // The maker's Bluetooth card is called by its product name, as its screens' titles call it.
    {"en", "the KX card", {"KX card"}, {"hardware card", "Hardware card"}},
    {"ru", "the KX card", {"карта KX", "карту KX"}, {"аппаратн", "Аппаратн"}},
    {"uk", "the KX card", {"картка KX", "картку KX"}, {"апаратн", "Апаратн"}},
};

class WordGroups : public ::testing::TestWithParam<WordGroup> {
protected:
    void TearDown() override { UIKitLocalization::setLanguage("en"); }
};

TEST_P(WordGroups, OneWordForTheMeaningInEveryTable) {
    const auto& group = GetParam();
    std::size_t uses = 0;
    for (const auto& [key, text] : everyText(group.language)) {
        for (const auto& avoided : group.avoided)
            EXPECT_EQ(text.find(avoided), std::string::npos) << group.meaning << ": \"" << avoided << "\" in " << key << ": " << text;
        for (const auto& chosen : group.chosen)
            if (text.find(chosen) != std::string::npos) ++uses;
    }
    EXPECT_GT(uses, 0u) << group.meaning << ": no text says " << ::testing::PrintToString(group.chosen);
}

INSTANTIATE_TEST_SUITE_P(Groups, WordGroups, ::testing::ValuesIn(kWordGroups),
                         [](const ::testing::TestParamInfo<WordGroup>& info) {
                             std::string name = std::string(info.param.language) + "_";
                             for (const char* c = info.param.meaning; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// The bundle's data files (the brand catalogue among them) write the apostrophe of Ukrainian words as the
// tables do: ’, never ' between two Cyrillic letters.
TEST(Wording, DataFilesUseTheTypographicApostropheInCyrillicWords) {
    // A Cyrillic letter of U+0400 to U+04FF in UTF-8: a lead byte D0 to D3 and one more byte.
    auto cyrillicLead = [](unsigned char b) { return b >= 0xD0 && b <= 0xD3; };
    std::size_t files = 0, typographic = 0;
    for (const auto& file : std::filesystem::directory_iterator(NSBundle::mainBundle()->bundlePath())) {
        if (file.path().extension() != ".json") continue;
        ++files;
        std::ifstream in(file.path(), std::ios::binary);
        ASSERT_TRUE(in) << file.path();
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t i = 2; i + 1 < text.size(); ++i) {
            if (text[i] == '\'' && cyrillicLead(static_cast<unsigned char>(text[i - 2])) &&
                cyrillicLead(static_cast<unsigned char>(text[i + 1])))
                ADD_FAILURE() << file.path().filename() << ": " << text.substr(i >= 20 ? i - 20 : 0, 40);
        }
        for (auto at = text.find("’"); at != std::string::npos; at = text.find("’", at + 1)) ++typographic;
    }
    EXPECT_GT(files, 0u);
    EXPECT_GT(typographic, 0u);  // the catalogue has a Ukrainian name with an apostrophe
}

// A text of more than one sentence ends as its sentences do, with a full stop (or another closing mark), in both
// tables of each language; a text ending in a placeholder ends as what takes its place.
TEST_P(Wording, TextsOfSeveralSentencesEndWithTheirMark) {
    const auto& language = GetParam();
    std::size_t checked = 0;
    for (const auto& [key, text] : everyText(language.code)) {
        if (text.empty() || text.find('<') != std::string::npos || text.back() == ']') continue;
        bool severalSentences = false;
        for (std::size_t at = text.find_first_of(".!?"); at != std::string::npos && !severalSentences;
             at = text.find_first_of(".!?", at + 1))
            severalSentences = at + 2 < text.size() && text[at + 1] == ' ';
        if (!severalSentences) continue;
        ++checked;
        const bool closed = text.back() == '.' || text.back() == '!' || text.back() == '?' || text.ends_with("…") ||
                            text.ends_with("»") || text.back() == ')';
        EXPECT_TRUE(closed) << key << ": " << text;
    }
    EXPECT_GT(checked, 5u);
}

// The texts of the application's alerts and of the messages it shows in place of a screen's content, by the part
// they play: a message (an alert's message, the only text of an alert, a text standing for a list that is empty
// or did not load) or a title set over a message.
const char* const kMessages[] = {
    "Card already held", "Card saved prompt", "Changes unsaved prompt", "Camera photo access template",
    "Camera barcode access template", "Card store failure", "Keep changes as new card prompt", "Photo not stored",
    "Empty brand error description", "Discounts directory loading", "Discounts directory no network",
    "Offer favorites hint", "Offer favorites empty description", "Offer category empty description",
    "Offer sharing proposal", "Offer redirection to parther site", "Offer expired message",
    "Network required for completion", "Check actual offers in directory", "Network required for offer",
    "Something went wrong while receiving offer", "Microphone magnet access template", "Bank card detected template",
    "Bluetooth required message", "Hardware card write failed", "Failed to load page",
    "Account confirmation is required", "Cards not synchronized", "Obsolete phone number authorization warning",
    "Disable airmode prompt", "Mobile authentification finished", "Facebook authentification finished",
    "SMS rate limit exceeded template", "Phone number not accepted", "Phone number rejected", "Service unavailable",
    "Document loading failure", "Message request confirmation template",
    "Message secondary request confirmation template", "Hardware card secret function enabled template",
    "Region not detected prompt", "Region detected template",
    "platform: Logging in with a social network is not available on this device."};
const char* const kTitlesOverMessages[] = {
    "Warning", "Sorry", "No network", "Connection failure", "Offer is expired", "Offer receiving error",
    "Unable to save card", "Card removed meanwhile", "Favorites", "Liked offer?", "Log in", "User has logged in",
    "Confirmation not completed", "Number was not found", "Number is correct", "Message sending",
    "Region reminder prompt", "platform: Social login"};

// One rule for the full stop: a message ends with its mark (a full stop, or a question's), whether it is one
// sentence or several, in both tables of each language; a title over a message ends with none.
TEST_P(Wording, MessagesEndWithTheirMarkAndTitlesOverThemWithNoFullStop) {
    const auto& language = GetParam();
    std::map<std::string, std::string> texts;
    for (const auto& [key, text] : everyText(language.code)) texts[key] = text;
    for (const char* key : kMessages) {
        ASSERT_TRUE(texts.count(key)) << key;
        const std::string& text = texts[key];
        const bool closed = text.ends_with(".") || text.ends_with("?") || text.ends_with("!") || text.ends_with("…");
        EXPECT_TRUE(closed) << key << ": " << text;
    }
    for (const char* key : kTitlesOverMessages) {
        ASSERT_TRUE(texts.count(key)) << key;
        EXPECT_FALSE(texts[key].ends_with(".")) << key << ": " << texts[key];
    }
}

// Russian and Ukrainian texts keep a one-letter word with the word after it by a no-break space, in both tables,
// so that no line a screen shows ends with one.
TEST(Wording, OneLetterWordsAreBoundToTheNextWordInRussianAndUkrainian) {
    for (const char* language : {"ru", "uk"}) {
        std::size_t bound = 0;
        for (const auto& [key, text] : everyText(language)) {
            for (const auto& found : zdtest::oneLetterWordsBeforeASpace(text))
                ADD_FAILURE() << language << ": " << key << ": …" << found << "…";
            for (auto at = text.find("\u00A0"); at != std::string::npos; at = text.find("\u00A0", at + 1)) ++bound;
        }
        EXPECT_GT(bound, 10u) << language;
    }
    UIKitLocalization::setLanguage("en");
}

// Ukrainian alternates the preposition у/в for the sound: after a consonant it is у ("код у SMS"); after a vowel
// it is в ("картку в рамку", across a line break too), unless the next word starts with в or ф ("а у вас").
TEST(Wording, UkrainianTakesUAfterAConsonantAndVAfterAVowel) {
    const std::u16string consonants = u"бвгґджзйклмнпрстфхцчшщьБВГҐДЖЗЙКЛМНПРСТФХЦЧШЩ";
    const std::u16string vowels = u"аеєиіїоуюяАЕЄИІЇОУЮЯ";
    std::size_t checked = 0, afterVowels = 0;
    for (const auto& [key, text] : everyText("uk")) {
        const std::u16string units = UTF16::fromUTF8(text);
        for (std::size_t at = 2; at + 2 < units.size(); ++at) {
            const bool preposition = (units[at] == u'в' || units[at] == u'у') &&
                                     (units[at - 1] == u' ' || units[at - 1] == u'\n') &&
                                     (units[at + 1] == u' ' || units[at + 1] == u'\u00A0');
            if (!preposition) continue;
            ++checked;
            if (consonants.find(units[at - 2]) != std::u16string::npos)
                EXPECT_EQ(units[at], u'у') << key << ": " << text;
            const char16_t next = units[at + 2];
            if (vowels.find(units[at - 2]) != std::u16string::npos && next != u'в' && next != u'ф') {
                ++afterVowels;
                EXPECT_EQ(units[at], u'в') << key << ": " << text;
            }
        }
    }
    EXPECT_GT(checked, 5u);
    EXPECT_GT(afterVowels, 5u);
    UIKitLocalization::setLanguage("en");
}

// Every "Choose ..." text of a language starts with the same word.
TEST_P(Wording, EveryChooseTextStartsWithOneWord) {
    const auto& language = GetParam();
    std::set<std::string> words;
    for (const auto& [key, text] : zdtest::bundleStringTables(language.code)) {
        if (key.rfind("Choose", 0) == 0) words.insert(text.substr(0, text.find(' ')));
    }
    EXPECT_EQ(words.size(), 1u) << language.code << ": " << ::testing::PrintToString(words);
}

INSTANTIATE_TEST_SUITE_P(Languages, Wording, ::testing::ValuesIn(kLanguages),
                         [](const ::testing::TestParamInfo<Language>& info) { return std::string(info.param.code); });

}  // namespace
