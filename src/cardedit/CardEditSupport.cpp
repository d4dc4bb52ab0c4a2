/*
 * Helpers for the card-editing screens that turn a missing segue destination, name or set of
 * search terms into a plain result.
 */
#include "cardedit/CardEditSupport.h"

#include "foundation/Log.h"
#include "foundation/NSException.h"
#include "settings/UserLocaleManager.h"
#include "store/LocalizedString.h"
#include "store/ZDBrand.h"
#include "util/String+Search.h"
#include "uikit/UIViewController.h"

bool performSegueIfAvailable(UIViewController& controller, std::string_view identifier,
                             const std::shared_ptr<NSObject>& sender) {
    // Only NSException is caught; an error of another type still reaches the caller.
    try {
        controller.performSegueWithIdentifier(identifier, sender);
        return true;
    } catch (const NSException& exception) {
        ZDLogError("The segue '{}' cannot open: {}", identifier, exception.reason());
        return false;
    }
}

std::optional<std::string> brandName(const ZDBrand& brand) {
    auto name = brand.name();
    return name ? value(*name) : std::nullopt;
}

bool brandNameMatchesSearch(const ZDBrand& brand, const SearchQuery& query) {
    auto terms = brand.searchTerms();
    if (!terms) return false;
    auto names = brand.name();
    // Missing names are passed as empty text, so the terms alone can still match.
    return query.matchesName(names ? names->joinedString() : std::string(), *terms);
}
