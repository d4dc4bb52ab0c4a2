#pragma once
// The campaign fields of an opened URL ("utm_source", "utm_medium", "utm_campaign", "utm_term",
// "utm_content", "utm_id"). The query is what follows the URL's first "?" (the whole text when nothing
// does); it is cut at "&" into pieces and each piece at its first "=" (a piece without one is a name with an
// empty value); "+" stands for a space and percent escapes are UTF-8. A later piece of the same name wins. A
// name or value whose escapes are not UTF-8 is kept as written.
#include <array>
#include <optional>
#include <string>
#include <string_view>

struct CampaignParameters {
    std::optional<std::string> source;
    std::optional<std::string> medium;
    std::optional<std::string> name;
    std::optional<std::string> keyword;
    std::optional<std::string> content;
    std::optional<std::string> identifier;

    static CampaignParameters fromURLText(std::string_view urlText);

    // The fields in table order with their web-analytics field names without the "&" ("cs", "cm", ...).
    struct Field {
        std::string_view attribute;
        const std::optional<std::string>* value;
    };
    std::array<Field, 6> fields() const;
};
