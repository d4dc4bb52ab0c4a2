#include "store/ZDOfferCategory.h"
#include "store/ZDSpecialOffer.h"
#include "util/String+Extensions.h"

std::string ZDSpecialOffer::analyticsTitle() const {
    std::string category;
    // The categories have no order: an offer in one category is reported under that one.
    auto all = categories();
    if (!all.empty())
        if (auto name = all.front()->name()) category = stringByRemovingHTMLTags(*name);
    return category + "_" + shopName().value_or("");
}
