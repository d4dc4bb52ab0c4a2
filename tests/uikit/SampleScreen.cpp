/*
 * Builds a fixed card screen and acts as its table's data source and delegate. make fills the
 * cards first, then lays out the views and registers a factory that builds empty cells whose
 * subviews carry tags. When the table asks for a row, the cell is dequeued, its subviews are found
 * by those tags and filled from the card at that row. Along the way cellsMade counts the cells
 * built and cellRequests lists the rows asked for, so a caller can tell reuse from construction.
 */
#include "SampleScreen.h"

#include "graphics/CGContext.h"
#include "graphics/CGPath.h"
#include "graphics/UIGraphics.h"
#include "uikit/CALayer.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"

namespace {
// Taken in turn by row; with 20 names, row 20 starts again at the first.
const char* const kNames[] = {"Азбука вкуса", "Перекрёсток", "Лента", "О'Кей", "Ашан",    "Магнит",  "Пятёрочка",
                              "Спортмастер", "Л'Этуаль",    "Рив Гош", "М.Видео", "Эльдорадо", "ИКЕА",  "Декатлон",
                              "Детский мир", "Буквоед",     "Читай-город", "Starbucks", "Шоколадница", "Zara"};
}  // namespace

// Draws 64 × 40 points at scale 2, so 128 × 80 pixels. The context isn't opaque, which leaves the
// area outside the rounded corners transparent. The same index gives the same picture.
std::shared_ptr<UIImage> SampleCardList::makeCover(std::size_t index) {
    const CGSize size{64, 40};
    UIGraphicsBeginImageContextWithOptions(size, false, 2);
    auto ctx = UIGraphicsGetCurrentContext();
    // Steps of 37 keep neighbouring covers apart in colour: indexes 0, 1, 2, 3 give hues 0, 0.37,
    // 0.74, 0.11. As 37 and 100 share no factor, a hue returns only after 100 covers.
    CGFloat hue = static_cast<CGFloat>((index * 37) % 100) / 100.0f;
    CGPath card;
    card.addRoundedRect(CGRectMake(0, 0, size.width, size.height), 4, 4);
    ctx->beginPath();
    ctx->addPath(card);
    ctx->setFillColor(UIColor::colorWithHue(hue, 0.7f, 0.85f, 1)->CGColor());
    ctx->fillPath();
    ctx->setFillColor(UIColor::colorWithWhite(1, 0.85f)->CGColor());
    ctx->fillRect(CGRectMake(0, 10, size.width, 6));
    ctx->fillEllipseInRect(CGRectMake(44, 22, 14, 14));
    // The image has to be taken before the context ends.
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

std::shared_ptr<SampleCardList> SampleCardList::make(std::size_t count) {
    auto s = std::make_shared<SampleCardList>();
    // Card numbers go up by 7 from 1000: row 3 gets 1021.
    for (std::size_t i = 0; i < count; ++i)
        s->cards.push_back({kNames[i % std::size(kNames)], "Карта № " + std::to_string(1000 + i * 7), makeCover(i)});

    s->root = std::make_shared<UIView>(CGRectMake(0, 0, 375, 667));
    s->root->setBackgroundColor(UIColor::whiteColor());

    s->searchBar = std::make_shared<UISearchBar>(CGRectMake(0, 20, 375, 44));
    s->searchBar->setSearchBarStyle(UISearchBarStyle::Minimal);
    s->searchBar->setPlaceholder("Поиск карты");
    s->searchBar->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    s->root->addSubview(s->searchBar);

    // Starts where the search bar ends (20 + 44) and leaves 60 points below for the button, so it
    // is 543 high.
    s->tableView = std::make_shared<UITableView>(CGRectMake(0, 64, 375, 667 - 64 - 60));
    s->tableView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // The list owns the table and the table keeps the factory; a strong capture would close a
    // cycle and neither would be freed.
    std::weak_ptr<SampleCardList> weak = s;
    s->tableView->registerCellFactory("Cell", [weak](const std::string& id) {
        auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, id);
        // Sized before the subviews go in, so the labels' flexible widths stretch from a 375-point
        // layout.
        cell->setFrame(CGRectMake(0, 0, 375, 88));
        auto content = cell->contentView();
        auto frame = std::make_shared<UIView>(CGRectMake(12, 10, 92, 68));
        frame->setTag(kTagFrame);
        frame->layer()->setBorderWidth(1);
        frame->layer()->setCornerRadius(6);
        frame->layer()->setBorderColor(UIColor::colorWithWhite(0.8f, 1)->CGColor());
        content->addSubview(frame);
        // Sits 4 points inside the border view on each side. A 64 × 40 cover fitted into 84 × 60
        // is scaled by 1.3125 to 84 × 52.5.
        auto cover = std::make_shared<UIImageView>(CGRectMake(16, 14, 84, 60));
        cover->setTag(kTagCover);
        cover->setContentMode(UIViewContentMode::ScaleAspectFit);
        content->addSubview(cover);
        auto name = std::make_shared<UILabel>(CGRectMake(116, 18, 240, 24));
        name->setTag(kTagName);
        name->setFont(UIFont::fontWithName("HelveticaNeue-Light", 18));
        name->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        content->addSubview(name);
        auto comment = std::make_shared<UILabel>(CGRectMake(116, 46, 240, 18));
        comment->setTag(kTagComment);
        comment->setFont(UIFont::fontWithName("HelveticaNeue-Light", 12));
        comment->setTextColor(UIColor::grayColor());
        comment->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        content->addSubview(comment);
        if (auto self = weak.lock()) ++self->cellsMade;
        return cell;
    });
    // Set after the cards and the factory are in place, so the table can be answered as soon as it
    // asks.
    s->tableView->setDataSource(s);
    s->tableView->setDelegate(s);
    s->root->addSubview(s->tableView);

    s->addButton = UIButton::buttonWithType(UIButtonType::Custom);
    // Spans y 615 to 659, 8 points above the bottom; the flexible top margin keeps that gap when
    // root's height changes.
    s->addButton->setFrame(CGRectMake(16, 667 - 52, 343, 44));
    s->addButton->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
    s->addButton->setTitle("Добавить карту", UIControlStateNormal);
    s->addButton->setBackgroundColor(UIColor::colorWithRed(1, 0.6f, 0, 1));
    s->addButton->layer()->setCornerRadius(4);
    s->root->addSubview(s->addButton);
    return s;
}

NSInteger SampleCardList::tableViewNumberOfRowsInSection(UITableView&, NSInteger) { return NSInteger(cards.size()); }

// Sets all three contents each time, because a reused cell still shows its former row. The casts
// are unchecked: the tags and view types must match what the factory in make builds.
std::shared_ptr<UITableViewCell> SampleCardList::tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                               const NSIndexPath& p) {
    // Recorded for each call, so a row asked for twice is listed twice.
    cellRequests.push_back(p);
    auto cell = tableView.dequeueReusableCellWithIdentifier("Cell", p);
    const Card& card = cards.at(static_cast<std::size_t>(p.row));
    std::static_pointer_cast<UIImageView>(cell->viewWithTag(kTagCover))->setImage(card.cover);
    std::static_pointer_cast<UILabel>(cell->viewWithTag(kTagName))->setText(card.name);
    std::static_pointer_cast<UILabel>(cell->viewWithTag(kTagComment))->setText(card.comment);
    return cell;
}
