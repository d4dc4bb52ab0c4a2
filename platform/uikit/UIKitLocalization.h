#pragma once
// UIKitLocalization: the platform's own texts (the system bar items, the default back title, the search bar's
// field and cancel button, the share sheet's entries, the stand-ins' messages) in the language the
// application runs in. The application names its language; the platform keeps its own small table for
// English, Russian and Ukrainian and never reads the application's tables. Until told, and for a language
// or text it has no entry for, the text stays English. Any thread.
#include <string>
#include <string_view>
#include <vector>

class UIKitLocalization {
public:
    // The language of the platform's texts: a language code ("en", "ru", "uk"), regional forms ("ru_RU")
    // included.
    static void setLanguage(std::string_view languageCode);
    static std::string language();
    // The English text in the current language.
    static std::string text(std::string_view english);
    // Every English text the table has, so that the wording of all of them can be checked in each language.
    static std::vector<std::string> englishTexts();
};
