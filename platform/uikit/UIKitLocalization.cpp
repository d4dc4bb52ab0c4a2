/*
 * Translates the platform's built-in texts by searching a constant table whose key is the English
 * wording. The chosen language is one process-wide string behind a mutex, and it is normalised
 * when stored, so that a lookup can compare it exactly with "ru" and "uk". A lookup copies the
 * language under the lock and then reads the table without it, since the table never changes.
 */
#include "uikit/UIKitLocalization.h"

#include <array>
#include <mutex>

namespace {

struct Entry {
    std::string_view english, russian, ukrainian;
};

// Every text the platform shows by itself (names of other services stay as they are).
constexpr std::array<Entry, 11> kTexts{{
    {"Cancel", "Отмена", "Скасувати"},
    {"Done", "Готово", "Готово"},
    {"Back", "Назад", "Назад"},
    {"Search", "Поиск", "Пошук"},
    {"OK", "ОК", "ОК"},
    {"Message", "Сообщение", "Повідомлення"},
    {"Mail", "Почта", "Пошта"},
    {"Copy", "Скопировать", "Скопіювати"},
    {"Save Image", "Сохранить изображение", "Зберегти зображення"},
    {"Social login", "Вход через соцсеть", "Вхід через соцмережу"},
    {"Logging in with a social network is not available on this device.",
     "Вход через социальную сеть на этом устройстве недоступен.",
     "Вхід через соціальну мережу на цьому пристрої недоступний."},
}};

std::mutex& languageMutex() {
    static std::mutex m;
    return m;
}

std::string& currentLanguage() {
    static auto* language = new std::string("en");  // never freed: texts may be asked for while the process exits
    return *language;
}

}  // namespace

void UIKitLocalization::setLanguage(std::string_view languageCode) {
    // Cuts off the region, and the loop lowers ASCII capitals, so "RU_ru" and "ru-RU" both become
    // "ru". Without a separator the whole code is taken.
    std::string code(languageCode.substr(0, languageCode.find_first_of("_-")));
    for (char& c : code)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::lock_guard lock(languageMutex());
    // Nothing before the separator, as in "_RU", counts as English too.
    currentLanguage() = code.empty() ? "en" : code;
}

std::string UIKitLocalization::language() {
    std::lock_guard lock(languageMutex());
    return currentLanguage();
}

std::vector<std::string> UIKitLocalization::englishTexts() {
    std::vector<std::string> texts;
    for (const auto& e : kTexts) texts.emplace_back(e.english);
    return texts;
}

std::string UIKitLocalization::text(std::string_view english) {
    const std::string code = language();
    for (const auto& e : kTexts) {
        if (e.english != english) continue;
        if (code == "ru") return std::string(e.russian);
        if (code == "uk") return std::string(e.ukrainian);
        // English and languages without a column end here and get the key back, as an unknown text
        // does.
        break;
    }
    return std::string(english);
}
