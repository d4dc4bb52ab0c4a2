#pragma once
// LocalizedString: a server text in several languages (locale identifier to text), such as a brand's name.
// Its stored form is the UTF-8 JSON text of one object of texts. Key-value access under "value" (and the
// description, by which a sort on the object itself orders it) gives the text in the application's current
// language, which the locale manager supplies through setCurrentValueResolver.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "coredata/NSKeyValueCoding.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/Value.h"

inline constexpr std::string_view LocalizedStringErrorDomain = "LocalizedStringErrorDomain";
// The stored text is not a JSON object of texts.
inline constexpr long LocalizedStringInvalidFormatError = 100;

class LocalizedString : public NSObject, public NSKeyValueCoding {
public:
    // Keeps the entries whose value is a text and skips the others.
    explicit LocalizedString(const ValueDictionary& values);
    // Parses the stored form; throws NSErrorException with the JSON parser's error for text that is not
    // JSON (or a bare scalar), and with LocalizedStringErrorDomain 100 for a list or an object with a member
    // that is not a text.
    static std::shared_ptr<LocalizedString> fromRawData(const NSData& rawData);

    // The text under exactly that identifier.
    std::optional<std::string> value(std::string_view locale) const;
    // A text replaces or adds the entry; nothing removes it.
    void setValue(const std::optional<std::string>& text, std::string_view locale);
    // The compact JSON text of the entries.
    NSData rawData() const;
    // The Latin search forms of all texts joined by ", ".
    std::string latinString() const;
    // All texts as written, joined by ", " (what latinString transliterates).
    std::string joinedString() const;

    bool isEmpty() const { return values_.empty(); }
    std::size_t count() const { return values_.size(); }

    // The text in the application's current language, from the installed resolver; until the locale
    // manager installs one, the text of the bundle's development region.
    std::optional<std::string> currentLanguageValue() const;
    using CurrentValueResolver = std::function<std::optional<std::string>(const LocalizedString&)>;
    static void setCurrentValueResolver(CurrentValueResolver resolver);

    // "value": the current-language text (null when there is none).
    Value valueForKey(std::string_view key) const override;
    // The current-language text, "" when there is none.
    std::string description() const override;
    // Equal when the entries are equal.
    bool isEqual(const NSObject& other) const override;

private:
    std::map<std::string, std::string, std::less<>> values_;
};
