#pragma once
// What the partner bank's screens share: the address of a brand offer's logo, the card header (cover,
// brand name, the user's city) above their lists and pages, and the save of a card change.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Value.h"

class UIImageView;
class UILabel;
class UITableView;
class UIView;
class ZDCard;
class ZendarManagedObjectContext;

// The partner bank's public web site, the root that completes relative logo paths.
inline constexpr std::string_view KelvoSiteBaseURL = "http://www.kelvo.ru/";

// A logo path that begins with "http" (case-sensitive) is the address itself; any other path is appended to
// KelvoSiteBaseURL as it is. No path gives no address.
std::optional<std::string> kelvoLogoAddress(const std::optional<std::string>& logoPath);

// The brand's name in the current language, "" without one.
std::string kelvoBrandName(const std::shared_ptr<ZDCard>& card);
// The user's city, or the localised "City is not choosed".
std::string kelvoCityText();
// The header's views added to the container and laid out for its width: the cover at the left, the brand's
// name and the city beside it, as wide as the container and following its width. A name a little too long
// for the line is drawn smaller rather than cut.
struct KelvoCardHeaderViews {
    std::shared_ptr<UIImageView> cover;
    std::shared_ptr<UILabel> cardLabel;
    std::shared_ptr<UILabel> cityLabel;
};
KelvoCardHeaderViews addKelvoCardHeaderViews(UIView& container);
// The view of the partner bank's card screens: the header (cover, brand name, city) above a list that fills
// the rest of the screen and follows its size.
struct KelvoCardSceneViews {
    std::shared_ptr<UIView> root;
    std::shared_ptr<UIImageView> cover;
    std::shared_ptr<UILabel> cardLabel;
    std::shared_ptr<UILabel> cityLabel;
    std::shared_ptr<UITableView> table;
};
KelvoCardSceneViews makeKelvoCardSceneViews();

// Fills the header: the card's medium cover (animated), the brand's name and the city.
void fillKelvoCardHeader(const std::shared_ptr<ZDCard>& card, const std::shared_ptr<UIImageView>& cardImageView,
                         const std::shared_ptr<UILabel>& cardLabel, const std::shared_ptr<UILabel>& cityLabel);

// Saves the change the user made to a partner card: the card inserted for it (`before` empty) or the values
// `before` held (from valuesForKeys). When the store refuses it, that change alone is undone (the context's
// other unsaved changes stay) and an alert with the title tells the user that nothing was stored; the
// caller then announces and sends nothing.
bool saveKelvoCardChange(const std::shared_ptr<ZendarManagedObjectContext>& context, const std::shared_ptr<ZDCard>& card,
                         const ValueDictionary& before, const std::string& failureTitle);
