/*
 * Shows one offer as a scrolling, read-only page. The view loader lays out the views for the
 * screen's width, viewDidLoad pins that width and sets the fonts, and reloadData then writes the
 * card header, the logo and two attributed texts. On each layout pass viewWillLayoutSubviews keeps
 * the header text clear of the logo. Card and offer should be set before the view loads, or
 * reloadData called afterwards; without an offer the texts hold no words.
 */
#include "banners/CardKelvoOfferController.h"

#include <charconv>
#include <cmath>

#include "analytics/EventsTracker.h"
#include "banners/KelvoSupport.h"
#include "graphics/NSAttributedString.h"
#include "graphics/UIBezierPath.h"
#include "store/ZDBrandOffer.h"
#include "store/ZDCard.h"
#include "ui/Categories/NSAttributedString+Extensions.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "ui/Core/InterfaceScheme.h"
#include "ui/Core/UIImageView+Loading.h"
#include "uikit/NSLayoutConstraint.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIScreen.h"
#include "uikit/UIScrollView.h"
#include "uikit/UITextView.h"
#include "util/NSURL+Resource.h"
#include "util/String+Extensions.h"

namespace {

// A width as the platform prints a floating-point value: 320 is "320.0", 320.5 is "320.5".
std::string decimalText(CGFloat value) {
    // The limit keeps the cast to long long in range; infinity passes the floor test but fails
    // this one. Below 1e15 a value has at most 15 digits and a sign, so the buffer is large enough
    // and the error code can be ignored.
    if (std::floor(value) == value && std::fabs(value) < 1e15) {
        char buffer[32];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
        (void)ec;
        return std::string(buffer, end) + ".0";
    }
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same value,
    // and it uses a point whatever the locale, so the layout format does not change with the
    // user's region.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value));
    (void)ec;
    return std::string(buffer, end);
}

// Attributes for one run of text, so that pieces of different size and colour can be joined in a
// single string.
NSAttributes segment(CGFloat size, std::shared_ptr<UIColor> color) {
    return NSAttributes{{std::string(NSFontAttributeName), Value(lightBrandedFontOfSize(size))},
                        {std::string(NSForegroundColorAttributeName), Value(std::move(color))}};
}

}  // namespace

std::shared_ptr<CardKelvoOfferController> CardKelvoOfferController::instantiateScene() {
    auto controller = std::make_shared<CardKelvoOfferController>();
    std::weak_ptr<CardKelvoOfferController> weak = controller;
    controller->setViewLoader([weak](UIViewController&) {
        auto self = weak.lock();
        // Made as large as the screen: the page's content is pinned to the width its view has when it loads.
        auto root = std::make_shared<UIView>(UIScreen::mainScreen()->bounds());
        const CGFloat width = root->bounds().size.width;
        root->setBackgroundColor(UIColor::whiteColor());
        auto scroll = std::make_shared<UIScrollView>(root->bounds());
        scroll->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        root->addSubview(scroll);
        auto content = std::make_shared<UIView>(CGRectMake(0, 0, width, 520));
        scroll->addSubview(content);
        // Matches the content view's size, so the page scrolls when fewer than 520 points are
        // visible. The lowest view ends at 300 + 200 = 500, which leaves 20 points below it.
        scroll->setContentSize(CGSizeMake(width, 520));
        auto top = addKelvoCardHeaderViews(*content);
        auto shop = std::make_shared<UIImageView>(CGRectMake(16, 100, 80, 80));
        shop->setContentMode(UIViewContentMode::ScaleAspectFit);
        // This frame covers the logo's place on purpose: the logo spans 100 to 180 vertically and
        // the header 92 to 292. On a width of 320 the text is 304 wide, with 8 points on each
        // side.
        auto header = std::make_shared<UITextView>(CGRectMake(8, 92, width - 16, 200));
        header->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        auto depiction = std::make_shared<UITextView>(CGRectMake(8, 300, width - 16, 200));
        depiction->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        // The order sets the stacking: the logo is added after the header, so it is drawn above
        // the text view it overlaps.
        for (std::shared_ptr<UIView> v : {std::static_pointer_cast<UIView>(header), std::static_pointer_cast<UIView>(shop),
                                          std::static_pointer_cast<UIView>(depiction)})
            content->addSubview(v);
        self->setView(root);
        self->cardImageView_ = top.cover;
        self->cardLabel_ = top.cardLabel;
        self->cityLabel_ = top.cityLabel;
        self->shopImageView_ = shop;
        self->headerView_ = header;
        self->depictionView_ = depiction;
        self->contentView_ = content;
    });
    return controller;
}

void CardKelvoOfferController::viewDidLoad() {
    UIViewController::viewDidLoad();
    if (auto content = contentView()) {
        // The content is as wide as the screen: it scrolls only vertically.
        std::string format = "H:[contentView(" + decimalText(view()->bounds().size.width) + ")]";
        // For a width of 320 the format reads "H:[contentView(320.0)]". The name inside it has to
        // equal the key in the dictionary, or the format cannot be resolved.
        content->addConstraints(NSLayoutConstraint::constraintsWithVisualFormat(format, 0, {}, {{"contentView", content}}));
    }
    if (auto label = cardLabel()) label->setFont(lightBrandedFontOfSize(20));
    if (auto depiction = depictionView()) depiction->setFont(lightBrandedFontOfSize(16));
    if (auto header = headerView()) header->setFont(lightBrandedFontOfSize(16));
    assignBackButtonImage(*this, true);
    // Runs after the fonts are set; the attributed texts it assigns bring their own font for each
    // run.
    reloadData();
    EventsTracker::sharedTracker()->sendTagScreenView("Просмотр предложения по кельво-карте");
}

void CardKelvoOfferController::reloadData() {
    if (!card_) return;
    fillKelvoCardHeader(card_, cardImageView(), cardLabel(), cityLabel());

    std::optional<std::string> logoPath = offer_ ? offer_->logoPath() : std::nullopt;
    if (auto shop = shopImageView()) {
        auto address = kelvoLogoAddress(logoPath);
        // A missing or unusable logo address shows no logo.
        setImageAtURL(shop, address ? URLWithResourceString(*address) : std::nullopt, false);
    }

    auto black = UIColor::colorWithRed(0, 0, 0, 1);
    auto header = std::make_shared<NSMutableAttributedString>();
    // Builds two paragraphs split by a carriage return: the shop name at size 20 in black, then
    // the offer text at size 16 in red. A missing value adds an empty run, and the break stays.
    appendString(*header, offer_ ? offer_->shopName().value_or("") : "", segment(20, black));
    appendString(*header, "\r");
    appendString(*header, offer_ ? offer_->offerText().value_or("") : "", segment(16, UIColor::colorWithRed(0.94, 0.19, 0.14, 1)));
    if (auto view = headerView()) {
        view->setAttributedText(header);
        view->setEditable(false);
    }

    auto depiction = std::make_shared<NSMutableAttributedString>();
    appendString(*depiction, offer_ ? offer_->shopUrl().value_or("") : "", segment(12, black));
    appendString(*depiction, "\r");
    auto contacts = offer_ ? offer_->shopContacts() : std::nullopt;
    // Contacts may hold HTML markup, which a text view would show literally, so the tags are
    // removed first. Missing contacts add nothing.
    appendString(*depiction, contacts ? stringByRemovingHTMLTags(*contacts) : "", segment(12, black));
    if (auto view = depictionView()) {
        view->setAttributedText(depiction);
        view->setEditable(false);
    }
}

// Repeated on every layout pass, because the positions of the logo and header may have changed
// since the last one.
void CardKelvoOfferController::viewWillLayoutSubviews() {
    UIViewController::viewWillLayoutSubviews();
    auto shop = shopImageView();
    auto header = headerView();
    if (!shop || !header) return;
    // The header's text flows around the shop's logo, 3 points clear of it.
    CGRect logo = shop->convertRectToView(shop->bounds(), header.get());
    // With the frames set by the loader, the logo at (16, 100) lies at (8, 8) inside the header at
    // (8, 92). Three points more on each side turn its 80 by 80 into an area of 86 by 86 starting
    // at (5, 5).
    CGRect around = CGRectMake(logo.origin.x - 3, logo.origin.y - 3, logo.size.width + 6, logo.size.height + 6);
    // Assigns the whole list instead of adding to it, so areas from earlier passes do not pile up.
    header->textContainer()->setExclusionPaths({UIBezierPath::bezierPathWithRect(around)});
}
