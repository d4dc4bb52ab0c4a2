#pragma once
// What the card-editing screens share: opening a segue whose destination may be missing (the partner-bank
// card choice is another folder's scene) without taking the screen down, a brand's shown name, and the test
// of a brand's names against a search.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class NSObject;
class SearchQuery;
class UIViewController;
class ZDBrand;

// Performs the segue; when its destination scene is not registered the fault is logged and nothing opens.
// Answers whether the segue ran.
bool performSegueIfAvailable(UIViewController& controller, std::string_view identifier,
                             const std::shared_ptr<NSObject>& sender);

// The brand's name in the user's language; nothing when it has none.
std::optional<std::string> brandName(const ZDBrand& brand);

// Whether a brand with search terms has a name, in any of its languages, that the query finds: as written or,
// across scripts, through those terms (its Latin forms). A brand without search terms is never found by name.
bool brandNameMatchesSearch(const ZDBrand& brand, const SearchQuery& query);
