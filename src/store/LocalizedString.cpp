/*
 * Keeps one text per locale, reads and writes the set as JSON, and picks the text for the current
 * language. That choice belongs to a resolver shared by all instances and guarded by one mutex;
 * without a resolver the bundle's development localization decides. description and the "value"
 * key both go through currentLanguageValue.
 */
#include "store/LocalizedString.h"

#include <mutex>

#include "foundation/NSBundle.h"
#include "foundation/NSJSONSerialization.h"
#include "util/String+Search.h"

namespace {

std::mutex& resolverMutex() {
    static std::mutex m;
    return m;
}

LocalizedString::CurrentValueResolver& resolverStorage() {
    static LocalizedString::CurrentValueResolver r;
    return r;
}

// A form of every text, joined by ", " in the entries' order.
template <class Texts, class Form>
std::string joined(const Texts& values, Form form) {
    std::string out;
    // A flag is used because out may still be empty after the first text: "" and "b" give ", b",
    // which a test for empty output would turn into "b".
    bool first = true;
    for (auto& [locale, text] : values) {
        if (!first) out += ", ";
        first = false;
        out += form(text);
    }
    return out;
}

}  // namespace

LocalizedString::LocalizedString(const ValueDictionary& values) {
    // Entries that are not texts are skipped silently here, whereas fromRawData refuses the whole
    // input because of one.
    for (auto& [locale, text] : values)
        if (auto* s = text.stringPtr()) values_.emplace(locale, *s);
}

std::shared_ptr<LocalizedString> LocalizedString::fromRawData(const NSData& rawData) {
    NSError error;
    auto parsed = NSJSONSerialization::JSONObjectWithData(rawData, &error);
    if (!parsed) throw NSErrorException(error);
    // Without reading options only an object or a list may stand at the top.
    if (!parsed->isDictionary() && !parsed->isArray())
        throw NSErrorException(NSError(std::string(NSCocoaErrorDomain), 3840,
                                       "The data couldn't be read because it isn't in the correct format."));
    auto* object = parsed->dictionaryPtr();
    // A list at the top leaves object null and is refused below. An empty object has no entry to
    // clear the flag, so it is accepted and gives a string without texts.
    bool allTexts = object != nullptr;
    if (object)
        for (auto& [locale, text] : *object)
            if (!text.isString()) allTexts = false;
    if (!allTexts) throw NSErrorException(NSError(std::string(LocalizedStringErrorDomain), LocalizedStringInvalidFormatError));
    return std::make_shared<LocalizedString>(*object);
}

std::optional<std::string> LocalizedString::value(std::string_view locale) const {
    auto it = values_.find(locale);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void LocalizedString::setValue(const std::optional<std::string>& text, std::string_view locale) {
    // No text removes the locale's entry, while an empty text is stored as an entry of its own.
    if (text) values_.insert_or_assign(std::string(locale), *text);
    else if (auto it = values_.find(locale); it != values_.end()) values_.erase(it);
}

NSData LocalizedString::rawData() const {
    ValueDictionary object;
    for (auto& [locale, text] : values_) object.emplace(locale, Value(text));
    auto json = NSJSONSerialization::dataWithJSONObject(Value(std::move(object)));
    // A dictionary of texts always has a JSON form.
    std::string text = json.value_or("{}");
    return NSData(text.begin(), text.end());
}

std::string LocalizedString::latinString() const {
    // The leading :: is needed because the member of the same name hides the free function.
    return joined(values_, [](const std::string& text) { return ::latinString(text); });
}

std::string LocalizedString::joinedString() const {
    return joined(values_, [](const std::string& text) { return text; });
}

std::optional<std::string> LocalizedString::currentLanguageValue() const {
    CurrentValueResolver resolver;
    {
        // The resolver is copied under the lock and called after its release. The mutex is not
        // recursive, so a resolver that itself asks for a current value would otherwise deadlock.
        std::lock_guard lock(resolverMutex());
        resolver = resolverStorage();
    }
    // The resolver's answer is final: when it gives no text, the development localization is not
    // tried.
    if (resolver) return resolver(*this);
    return value(NSBundle::mainBundle()->developmentLocalization());
}

void LocalizedString::setCurrentValueResolver(CurrentValueResolver resolver) {
    std::lock_guard lock(resolverMutex());
    // Storing an empty resolver brings back the development localization.
    resolverStorage() = std::move(resolver);
}

Value LocalizedString::valueForKey(std::string_view key) const {
    if (key == "value") {
        auto text = currentLanguageValue();
        return text ? Value(*text) : Value();
    }
    return Value();
}

std::string LocalizedString::description() const { return currentLanguageValue().value_or(""); }

bool LocalizedString::isEqual(const NSObject& other) const {
    auto* o = dynamic_cast<const LocalizedString*>(&other);
    // Compares all locales and texts, so two strings that currently display the same text can
    // still be unequal.
    return o && o->values_ == values_;
}
