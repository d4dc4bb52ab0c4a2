/*
 * Builds the offer screens in code and registers them as storyboard scenes. Registration stores
 * factories; asking the storyboard for a scene makes a controller with a view loader, and that
 * loader creates the views, fills the controller's outlets and sets the finished view. Views start
 * at fixed frames, and the layout functions then correct them for the real width, the lines of the
 * title and the length of the text. The offer view's corrections are differences from the current
 * frames, so they can run after every layout pass without adding up.
 */
#include "offers/OffersScenes.h"

#include <algorithm>
#include <functional>

#include "offers/OfferCardDetailController.h"
#include "offers/OfferCardListController.h"
#include "offers/OfferCardPickerController.h"
#include "offers/OfferCategoriesLayout.h"
#include "offers/OfferCategoriesViewController.h"
#include "offers/OfferCategoryListController.h"
#include "offers/OfferListController.h"
#include "offers/OfferListingCellController.h"
#include "offers/OfferOnlineDetailController.h"
#include "settings/String+Localized.h"
#include "uikit/NSLayoutConstraint.h"
#include "uikit/UICollectionViewCell.h"
#include "uikit/UICollectionViewLayout.h"
#include "uikit/UIGestureRecognizer.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIScreen.h"
#include "uikit/UIScrollView.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UITableViewCell.h"

namespace {

// Both sizes stretch with the superview while the margins stay, which suits a view that fills its
// parent.
constexpr UIViewAutoresizing kFlexibleSize = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;

CGRect screenBounds() { return UIScreen::mainScreen()->bounds(); }

// The label follows its parent's width, but its height stays as given. With 0 lines the text wraps
// without a limit, so a layout step has to give such a label its height afterwards.
std::shared_ptr<UILabel> makeLabel(CGRect frame, NSInteger lines = 1) {
    auto label = std::make_shared<UILabel>(frame);
    label->setNumberOfLines(lines);
    label->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    return label;
}

// Without a title, text and colour are left unset, as for the like and share buttons.
std::shared_ptr<UIButton> makeButton(CGRect frame, std::optional<std::string> title = std::nullopt) {
    auto button = UIButton::buttonWithType(UIButtonType::Custom);
    button->setFrame(frame);
    if (title) {
        button->setTitle(title, UIControlStateNormal);
        button->setTitleColor(UIColor::blackColor(), UIControlStateNormal);
    }
    return button;
}

// The title's height at a width: every line it needs, and never less than one line's room.
constexpr CGFloat kOfferTitleHeight = 30;
// A text that needs 52 points gets 52, and one that needs 18 gets 30. The minimum keeps a short
// title from pulling up the parts below it.
CGFloat offerTitleHeight(const UILabel& title, CGFloat width) {
    return std::max(kOfferTitleHeight, title.sizeThatFits(CGSizeMake(width, 0)).height);
}

// The catalogue's list pictures are banners 3.2 times as wide as they are high (320 × 100 points, also as 2x and
// 3x pixels): the offer view's picture takes that shape at whatever width the row has, so a banner fills it
// without being stretched, and a picture of another shape is fitted inside it whole.
constexpr CGFloat kBannerAspect = 3.2;
// A width of 304 gives 95, and 352 gives 110.
CGFloat bannerHeight(CGFloat width) { return width / kBannerAspect; }

// Moves each part down by the shift (up for a negative one).
void moveDown(const std::vector<std::shared_ptr<UIView>>& parts, CGFloat shift) {
    if (shift == 0) return;
    for (const auto& part : parts) {
        // The lists name outlets, and one that its scene has not filled is passed over.
        if (!part) continue;
        auto moved = part->frame();
        moved.origin.y += shift;
        part->setFrame(moved);
    }
}

// Gives a view the height it should have at its width; answers how much taller it became.
CGFloat fitHeight(const std::shared_ptr<UIView>& view, const std::function<CGFloat(CGFloat width)>& height) {
    // The difference is taken from the view's present height, not from the height it was built
    // with. A picture 95 high whose width has become 352 grows to 110 and answers 15; the next
    // call at that width answers 0, so the parts below do not move twice. The caller therefore has
    // to pass the answer on to those parts right away, because it is not given again.
    if (!view) return 0;
    auto frame = view->frame();
    const CGFloat shift = height(frame.size.width) - frame.size.height;
    if (shift == 0) return 0;
    frame.size.height += shift;
    view->setFrame(frame);
    return shift;
}
CGFloat fitPicture(const std::shared_ptr<UIView>& picture) { return fitHeight(picture, bannerHeight); }
// The height function borrows the title by reference, which holds because fitHeight calls it
// before returning. For a null title fitHeight returns first, so the pointer is not followed.
CGFloat fitTitle(const std::shared_ptr<UILabel>& title) {
    return fitHeight(title, [&title](CGFloat width) { return offerTitleHeight(*title, width); });
}

// The height a view of the offer needs: the bottom of its lowest part, taking a part's own height
// constraint (the conditions button's) before its frame, and the picture's and the title's heights at the
// target width.
CGSize fitOfferView(const UIView& view, CGSize target, const std::shared_ptr<UIView>& background,
                    const std::shared_ptr<UIView>& picture, const std::shared_ptr<UILabel>& title) {
    CGFloat bottom = 0;
    for (const auto& subview : view.subviews()) {
        // The background stretches with the view being measured. Counting it would make the
        // present height the smallest possible answer, and a row could not shrink again. Hidden
        // parts take no room.
        if (subview == background || subview->isHidden()) continue;
        CGFloat height = subview->frame().size.height;
        // A height constraint without a second item states the height outright in its constant,
        // while one tied to another view does not. The conditions button is built with a frame
        // height of 0 and gets its 28 points through such a constraint, so the frame alone would
        // not tell its height.
        for (const auto& constraint : subview->constraints())
            if (constraint->firstAttribute() == NSLayoutAttribute::Height && !constraint->secondItem())
                height = constraint->constant();
        // A part of height 0 still counts with its top. In a row 304 wide the closed conditions
        // button at 273 sets the bottom, since the buttons above it end at 269.
        bottom = std::max(bottom, subview->frame().origin.y + height);
    }
    // A measurement width constraint on the view wins over the target width, and the target wins
    // over the present width if it is above 0.
    CGFloat width = target.width > 0 ? target.width : view.bounds().size.width;
    if (auto constraint = view.constraintWithIdentifier(MeasurementWidthConstraintIdentifier))
        width = constraint->constant();
    // Everything below the picture and the title moves with their heights, which follow the width.
    const CGFloat widthChange = width - view.bounds().size.width;
    // The picture and the title stretch with the view, so their widths change by the same amount
    // as its own. Going from 304 to 352 is a change of 48: the picture grows from 95 to 110 and
    // adds 15, and a title that grows from 30 to 44 adds 14. A bottom of 273 becomes 302 and the
    // answer is 352 by 310. This holds as long as the lowest part lies below both. No frame is
    // changed here.
    if (picture) bottom += bannerHeight(picture->frame().size.width + widthChange) - picture->frame().size.height;
    if (title) bottom += offerTitleHeight(*title, title->frame().size.width + widthChange) - title->frame().size.height;
    return CGSizeMake(width, bottom + 8);
}

}  // namespace

// "Offer.Cell": the offer view of one list row.
void loadOfferCellView(OfferListingCellController& cell) {
    auto self = cell.sharedAs<OfferListingCellController>();
    const CGFloat w = 304;
    // The parts below the picture are placed from b. For w = 304 the picture is 95 high and b is
    // 99, so the title starts at 125, the row of buttons runs from 225 to 269 and the view ends at
    // 281.
    const CGFloat b = 4 + bannerHeight(w);  // the picture's bottom
    auto view = std::make_shared<UIView>(CGRectMake(0, 0, w, b + 182));
    view->setBackgroundColor(UIColor::clearColor());

    cell.lineView = std::make_shared<UIView>(CGRectMake(0, 0, w, 4));
    cell.lineView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    cell.offerView = std::make_shared<UIView>(CGRectMake(0, 4, w, b + 178));
    cell.offerView->setAutoresizingMask(kFlexibleSize);
    cell.offerView->setBackgroundColor(UIColor::whiteColor());
    cell.contentView = std::make_shared<UIImageView>(CGRectMake(0, 4, w, b - 4));
    cell.contentView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    cell.contentView->setContentMode(UIViewContentMode::ScaleAspectFit);
    // Image views ignore touches by default, and without this the tap recognizer added next would
    // not fire.
    cell.contentView->setUserInteractionEnabled(true);
    cell.contentView->addGestureRecognizer(
        UIGestureRecognizer::make<UITapGestureRecognizer>(self, &OfferListingCellController::contentButtonTouched));
    // The logo begins 34 points above the picture's bottom and ends 22 below it, 4 points short of
    // the title. The kind caption stands to its right, from x = 72.
    cell.logoView = std::make_shared<UIImageView>(CGRectMake(8, b - 34, 56, 56));
    cell.typeLabel = makeLabel(CGRectMake(72, b + 4, w - 80, 16));
    cell.titleLabel = makeLabel(CGRectMake(8, b + 26, w - 16, 30), 0);
    cell.detailLabel = makeLabel(CGRectMake(8, b + 58, w - 16, 40), 3);
    cell.timeLabel = makeLabel(CGRectMake(8, b + 102, w - 16, 18));
    cell.likeButton = makeButton(CGRectMake(8, b + 126, 44, 44));
    cell.shareButton = makeButton(CGRectMake(56, b + 126, 44, 44));
    cell.shareButton->setImage(UIImage::imageNamed("ic_share"), UIControlStateNormal);
    cell.wantButton = makeButton(CGRectMake(w - 128, b + 126, 120, 44), localized("Want offer"));
    // With a flexible left margin the button keeps its 8 points to the right edge when the row
    // widens.
    cell.wantButton->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin);
    cell.conditionsButton = makeButton(CGRectMake(8, b + 174, w - 16, 0), localized("Offer conditions"));
    cell.conditionsButton->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    // At height 0 the button's title would still be drawn outside its bounds; clipping hides it
    // until the height constraint opens the button.
    cell.conditionsButton->setClipsToBounds(true);

    cell.likeButton->addTarget(self, &OfferListingCellController::likeButtonTouched, UIControlEventTouchUpInside);
    cell.shareButton->addTarget(self, &OfferListingCellController::shareButtonTouched, UIControlEventTouchUpInside);
    cell.wantButton->addTarget(self, &OfferListingCellController::wantButtonTouched, UIControlEventTouchUpInside);
    cell.conditionsButton->addTarget(self, &OfferListingCellController::conditionsButtonTouched,
                                     UIControlEventTouchUpInside);
    // The order of adding is the stacking order: the white background goes in before the parts
    // that lie on it, and the logo after the picture it overlaps. The parts are siblings in one
    // view, so their frames share a coordinate system and can be shifted by the same amount.
    for (const auto& part : std::vector<std::shared_ptr<UIView>>{
             cell.lineView, cell.offerView, cell.contentView, cell.logoView, cell.typeLabel, cell.titleLabel,
             cell.detailLabel, cell.timeLabel, cell.likeButton, cell.shareButton, cell.wantButton,
             cell.conditionsButton})
        view->addSubview(part);
    // The view holds the handler, and weak pointers keep the handler from holding the parts in
    // turn. If the picture or the title is gone, its pointer locks to null and fitOfferView leaves
    // out that height correction.
    std::weak_ptr<UIView> background = cell.offerView;
    std::weak_ptr<UIView> picture = cell.contentView;
    std::weak_ptr<UILabel> title = cell.titleLabel;
    view->setFittingSizeHandler([background, picture, title](const UIView& v, CGSize target) {
        return fitOfferView(v, target, background.lock(), picture.lock(), title.lock());
    });
    cell.setView(view);
}

void layoutConditionsParts(OfferOnlineDetailController& screen) {
    // Both labels are needed below. The other outlets may be null, since the helpers and the
    // checks pass over them.
    if (!screen.titleLabel || !screen.conditionsLabel) return;
    // The picture's height, then the title's, with the parts below each following it.
    const CGFloat pictureShift = fitPicture(screen.contentView);
    // The title moves with the picture, while the parts under the title move with both. When a
    // page 320 wide becomes 384 wide, the picture grows from 100 to 120; if the title also grows
    // from 30 to 52, the caption moves down by 20 + 22 = 42, from 280 to 322.
    moveDown({screen.logoView, screen.titleLabel, screen.detailLabel, screen.timeLabel, screen.likeButton,
              screen.shareButton, screen.wantButton, screen.captionLabel},
             pictureShift);
    const CGFloat titleShift = fitTitle(screen.titleLabel);
    moveDown({screen.detailLabel, screen.timeLabel, screen.likeButton, screen.shareButton, screen.wantButton,
              screen.captionLabel},
             titleShift);
    // This background stretches in width alone, so both growths are added to its height here. The
    // background in a list row needs no such step, because it follows its view in height too.
    if (screen.offerView) {
        auto grown = screen.offerView->frame();
        grown.size.height += pictureShift + titleShift;
        screen.offerView->setFrame(grown);
    }
    // The conditions start right under their caption and take the height their text needs.
    auto conditions = screen.conditionsLabel->frame();
    // The position is set from the caption and not shifted, which is why the conditions label is
    // in neither list above. At a width of 320 the caption ends at 302 and the text starts at 306.
    if (screen.captionLabel) conditions.origin.y = CGRectGetMaxY(screen.captionLabel->frame()) + 4;
    conditions.size.height = screen.conditionsLabel->sizeThatFits(CGSizeMake(conditions.size.width, 0)).height;
    screen.conditionsLabel->setFrame(conditions);
    // A text 500 high that starts at 306 gives a content height of 306 + 500 + 16 = 822. Without
    // this the part of the text past the screen could not be scrolled to.
    if (auto scroll = std::dynamic_pointer_cast<UIScrollView>(screen.conditionsLabel->superview()))
        scroll->setContentSize(CGSizeMake(scroll->bounds().size.width, CGRectGetMaxY(conditions) + 16));
}

void layoutCardDetailParts(OfferCardDetailController& detail) {
    auto container = detail.containerView;
    auto conditions = detail.conditionsView;
    auto label = detail.conditionLabel;
    if (!container || !conditions || !label) return;
    // The text may run past its area, which keeps the height it was laid out at.
    const CGFloat end = conditions->frame().origin.y + std::max(CGRectGetMaxY(label->frame()), conditions->bounds().size.height);
    auto frame = container->frame();
    frame.size.height = end + 16;
    container->setFrame(frame);
    if (auto scroll = std::dynamic_pointer_cast<UIScrollView>(container->superview()))
        scroll->setContentSize(CGSizeMake(scroll->bounds().size.width, CGRectGetMaxY(frame)));
}

void layoutOfferCellParts(OfferListingCellController& cell) {
    // The picture is resized while the arguments are worked out, and its growth shifts everything
    // under it. The second call then does the same for the title. The kind caption lies above the
    // title, so the second list leaves it out. A further run at the same width and text finds no
    // growth and moves nothing.
    moveDown({cell.logoView, cell.typeLabel, cell.titleLabel, cell.detailLabel, cell.timeLabel, cell.likeButton,
              cell.shareButton, cell.wantButton, cell.conditionsButton},
             fitPicture(cell.contentView));
    moveDown({cell.detailLabel, cell.timeLabel, cell.likeButton, cell.shareButton, cell.wantButton, cell.conditionsButton},
             fitTitle(cell.titleLabel));
}

// Builds the table view of an offer list scene: the table fills the view, the list is its data source
// and delegate, and its prototype cell "Cell" holds the container (tag 100) of the row's offer view.
void loadOfferListView(OfferListController& list) {
    auto view = std::make_shared<UIView>(screenBounds());
    auto table = std::make_shared<UITableView>(view->bounds(), UITableViewStyle::Plain);
    table->setAutoresizingMask(kFlexibleSize);
    table->setSeparatorStyle(UITableViewCellSeparatorStyle::None);
    // The factory builds cells for the table as they are needed, so the list finds the container
    // by its tag and not through an outlet. An inset of 8 on each side leaves 304 points of a cell
    // 320 wide, the width the offer view is built at.
    table->registerCellFactory(std::string(OfferListCellReuseIdentifier), [](const std::string& identifier) {
        auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, identifier);
        cell->setSelectionStyle(UITableViewCellSelectionStyle::None);
        cell->setBackgroundColor(UIColor::clearColor());
        auto content = cell->contentView();
        auto container = std::make_shared<UIView>(CGRectInset(content->bounds(), 8, 0));
        container->setTag(OfferListCellContainerTag);
        container->setAutoresizingMask(kFlexibleSize);
        content->addSubview(container);
        return cell;
    });
    auto self = list.sharedAs<OfferListController>();
    table->setDataSource(self);
    table->setDelegate(self);
    view->addSubview(table);
    list.tableView = table;
    list.setView(view);
}

namespace {

constexpr std::string_view kCategoryListSceneIdentifier = "Category.List";
constexpr std::string_view kConditionsSceneIdentifier = "Conditions";

// The scenes lay their content below the bars, not under them.
template <class T>
std::shared_ptr<T> makeList(void (*loader)(T&)) {
    auto list = std::make_shared<T>();
    list->setEdgesForExtendedLayout(UIRectEdgeNone);
    // The loader is stored here and builds the view later. It captures the function pointer and
    // not the list, so the controller does not hold itself. The cast is sound because the loader
    // is attached to the same T made above.
    list->setViewLoader([loader](UIViewController& c) { loader(static_cast<T&>(c)); });
    return list;
}

// makeList takes a pointer to a function on the exact controller type, and a function taking the
// base class does not convert to that, so this one forwards the call.
void loadCategoryListView(OfferCategoryListController& list) { loadOfferListView(list); }

// The card list's header: the brand picture (tag 110) and the card name (tag 120) over each other.
void loadCardListView(OfferCardListController& list) {
    // This has to come first: it sets the view whose width is read next and the table that
    // receives the header.
    loadOfferListView(list);
    const CGFloat w = list.view()->bounds().size.width;
    auto header = std::make_shared<UIView>(CGRectMake(0, 0, w, 88));
    // At a width of 320 the picture starts at 100, and flexible margins on both sides keep it
    // centred when the header widens. The height of 88 is the 64 of the picture with 12 above and
    // below.
    auto image = std::make_shared<UIImageView>(CGRectMake((w - 120) / 2, 12, 120, 64));
    image->setTag(OfferCardListController::kBrandImageTag);
    image->setContentMode(UIViewContentMode::ScaleAspectFit);
    image->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin);
    auto name = makeLabel(CGRectMake(16, 12, w - 32, 64), 2);
    name->setTag(OfferCardListController::kCardNameTag);
    name->setTextAlignment(NSTextAlignment::Center);
    name->setTextColor(UIColor::whiteColor());
    header->addSubview(image);
    header->addSubview(name);
    list.tableView->setTableHeaderView(header);
}

// "Categories": the grid of tiles with its "Small" cells.
void loadCategoriesView(OfferCategoriesViewController& grid) {
    auto view = std::make_shared<UIView>(screenBounds());
    view->setBackgroundColor(UIColor::whiteColor());
    auto layout = std::make_shared<OfferCategoriesLayout>();
    layout->setSectionInset(UIEdgeInsetsMake(0, 0, 0, 0));
    layout->setMinimumInteritemSpacing(6);
    layout->setMinimumLineSpacing(6);
    auto collection = std::make_shared<UICollectionView>(view->bounds(), layout);
    collection->setAutoresizingMask(kFlexibleSize);
    collection->setBackgroundColor(UIColor::whiteColor());
    collection->registerCellFactory(std::string(OfferCategoryCellReuseIdentifier), [](const std::string&) {
        // The size of 100 by 100 is a base for the frames inside; the autoresizing masks adapt
        // them to the tile's real size.
        auto cell = std::make_shared<UICollectionViewCell>(CGRectMake(0, 0, 100, 100));
        auto content = cell->contentView();
        auto image = std::make_shared<UIImageView>(CGRectMake(8, 8, 48, 48));
        image->setTag(OfferCategoriesViewController::kImageTag);
        image->setContentMode(UIViewContentMode::ScaleAspectFit);
        // Room for two lines of the name, kept at the tile's foot as the tile grows.
        auto title = makeLabel(CGRectMake(8, 52, 84, 40), 2);
        // The title's top margin stretches, so in a tile 150 high the title moves from 52 to 102
        // and stays 8 points above the foot. The count does the same sideways and keeps its 8
        // points to the right edge.
        title->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
        title->setTag(OfferCategoriesViewController::kTitleTag);
        title->setTextColor(UIColor::whiteColor());
        auto count = std::make_shared<UILabel>(CGRectMake(52, 8, 40, 24));
        count->setTag(OfferCategoriesViewController::kCountTag);
        count->setTextAlignment(NSTextAlignment::Right);
        count->setTextColor(UIColor::whiteColor());
        count->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin);
        content->addSubview(image);
        content->addSubview(title);
        content->addSubview(count);
        return cell;
    });
    auto self = grid.sharedAs<OfferCategoriesViewController>();
    collection->setDataSource(self);
    collection->setDelegate(self);
    view->addSubview(collection);
    grid.collectionView = collection;
    grid.setView(view);
}

// "Card": the offer detail in a scroll view. The conditions area's own height constraint holds its size
// until an offer is shown, which then keeps the size it was laid out at.
void loadCardDetailView(OfferCardDetailController& detail) {
    auto view = std::make_shared<UIView>(screenBounds());
    view->setBackgroundColor(UIColor::whiteColor());
    const CGFloat w = view->bounds().size.width;
    auto scroll = std::make_shared<UIScrollView>(view->bounds());
    scroll->setAutoresizingMask(kFlexibleSize);
    // The 600 is a starting height that layoutCardDetailParts replaces with the end of the
    // conditions plus 16.
    auto container = std::make_shared<UIView>(CGRectMake(0, 0, w, 600));
    container->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    auto content = std::make_shared<UIImageView>(CGRectMake(0, 0, w, 200));
    content->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    content->setContentMode(UIViewContentMode::ScaleAspectFit);
    auto title = makeLabel(CGRectMake(16, 212, w - 32, 28));
    title->setText(localized("Offer conditions heading"));
    auto conditions = std::make_shared<UIView>(CGRectMake(16, 244, w - 32, 300));
    conditions->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    // With no second item and a multiplier of 0, the constant of 300 is the whole height. The
    // identifier lets this constraint be found again among the view's others.
    auto placeholder = NSLayoutConstraint::constraintWithItem(conditions, NSLayoutAttribute::Height,
                                                              NSLayoutRelation::Equal, nullptr,
                                                              NSLayoutAttribute::NotAnAttribute, 0, 300);
    placeholder->setIdentifier(std::string(ConditionsViewConstraintIdentifier));
    conditions->addConstraint(placeholder);
    auto label = makeLabel(CGRectMake(0, 0, w - 32, 20), 0);
    // The label's width comes from its tie to the conditions area and not from autoresizing. The
    // preferred width is that same w - 32, so the text wraps where the area ends.
    label->setAutoresizingMask(UIViewAutoresizingNone);
    label->setPreferredMaxLayoutWidth(w - 32);
    conditions->addSubview(label);
    container->addSubview(content);
    container->addSubview(title);
    container->addSubview(conditions);
    // The picture spans the content area; the heading and the conditions follow below it, and the
    // conditions text takes the height it needs from the top of its area.
    auto tie = [](const std::shared_ptr<UIView>& a, NSLayoutAttribute first, const std::shared_ptr<UIView>& b,
                  NSLayoutAttribute second, CGFloat constant) {
        return NSLayoutConstraint::constraintWithItem(a, first, NSLayoutRelation::Equal, b, second, 1, constant);
    };
    // The constraints repeat the frames given above, so a change to one set needs the same change
    // in the other. With the picture 200 high the heading starts at 200 + 12 = 212, and the
    // conditions start at 212 + 28 + 4 = 244. The container's height is not tied to its contents,
    // which is why layoutCardDetailParts sets it by hand.
    NSLayoutConstraint::activateConstraints({
        tie(content, NSLayoutAttribute::Width, container, NSLayoutAttribute::Width, 0),
        tie(content, NSLayoutAttribute::Left, container, NSLayoutAttribute::Left, 0),
        tie(content, NSLayoutAttribute::Top, container, NSLayoutAttribute::Top, 0),
        tie(title, NSLayoutAttribute::Top, content, NSLayoutAttribute::Bottom, 12),
        tie(title, NSLayoutAttribute::Left, container, NSLayoutAttribute::Left, 16),
        tie(title, NSLayoutAttribute::Width, container, NSLayoutAttribute::Width, -32),
        NSLayoutConstraint::constraintWithItem(title, NSLayoutAttribute::Height, NSLayoutRelation::Equal, nullptr,
                                               NSLayoutAttribute::NotAnAttribute, 0, 28),
        tie(conditions, NSLayoutAttribute::Top, title, NSLayoutAttribute::Bottom, 4),
        tie(conditions, NSLayoutAttribute::Left, container, NSLayoutAttribute::Left, 16),
        tie(label, NSLayoutAttribute::Top, conditions, NSLayoutAttribute::Top, 0),
        tie(label, NSLayoutAttribute::Left, conditions, NSLayoutAttribute::Left, 0),
        tie(label, NSLayoutAttribute::Width, conditions, NSLayoutAttribute::Width, 0),
    });
    scroll->addSubview(container);
    scroll->setContentSize(container->bounds().size);
    view->addSubview(scroll);
    detail.scrollView = scroll;
    detail.containerView = container;
    detail.contentView = content;
    detail.titleLabel = title;
    detail.conditionLabel = label;
    detail.conditionsView = conditions;
    detail.setView(view);
}

// "Card-Picker": heading, prompt and the cards with their "Item" rows.
void loadCardPickerView(OfferCardPickerController& picker) {
    auto view = std::make_shared<UIView>(screenBounds());
    view->setBackgroundColor(UIColor::whiteColor());
    const CGFloat w = view->bounds().size.width;
    auto title = makeLabel(CGRectMake(16, 16, w - 32, 40));
    title->setText(localized("Offer card choice heading"));
    auto prompt = makeLabel(CGRectMake(16, 60, w - 32, 44), 2);
    prompt->setText(localized("Offer card choice prompt"));
    // The prompt ends at 60 + 44 = 104, and the table starts 8 points below it and takes the rest:
    // in a view 480 high that is 368. Its top stays at 112 when the view is resized.
    auto table = std::make_shared<UITableView>(CGRectMake(0, 112, w, view->bounds().size.height - 112));
    table->setAutoresizingMask(kFlexibleSize);
    table->registerCellFactory(std::string(OfferCardPickerCellReuseIdentifier), [](const std::string& identifier) {
        auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, identifier);
        auto content = cell->contentView();
        auto image = std::make_shared<UIImageView>(CGRectMake(16, 6, 100, 64));
        // The parts of a row belong to cells made on demand, so tags mark them where outlets would
        // serve a single view. The picture ends at x = 116, 12 points before the two labels.
        image->setTag(OfferCardPickerController::kImageTag);
        auto name = makeLabel(CGRectMake(128, 12, 180, 24));
        name->setTag(OfferCardPickerController::kNameTag);
        auto comment = makeLabel(CGRectMake(128, 40, 180, 20));
        comment->setTag(OfferCardPickerController::kCommentTag);
        content->addSubview(image);
        content->addSubview(name);
        content->addSubview(comment);
        return cell;
    });
    auto self = picker.sharedAs<OfferCardPickerController>();
    table->setDataSource(self);
    table->setDelegate(self);
    view->addSubview(title);
    view->addSubview(prompt);
    view->addSubview(table);
    picker.titleLabel = title;
    picker.promptLabel = prompt;
    picker.tableView = table;
    picker.setView(view);
}

// "Conditions": the offer view with the conditions below it, scrolled when they run past the screen.
void loadConditionsView(OfferOnlineDetailController& screen) {
    auto view = std::make_shared<UIView>(screenBounds());
    view->setBackgroundColor(UIColor::whiteColor());
    // No content size is set here; layoutConditionsParts sets it once the height of the text is
    // known.
    auto content = std::make_shared<UIScrollView>(view->bounds());
    content->setAutoresizingMask(kFlexibleSize);
    view->addSubview(content);
    const CGFloat w = view->bounds().size.width;
    auto self = screen.sharedAs<OfferOnlineDetailController>();
    // At a width of 320 b is 100, which puts the title at 130, the buttons at 228, the caption at
    // 280 and the conditions at 306. layoutConditionsParts shifts the parts from these frames, so
    // a part put in here above or below the title must also go into its matching lists.
    const CGFloat b = bannerHeight(w);  // the picture's bottom
    screen.offerView = std::make_shared<UIView>(CGRectMake(0, 0, w, b + 170));
    screen.offerView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    screen.contentView = std::make_shared<UIImageView>(CGRectMake(0, 0, w, b));
    screen.contentView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    screen.contentView->setContentMode(UIViewContentMode::ScaleAspectFit);
    screen.logoView = std::make_shared<UIImageView>(CGRectMake(8, b - 32, 56, 56));
    screen.titleLabel = makeLabel(CGRectMake(8, b + 30, w - 16, 30), 0);
    screen.detailLabel = makeLabel(CGRectMake(8, b + 62, w - 16, 40), 3);
    screen.timeLabel = makeLabel(CGRectMake(8, b + 106, w - 16, 18));
    screen.likeButton = makeButton(CGRectMake(8, b + 128, 44, 44));
    screen.shareButton = makeButton(CGRectMake(56, b + 128, 44, 44));
    screen.shareButton->setImage(UIImage::imageNamed("ic_share"), UIControlStateNormal);
    screen.wantButton = makeButton(CGRectMake(w - 128, b + 128, 120, 44), localized("Want offer"));
    screen.wantButton->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin);
    screen.captionLabel = makeLabel(CGRectMake(8, b + 180, w - 16, 22));
    screen.captionLabel->setText(localized("Promotion conditions heading"));
    // The height of 200 is a placeholder until layoutConditionsParts measures the text.
    screen.conditionsLabel = makeLabel(CGRectMake(8, b + 206, w - 16, 200), 0);
    screen.likeButton->addTarget(self, &OfferOnlineDetailController::likeButtonTouched, UIControlEventTouchUpInside);
    screen.wantButton->addTarget(self, &OfferOnlineDetailController::wantButtonTouched, UIControlEventTouchUpInside);
    screen.shareButton->addTarget(self, &OfferOnlineDetailController::shareButtonTouched, UIControlEventTouchUpInside);
    // As in the list row, the background goes in first and the logo after the picture. The parts
    // are siblings inside the scroll view, so the bottom of the conditions label can serve
    // directly for the content height.
    for (const auto& part : std::vector<std::shared_ptr<UIView>>{
             screen.offerView, screen.contentView, screen.logoView, screen.titleLabel, screen.detailLabel,
             screen.timeLabel, screen.likeButton, screen.shareButton, screen.wantButton, screen.captionLabel,
             screen.conditionsLabel})
        content->addSubview(part);
    screen.setView(view);
}

}  // namespace

// Has to run before the storyboard is asked for one of these scenes. The factories look up other
// scenes when they are run, not while they are registered, so a scene can name one that is
// registered further down. Each factory call makes a new controller.
void registerOffersScenes() {
    const std::string board(OffersStoryboardName);
    UIStoryboard::registerScene(board, std::string(OfferCellSceneIdentifier), [](UIStoryboard&) {
        // This controller does not go through makeList: its view sits inside a table row, so the
        // setting for content under the bars is left alone.
        auto cell = std::make_shared<OfferListingCellController>();
        cell->setViewLoader(
            [](UIViewController& c) { loadOfferCellView(static_cast<OfferListingCellController&>(c)); });
        return cell;
    });

    UIStoryboard::registerScene(board, std::string(OfferCategoriesSceneIdentifier), [](UIStoryboard&) {
        auto grid = makeList<OfferCategoriesViewController>(loadCategoriesView);
        // "Listing" presents the tile's list as the first screen of a navigation controller of its own.
        UIViewController::SegueTemplate listing;
        listing.kind = UIStoryboardSegueKind::PresentModally;
        listing.destination = [](UIViewController& source) -> std::shared_ptr<UIViewController> {
            // The list is looked up in the source's own storyboard when the segue is carried out,
            // so each presentation gets a fresh list in a fresh navigation controller. A plain
            // scene identifier would present the list without that wrapping.
            auto list = source.storyboard()->instantiateViewControllerWithIdentifier(kCategoryListSceneIdentifier);
            return std::make_shared<UINavigationController>(list);
        };
        grid->registerSegue(std::string(OfferListingSegueIdentifier), listing);
        return grid;
    });
    UIStoryboard::registerScene(board, std::string(OfferCategoriesRootSceneIdentifier), [](UIStoryboard& storyboard) {
        // Going through the storyboard gives the root the complete grid scene, with its view
        // loader and its listing segue, instead of a bare controller.
        return std::make_shared<UINavigationController>(
            storyboard.instantiateViewControllerWithIdentifier(OfferCategoriesSceneIdentifier));
    });
    UIStoryboard::setInitialScene(board, std::string(OfferCategoriesRootSceneIdentifier));

    UIStoryboard::registerScene(board, std::string(kCategoryListSceneIdentifier), [](UIStoryboard&) {
        auto list = makeList<OfferCategoryListController>(loadCategoryListView);
        // Both segues are of the Show kind, which pushes the page onto the navigation controller
        // that the listing segue puts around this list.
        list->registerSegue(std::string(OfferCardSegueIdentifier), UIStoryboardSegueKind::Show,
                            std::string(OfferCardDetailSceneIdentifier));
        list->registerSegue(std::string(OfferConditionsSegueIdentifier), UIStoryboardSegueKind::Show,
                            std::string(kConditionsSceneIdentifier));
        return list;
    });
    UIStoryboard::registerScene(board, std::string(OfferCardListSceneIdentifier), [](UIStoryboard&) {
        auto list = makeList<OfferCardListController>(loadCardListView);
        // The card list gets the card segue alone; the segue to the conditions page is registered
        // on the category list.
        list->registerSegue(std::string(OfferCardSegueIdentifier), UIStoryboardSegueKind::Show,
                            std::string(OfferCardDetailSceneIdentifier));
        return list;
    });
    UIStoryboard::registerScene(board, std::string(OfferCardDetailSceneIdentifier),
                                [](UIStoryboard&) { return makeList<OfferCardDetailController>(loadCardDetailView); });
    UIStoryboard::registerScene(board, std::string(OfferCardDetailRootSceneIdentifier), [](UIStoryboard& storyboard) {
        return std::make_shared<UINavigationController>(
            storyboard.instantiateViewControllerWithIdentifier(OfferCardDetailSceneIdentifier));
    });
    UIStoryboard::registerScene(board, std::string(OfferCardPickerSceneIdentifier),
                                [](UIStoryboard&) { return makeList<OfferCardPickerController>(loadCardPickerView); });
    // The identifier is local to this file, so other code reaches this page through the conditions
    // segue registered above.
    UIStoryboard::registerScene(board, std::string(kConditionsSceneIdentifier), [](UIStoryboard&) {
        return makeList<OfferOnlineDetailController>(loadConditionsView);
    });
}
