#pragma once
// What the partner bank's screens share: the address of a brand offer's logo and the card header (cover,
// brand name, the user's city) above their lists and pages.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class UIImageView;
class UILabel;
class ZDCard;

// The partner bank's public web site, the root that completes relative logo paths.
inline constexpr std::string_view KelvoSiteBaseURL = "http://www.kelvo.ru/";

// A logo path that begins with "http" (case-sensitive) is the address itself; any other path is appended to
// KelvoSiteBaseURL as it is. No path gives no address.
std::optional<std::string> kelvoLogoAddress(const std::optional<std::string>& logoPath);

// The brand's name in the current language, "" without one.
std::string kelvoBrandName(const std::shared_ptr<ZDCard>& card);
// The user's city, or the localised "City is not choosed".
std::string kelvoCityText();
// Fills the header: the card's medium cover (animated), the brand's name and the city.
void fillKelvoCardHeader(const std::shared_ptr<ZDCard>& card, const std::shared_ptr<UIImageView>& cardImageView,
                         const std::shared_ptr<UILabel>& cardLabel, const std::shared_ptr<UILabel>& cityLabel);
