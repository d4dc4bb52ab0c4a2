/*
 * Works out which special offers concern a loyalty card, draws the badge that counts them, and
 * turns card numbers and swiped tracks into plain text. fetchLinkedObjects() takes the card-bound
 * offers from one heap shared by the cards of a context, picks those that match and keeps them on
 * the card. specialOffers() and discountsImage() work from that kept list, so they have nothing to
 * show until fetchLinkedObjects() has run, and they miss later matches until it runs again. The
 * two string functions need no card and share the splitting into user-perceived characters.
 */
#include "store/ZDCard+Methods.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "coredata/NSSortDescriptor.h"
#include "graphics/NSAttributedString.h"
#include "graphics/UIBezierPath.h"
#include "graphics/UIColor.h"
#include "graphics/UIFont.h"
#include "graphics/UIGraphics.h"
#include "graphics/UIImage.h"
#include "settings/UserLocaleManager.h"
#include "store/IdentifierList.h"
#include "store/ZDBrand.h"
#include "store/ZDBrandOffer.h"
#include "store/ZDCardOffer.h"
#include "store/ZDSpecialOffer.h"
#include "ui/Core/InterfaceScheme.h"

namespace {

// Set on the card object, while the heap key below is set on the context.
constexpr std::string_view specialOffersKey = "ZDCard.specialOffers";
constexpr std::string_view specialOffersHeapKey = "ZDCard.SpecialOffersHeap";

// The user-perceived characters of the text, in order.
std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    auto unicode = icu::UnicodeString::fromUTF8(text);
    // Break iterators are costly to make and not to be shared between threads: one per thread.
    thread_local std::unique_ptr<icu::BreakIterator> breaks = [] {
        // The root locale keeps the splitting independent of the user's language. The initializer
        // runs once per thread, so after a failure the pointer stays null for that thread.
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    // Without an iterator the whole text counts as one character, so formatNumberString() adds no
    // spaces.
    if (!breaks) {
        out.push_back(text);
        return out;
    }
    // The iterator is reused between calls, so it needs this call's text before first().
    // Boundaries are UTF-16 offsets into unicode, which must outlive the walk.
    breaks->setText(unicode);
    int32_t start = breaks->first();
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        std::string piece;
        unicode.tempSubStringBetween(start, end).toUTF8String(piece);
        out.push_back(std::move(piece));
    }
    return out;
}

}  // namespace

void ZDCard::SpecialOffersHeap::setManagedObjectContext(const std::shared_ptr<NSManagedObjectContext>& context) {
    context_ = context;
    if (!context) return;
    auto request = NSFetchRequest::fetchRequestWithEntityName(ZDSpecialOffer::entityName);
    // fetchLinkedObjects() walks the result in sequence, so this order is also the order of
    // specialOffers().
    request->setSortDescriptors({NSSortDescriptor("identifier", true)});
    NSError error;
    request->setPredicate(NSPredicate::predicateWithFormat("type == %@", {Value(SpecialOfferKindCard)}, &error));
    controller_ = makeController(request, context, "offers fetching error ");
}

bool ZDCard::supported() const {
    auto b = brand();
    return b && b->supported();
}

std::string ZDCard::displayName() const {
    if (auto own = name(); own && !own->empty()) return *own;
    if (auto b = brand())
        if (auto names = b->name())
            if (auto text = ::value(*names)) return *text;
    return "";
}

std::string ZDCard::formatNumberString(const std::string& text) {
    std::string withoutSpaces;
    for (char c : text)
        if (c != ' ') withoutSpaces += c;
    auto pieces = characters(withoutSpaces);
    // Built from the right: a space goes before every third character, the leftmost group included.
    std::string result;
    // Counts characters, not bytes, so a multi-byte character fills one place in its group:
    // "12345" takes 5, 4 and 3, then a space, then 2 and 1, giving "12 345".
    std::size_t counter = 0;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        result.insert(result.begin(), it->begin(), it->end());
        if (++counter % 3 == 0) result.insert(result.begin(), ' ');
    }
    return result;
}

std::string ZDCard::stripMagneticString(const std::string& text) {
    auto pieces = characters(text);
    // The check character must go before the sentinels are trimmed: in ";123?K" the "K" would
    // otherwise shield the "?" and leave "123?K".
    if (!pieces.empty()) pieces.pop_back();
    std::size_t first = 0, last = pieces.size();
    auto sentinel = [](const std::string& c) { return c == ";" || c == "?"; };
    while (first < last && sentinel(pieces[first])) ++first;
    while (last > first && sentinel(pieces[last - 1])) --last;
    std::string out;
    for (std::size_t i = first; i < last; ++i) out += pieces[i];
    return out;
}

void ZDCard::fetchLinkedObjects() {
    std::vector<std::shared_ptr<ZDSpecialOffer>> linked;
    auto context = managedObjectContext();
    auto offers = context ? attachedHeap<SpecialOffersHeap>(context, specialOffersHeapKey)->fetchedObjects() : std::nullopt;
    if (offers) {
        auto cardBrand = brand();
        auto brandType = cardBrand ? cardBrand->brandType() : std::nullopt;
        // Any other brand kind, a missing type or a missing brand falls to the card's own
        // identifier below; a card without one links nothing.
        if (brandType && *brandType == BrandKindKelvoCard) {
            auto brandOffers = cardBrand->brandOffers();
            for (auto& object : *offers) {
                auto offer = std::dynamic_pointer_cast<ZDSpecialOffer>(object);
                auto cardOffer = offer ? offer->cardOffer() : nullptr;
                auto list = cardOffer ? cardOffer->brandOfferIdentifiers() : std::nullopt;
                if (!list) continue;
                for (auto& brandOffer : brandOffers) {
                    if (brandOffer && identifierListContains(*list, brandOffer->identifier().value_or(""))) {
                        linked.push_back(offer);
                        // One hit is enough: with brand offers "7" and "9" and the list "7,9,12",
                        // "7" links the offer and "9" must not add it again.
                        break;
                    }
                }
            }
        } else if (auto own = identifier()) {
            for (auto& object : *offers) {
                auto offer = std::dynamic_pointer_cast<ZDSpecialOffer>(object);
                auto cardOffer = offer ? offer->cardOffer() : nullptr;
                auto list = cardOffer ? cardOffer->cardIdentifiers() : std::nullopt;
                if (list && identifierListContains(*list, *own)) linked.push_back(offer);
            }
        }
    }
    // Reached on every path, so a missing context or a failed fetch replaces an earlier list with
    // an empty one.
    setAssociated(specialOffersKey, std::move(linked));
}

std::optional<std::vector<std::shared_ptr<ZDSpecialOffer>>> ZDCard::specialOffers() const {
    return associated<std::vector<std::shared_ptr<ZDSpecialOffer>>>(specialOffersKey);
}

std::shared_ptr<UIImage> ZDCard::discountsImage() const {
    // The read flags are taken at drawing time, so an offer marked read after it was linked counts
    // as read.
    std::size_t unread = 0, read = 0;
    if (auto offers = specialOffers())
        for (auto& offer : *offers) (offer->read() ? read : unread) += 1;
    if (unread == 0 && read == 0) return nullptr;

    // Scale 0 stands for the screen's own scale, and a non-opaque context leaves the corners
    // around the circle transparent.
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(24, 24), false, 0);
    UIColor::colorWithRed(1, 0.27f, 0, 1)->setFill();
    UIBezierPath::bezierPathWithOvalInRect(CGRectMake(1, 1, 22, 22))->fill();
    std::string text = unread > 0 ? std::to_string(unread) : "%";
    NSAttributes attributes{
        {std::string(NSForegroundColorAttributeName), UIColor::whiteColor()},
        {std::string(NSFontAttributeName), regularBrandedFontOfSize(12)},
    };
    // The text is centred on the circle's centre (12, 12): a size of 10 by 14 puts its origin at
    // (7, 5).
    auto measured = NSStringSizeWithAttributes(text, attributes);
    NSStringDrawInRect(text, CGRectMake(12 - measured.width / 2, 12 - measured.height / 2, measured.width, measured.height),
                       attributes);
    // The image must be taken before the context is ended.
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}
