/*
 * Shows a card's barcode and number turned a quarter turn, below a band in the card's brand
 * colour. makeCardDetailBarcodeController installs a loader that builds the views and fills the
 * outlets; viewWillAppear then puts the card's data into them each time the screen appears. Layout
 * feeds back into drawing: the panel sizes the number, the barcode view takes the remaining
 * height, and an observer on its bounds redraws the barcode to fit. Constraints added during an
 * appearance are kept as associated objects, whose presence also tells later appearances what is
 * already in place.
 */
#include "cards/CardDetailBarcodeController.h"

#include <algorithm>
#include <numbers>
#include <vector>

#include "analytics/EventsTracker.h"
#include "app/UIViewController+PresentationAttributes.h"
#include "cards/CardScreenSupport.h"
#include "cards/UIImage+CardContent.h"
#include "graphics/UIColor.h"
#include "graphics/UIImage.h"
#include "settings/String+Localized.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "ui/Categories/UINavigationController+Appearance.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "ui/Core/InterfaceScheme.h"
#include "ui/Core/UIImageView+Loading.h"
#include "uikit/NSLayoutConstraint.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIScreen.h"
#include "util/NSURL+Resource.h"

namespace {

using Constraints = std::vector<std::shared_ptr<NSLayoutConstraint>>;

// The constraints kept on the controller are wrapped as objects, so that they live as associated values.
struct ConstraintsBox : NSObject {
    // For the notice these must be the same objects that were added, because they are later passed
    // to removeConstraints.
    Constraints constraints;
};

// The turned view: the notice on top, the number at the bottom and the barcode between them. The number
// takes as many lines as it needs at the view's width, and the barcode the height that is left.
class BarcodePanel : public UIView {
public:
    // The loader builds its first constraints from the same values, so both places agree on the
    // space around the number.
    static constexpr CGFloat kSide = 16, kBottom = 8, kNumberHeight = 44, kNumberGap = 4;

    using UIView::UIView;
    std::weak_ptr<UILabel> number;
    std::shared_ptr<NSLayoutConstraint> numberHeight, imageBottom;

    void layoutSubviews() override {
        auto label = number.lock();
        // The loader sets these members after construction; a layout pass before that goes
        // straight to the base class.
        if (label && numberHeight && imageBottom) {
            // The bounds are in the panel's own unturned coordinates, so this width runs along the
            // screen's height. A panel 600 wide leaves 600 - 32 = 568 for the text, and the lower
            // limit keeps a panel not yet laid out from giving a negative width.
            const CGFloat width = std::max<CGFloat>(bounds().size.width - 2 * kSide, 0);
            const CGFloat height = std::max(kNumberHeight, label->sizeThatFits(CGSizeMake(width, 0)).height);
            numberHeight->setConstant(height);
            // The offset is negative because it is measured up from the panel's bottom edge. A
            // number 90 high gives -(8 + 90 + 4) = -102, so the barcode ends 4 points above the
            // number.
            imageBottom->setConstant(-(kBottom + height + kNumberGap));
        }
        // Called last, so that this pass already lays the subviews out with the new constants.
        UIView::layoutSubviews();
    }
};

}  // namespace

// Covers a controller destroyed without a viewDidDisappear. The observer is named by the plain
// pointer because shared_from_this cannot be used once destruction has begun.
CardDetailBarcodeController::~CardDetailBarcodeController() {
    if (barcodeImageView) barcodeImageView->removeObserver(this, "bounds");
}

std::optional<std::pair<std::shared_ptr<UIImage>, std::string>> CardDetailBarcodeController::barcodeImage(
    const std::optional<std::string>& text, const std::optional<std::string>& type, CGSize bounds) {
    return cardBarcodeImage(text, type, bounds);
}

void CardDetailBarcodeController::viewDidLoad() {
    UIViewController::viewDidLoad();
    if (barcodeNoticeView) barcodeNoticeView->setFont(regularBrandedFontOfSize(9));
    if (barcodeNumberLabel) barcodeNumberLabel->setFont(boldBrandedFontOfSize(36));
    assignBackButtonImage(*this, true);
    EventsTracker::sharedTracker()->sendTagScreenView("Просмотр штрих-кода карты");
    setSnapshotDistortion(*this, BlurDistortionStyle);
}

// Draws at the image view's current size, so it has to run again whenever that size changes. When
// no barcode can be drawn the image is cleared, which keeps an earlier one from staying on screen.
void CardDetailBarcodeController::redrawBarcode() {
    if (!card_ || !barcodeImageView) return;
    auto drawn = barcodeImage(card_->barcodeText(), card_->barcodeType(), barcodeImageView->bounds().size);
    barcodeImageView->setImage(drawn ? drawn->first : nullptr);
}

// Runs on each appearance, so its steps must bear repeating: the constraints are guarded by their
// associated keys, the observer is removed before it is added, and the name label is looked up
// before one is made.
void CardDetailBarcodeController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    auto item = navigationItem();
    std::shared_ptr<UIColor> tint;
    if (card_) {
        // The barcode view, once: white, turned a quarter turn and stretched over its superview with its
        // long side along the screen's height.
        if (barcodeView && !associated<std::shared_ptr<NSObject>>(barcodeViewConstraintsKey)) {
            barcodeView->setBackgroundColor(UIColor::whiteColor());
            barcodeView->setTransform(CGAffineTransformMakeRotation(std::numbers::pi / 2));
            auto box = std::make_shared<ConstraintsBox>();
            if (auto superview = barcodeView->superview()) {
                // Width and height are crossed because the transform turns the view after layout:
                // in a superview of 390 × 700 the panel is laid out as 700 × 390 and covers 390 ×
                // 700 once turned. Matching the centres is needed because the turn is about the
                // centre.
                const std::pair<NSLayoutAttribute, NSLayoutAttribute> pairs[] = {
                    {NSLayoutAttribute::Height, NSLayoutAttribute::Width},
                    {NSLayoutAttribute::Width, NSLayoutAttribute::Height},
                    {NSLayoutAttribute::CenterX, NSLayoutAttribute::CenterX},
                    {NSLayoutAttribute::CenterY, NSLayoutAttribute::CenterY}};
                for (auto [mine, theirs] : pairs)
                    box->constraints.push_back(NSLayoutConstraint::constraintWithItem(
                        barcodeView, mine, NSLayoutRelation::Equal, superview, theirs, 1, 0));
                superview->addConstraints(box->constraints);
            }
            // The stored box marks the setup as done; without it each appearance would add the
            // same constraints again.
            setAssociated(barcodeViewConstraintsKey, std::static_pointer_cast<NSObject>(box));
        }
        // Before the first layout the image view may still have the size the loader gave it; the
        // observer added below draws again when the bounds change.
        redrawBarcode();
        if (barcodeNumberLabel)
            barcodeNumberLabel->setText(ZDCard::formatNumberString(card_->barcodeText().value_or("")));
        if (barcodeImageView) {
            // An appearance can follow another without a viewDidDisappear between them, as when a
            // back swipe is cancelled. Removing first keeps a second observer from piling up.
            barcodeImageView->removeObserver(this, "bounds");
            // The callback is held by a view that belongs to this controller, so a strong capture
            // would form a cycle and the destructor would not run.
            std::weak_ptr<CardDetailBarcodeController> weak =
                std::static_pointer_cast<CardDetailBarcodeController>(shared_from_this());
            barcodeImageView->addObserver(shared_from_this(), "bounds", [weak](std::string_view keyPath) {
                if (auto self = weak.lock()) self->observeValueForKeyPath(keyPath);
            });
        }
        auto color = cardBrandColor(*card_);
        setBackgroundImage(*item, UIImageWithBackgroundColor(*color));
        // A shadow in the bar's own colour leaves no visible line between the bar and the band,
        // which gets the same colour below.
        setShadowImage(*item, UIImageWithBackgroundColor(*color, CGSizeMake(1, 1)));

        // A label made in an earlier appearance is found again by its tag 1; the cast passes over
        // a view of another type with that tag.
        std::shared_ptr<UILabel> nameLabel;
        if (cardCoverView)
            for (auto& subview : cardCoverView->subviews())
                if (subview->tag() == 1)
                    if ((nameLabel = std::dynamic_pointer_cast<UILabel>(subview))) break;
        if (cardView) cardView->setBackgroundColor(color);
        if (auto brand = card_->brand()) {
            if (cardCoverView) setImageAtURL(cardCoverView, URLWithResourceString(brand->brandImage().value_or("")), false);
            // The local pointer still holds the label after this, which is why the colouring below
            // asks for a superview first.
            if (nameLabel) nameLabel->removeFromSuperview();
        } else if (cardCoverView) {
            if (!nameLabel) {
                nameLabel = std::make_shared<UILabel>(cardCoverView->bounds());
                nameLabel->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
                nameLabel->setTag(1);
                nameLabel->setBackgroundColor(UIColor::clearColor());
                nameLabel->setTextAlignment(NSTextAlignment::Center);
                nameLabel->setFont(lightBrandedFontOfSize(18));
                cardCoverView->addSubview(nameLabel);
            }
            nameLabel->setText(card_->displayName());
            // Takes away a brand picture left from an earlier appearance, which would otherwise
            // stay behind the name.
            cardCoverView->setImage(nullptr);
        }
        // One test decides both the tint and the status bar, so the two keep the same contrast
        // against the brand colour: black with the default style on a light one, white with light
        // content on a dark one.
        const bool light = isLightColor(*color);
        tint = light ? UIColor::blackColor() : UIColor::whiteColor();
        setTintColor(*item, tint);
        setStatusBarStyle(*item, light ? UIStatusBarStyle::Default : UIStatusBarStyle::LightContent);
        if (nameLabel && nameLabel->superview()) nameLabel->setTextColor(tint);

        // The notice: collapsed to no height unless the number was typed by hand.
        auto stored = associated<std::shared_ptr<NSObject>>(barcodeNoticeViewConstraintKey);
        if (barcodeNoticeView) {
            // A stored box means the notice is collapsed now. Only a mismatch between that and
            // barcodeChanged leads to a change; in the other two cases the notice is already as it
            // should be.
            if (card_->barcodeChanged() && stored && *stored) {
                if (auto box = std::dynamic_pointer_cast<ConstraintsBox>(*stored))
                    barcodeNoticeView->removeConstraints(box->constraints);
                // The key has to go together with the constraint, or a later unchanged number
                // would count as already collapsed.
                removeAssociated(barcodeNoticeViewConstraintKey);
            } else if (!card_->barcodeChanged() && !(stored && *stored)) {
                auto box = std::make_shared<ConstraintsBox>();
                // With no second item the height is just the constant, 0.
                box->constraints.push_back(NSLayoutConstraint::constraintWithItem(
                    barcodeNoticeView, NSLayoutAttribute::Height, NSLayoutRelation::Equal, nullptr,
                    NSLayoutAttribute::Height, 0, 0));
                barcodeNoticeView->addConstraints(box->constraints);
                setAssociated(barcodeNoticeViewConstraintKey, std::static_pointer_cast<NSObject>(box));
            }
        }
    }
    // Also reached without a card, when tint is still null.
    for (auto& button : item->leftBarButtonItems()) button->setTintColor(tint);
    for (auto& button : item->rightBarButtonItems()) button->setTintColor(tint);
}

// The key path is ignored because "bounds" is the only one this controller registers for.
void CardDetailBarcodeController::observeValueForKeyPath(std::string_view) { redrawBarcode(); }

void CardDetailBarcodeController::viewDidDisappear(bool animated) {
    UIViewController::viewDidDisappear(animated);
    // Stops redraws while the screen is hidden; the next viewWillAppear registers the observer
    // again.
    if (barcodeImageView) barcodeImageView->removeObserver(this, "bounds");
}

std::shared_ptr<CardDetailBarcodeController> makeCardDetailBarcodeController() {
    auto controller = std::make_shared<CardDetailBarcodeController>();
    controller->setViewLoader([](UIViewController& base) {
        // The cast holds because this loader is given only to the controller created just above.
        auto& screen = static_cast<CardDetailBarcodeController&>(base);
        const CGRect bounds = UIScreen::mainScreen()->bounds();
        auto view = std::make_shared<UIView>(bounds);
        view->setBackgroundColor(UIColor::whiteColor());
        auto band = std::make_shared<UIView>(CGRectMake(0, 0, bounds.size.width, 96));
        band->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        // The cover is 80 high with 8 above and below, which fills the band's 96.
        auto cover = std::make_shared<UIImageView>(CGRectMake(16, 8, bounds.size.width - 32, 80));
        cover->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        cover->setContentMode(UIViewContentMode::ScaleAspectFit);
        band->addSubview(cover);
        // The area below the band that the turned barcode view covers.
        auto area = std::make_shared<UIView>(CGRectMake(0, 96, bounds.size.width, bounds.size.height - 96));
        area->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        auto barcode = std::make_shared<BarcodePanel>(area->bounds());
        auto notice = std::make_shared<UILabel>(CGRectMake(16, 8, 100, 12));
        notice->setNumberOfLines(0);
        notice->setText(localized("Barcode generated warning"));
        auto image = std::make_shared<UIImageView>(CGRectMake(16, 24, 100, 100));
        auto number = std::make_shared<UILabel>(CGRectMake(16, 130, 100, BarcodePanel::kNumberHeight));
        number->setTextAlignment(NSTextAlignment::Center);
        setShowsWholeNumber(*number);
        // The subviews go in before any constraint is activated, since activation needs the items
        // to share an ancestor.
        barcode->addSubview(notice);
        barcode->addSubview(image);
        barcode->addSubview(number);
        // Inside the turned view: the notice on top, the number at the bottom, the barcode between.
        NSLayoutConstraint::activateConstraints(NSLayoutConstraint::constraintsWithVisualFormat(
            "H:|-16-[image]-16-|", 0, {}, {{"image", image}}));
        NSLayoutConstraint::activateConstraints(NSLayoutConstraint::constraintsWithVisualFormat(
            "H:|-16-[notice]-16-|", 0, {}, {{"notice", notice}}));
        NSLayoutConstraint::activateConstraints(NSLayoutConstraint::constraintsWithVisualFormat(
            "H:|-side-[number]-side-|", 0, {{"side", BarcodePanel::kSide}}, {{"number", number}}));
        NSLayoutConstraint::activateConstraints(
            NSLayoutConstraint::constraintsWithVisualFormat("V:|-8-[notice]", 0, {}, {{"notice", notice}}));
        // Measured from the panel's top and not from the notice, so the barcode does not move when
        // the notice collapses.
        NSLayoutConstraint::activateConstraints(
            NSLayoutConstraint::constraintsWithVisualFormat("V:|-28-[image]", 0, {}, {{"image", image}}));
        NSLayoutConstraint::activateConstraints(
            NSLayoutConstraint::constraintsWithVisualFormat("V:[number]-bottom-|", 0, {{"bottom", BarcodePanel::kBottom}}, {{"number", number}}));
        // The panel sets these two for the number's lines.
        barcode->number = number;
        barcode->numberHeight = NSLayoutConstraint::constraintWithItem(
            number, NSLayoutAttribute::Height, NSLayoutRelation::Equal, nullptr, NSLayoutAttribute::NotAnAttribute, 1,
            BarcodePanel::kNumberHeight);
        // Starts at -(8 + 44 + 4) = -56, the value layoutSubviews also computes while the number
        // needs no more than 44 points.
        barcode->imageBottom = NSLayoutConstraint::constraintWithItem(
            image, NSLayoutAttribute::Bottom, NSLayoutRelation::Equal, barcode, NSLayoutAttribute::Bottom, 1,
            -(BarcodePanel::kBottom + BarcodePanel::kNumberHeight + BarcodePanel::kNumberGap));
        NSLayoutConstraint::activateConstraints({barcode->numberHeight, barcode->imageBottom});
        area->addSubview(barcode);
        view->addSubview(band);
        view->addSubview(area);
        screen.setView(view);
        // The screen lies below the bars, not under them.
        screen.setEdgesForExtendedLayout(UIRectEdgeNone);
        // The outlets are filled here, so viewDidLoad and viewWillAppear test each one before
        // using it.
        screen.cardView = band;
        screen.cardCoverView = cover;
        screen.barcodeView = barcode;
        screen.barcodeNoticeView = notice;
        screen.barcodeImageView = image;
        screen.barcodeNumberLabel = number;
    });
    return controller;
}
