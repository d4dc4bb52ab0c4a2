/*
 * Cuts an opened URL's query into decoded name and value pieces, gathers them in a map and copies
 * the six known names into optional fields. A field stays unset when its name is absent and holds
 * an empty text when the name came without a value.
 */
#include "app/CampaignParameters.h"

#include <map>

#include "foundation/NSURL.h"

namespace {

// The lead byte gives the length, and each byte after it must have the form 10xxxxxx. E2 82 AC
// passes as one character of three bytes; E2 82 alone fails because i + n runs past the end.
bool validUTF8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
        i += n;
    }
    return true;
}

std::string decoded(std::string_view raw) {
    std::string text(raw);
    // Done before the percent decoding, so that an escaped plus survives: "a+b%2Bc" becomes "a
    // b+c".
    for (auto& c : text)
        if (c == '+') c = ' ';
    auto percent = NSURL::percentDecode(text);
    return percent && validUTF8(*percent) ? *percent : std::string(raw);
}

}  // namespace

CampaignParameters CampaignParameters::fromURLText(std::string_view urlText) {
    std::string_view query = urlText;
    if (auto mark = urlText.find('?'); mark != std::string_view::npos && mark + 1 < urlText.size())
        query = urlText.substr(mark + 1);

    std::map<std::string, std::string, std::less<>> pieces;
    while (true) {
        std::size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        std::size_t eq = piece.find('=');
        std::string name = decoded(piece.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : decoded(piece.substr(eq + 1));
        pieces[name] = value;
        if (amp == std::string_view::npos) break;
        query = query.substr(amp + 1);
    }

    CampaignParameters parameters;
    auto take = [&](std::string_view parameter, std::optional<std::string>& field) {
        if (auto it = pieces.find(parameter); it != pieces.end()) field = it->second;
    };
    take("utm_source", parameters.source);
    take("utm_medium", parameters.medium);
    take("utm_campaign", parameters.name);
    take("utm_term", parameters.keyword);
    take("utm_content", parameters.content);
    take("utm_id", parameters.identifier);
    return parameters;
}

// The pointers refer to this object's own fields, so the array must not be used after the object
// is gone.
std::array<CampaignParameters::Field, 6> CampaignParameters::fields() const {
    return {{{"cs", &source}, {"cm", &medium}, {"cn", &name}, {"ck", &keyword}, {"cc", &content}, {"ci", &identifier}}};
}
