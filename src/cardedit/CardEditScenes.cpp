/*
 * Builds the card-editing screens in code. registerCardEditScenes ties scene identifiers to
 * factories; a factory makes a controller, gives it a view loader and, for the brand list and the
 * form, registers its segues. The loader runs later, when the view is needed: it lays out the
 * views, registers the table's cell factories under their identifiers and hands the outlets to the
 * controller. Cell factories mark subviews with tags, the handle by which a row can reach them.
 * Scenes of other folders are looked up only when a segue wants its destination.
 */
#include "cardedit/CardEditScenes.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Square/SquareScenes.h"
#include "barcode/BarcodeScenes.h"
#include "cardedit/BarcodeCardPromptViewController.h"
#include "cardedit/CardBrandsViewController.h"
#include "cardedit/CardEditBrandsPicker.h"
#include "cardedit/CardEditGenericViewController.h"
#include "cardedit/CardEditValueViewController.h"
#include "foundation/Log.h"
#include "graphics/UIImage.h"
#include "settings/String+Localized.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UISearchBar.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UITextField.h"
#include "uikit/UITextView.h"

namespace {

// Frames below are written for a view of 375 by 667 points; views with an autoresizing mask adapt
// from there when the real view has another size.
constexpr CGFloat kWidth = 375;
constexpr CGFloat kHeight = 667;
constexpr CGFloat kMargin = 15;

// "Item": a brand's tile and its name. A name that does not fit beside the tile (and the section index where
// the list shows one) goes on over further lines instead of being cut, and the row grows to hold it. The row's
// height comes from the name alone, and the cell lays out its tile and name from its own size: a reused cell
// keeps nothing of the row it showed before, and the tile's picture (which, read back from the image cache,
// is larger than the tile) never sizes the row.
class ItemCell : public UITableViewCell {
public:
    using UITableViewCell::UITableViewCell;
    // The least height of a row: the 44 point tile with 8 points above and below it. The picker's
    // table also takes it as its estimate.
    static constexpr CGFloat kRowHeight = 60;
    static constexpr CGSize kTileSize{68, 44};

    // Both stay null until itemCell fills them in, which is why measuring and layout test them
    // first.
    std::shared_ptr<UIImageView> tile;
    std::shared_ptr<UILabel> name;

    // Takes the larger of the fixed row height and the padded name. A name 20 high needs 36, so
    // the row stays at 60; one 70 high gives 86. The name starts to size the row once it is taller
    // than 44.
    CGSize systemLayoutSizeFittingSize(CGSize target) const override {
        // Without a target width the cell measures for the width it has now.
        const CGFloat width = target.width > 0 ? target.width : bounds().size.width;
        // Measured with the same nameWidth that layoutSubviews uses, so the lines counted here are
        // the lines shown, as long as the row is laid out at the measured width.
        const CGFloat text = name ? name->sizeThatFits(CGSizeMake(nameWidth(width), 0)).height : 0;
        return CGSizeMake(width, std::max(kRowHeight, text + 2 * kPadding));
    }
    void layoutSubviews() override {
        UITableViewCell::layoutSubviews();
        // In a row 60 high the tile starts at 8, in one 86 high at 21. An odd remainder is
        // rounded, so that the tile sits on whole points.
        const CGFloat height = contentView()->bounds().size.height;
        // The tile and the name centred on the row's middle, the name over the row's height less the padding.
        if (tile) tile->setFrame(CGRectMake(kMargin, std::round((height - kTileSize.height) / 2), kTileSize.width, kTileSize.height));
        // Takes the cell's full width, not the content view's, because nameWidth takes off the
        // section index itself. The height is held at 0 or more for rows lower than the padding.
        if (name)
            name->setFrame(CGRectMake(kNameX, kPadding, nameWidth(bounds().size.width), std::max<CGFloat>(height - 2 * kPadding, 0)));
    }

private:
    static constexpr CGFloat kPadding = 8;  // above and below the name
    // 15 + 68 + 12 = 95, the same left edge as the starting frame in itemCell.
    static constexpr CGFloat kNameX = kMargin + kTileSize.width + 12;

    // The name's width in a row of that width: the content's width less the tile and the margins.
    CGFloat nameWidth(CGFloat rowWidth) const {
        // At 375 points without a section index this is 375 - 95 - 15 = 265. A row too narrow for
        // the tile gives 0, never a negative width.
        return std::max<CGFloat>(rowWidth - sectionIndexWidth() - kNameX - kMargin, 0);
    }
};

// The tile and name frames set here are only starting values: ItemCell::layoutSubviews replaces
// them at each layout. Both the brand list and the picker use this factory.
std::shared_ptr<UITableViewCell> itemCell(const std::string& identifier) {
    auto cell = std::make_shared<ItemCell>(UITableViewCellStyle::Default, identifier);
    cell->setFrame(CGRectMake(0, 0, kWidth, ItemCell::kRowHeight));
    cell->contentView()->setFrame(cell->bounds());
    cell->tile = std::make_shared<UIImageView>(CGRectMake(kMargin, 8, ItemCell::kTileSize.width, ItemCell::kTileSize.height));
    cell->tile->setTag(101);
    cell->name = std::make_shared<UILabel>(CGRectMake(kMargin + 80, 8, kWidth - 2 * kMargin - 80, 44));
    // Zero means no limit on lines. With a limit of one, sizeThatFits would report a single line
    // and the row would never grow.
    cell->name->setNumberOfLines(0);
    cell->name->setTag(102);
    cell->contentView()->addSubview(cell->tile);
    cell->contentView()->addSubview(cell->name);
    return cell;
}

// "Input": a small caption above a one-line value field.
std::shared_ptr<UITableViewCell> inputCell(const std::string& identifier) {
    // The caption takes the points from 2 to 15 and the field those from 15 to 41, which fills the
    // 44 point row without overlap.
    auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, identifier);
    cell->setFrame(CGRectMake(0, 0, kWidth, 44));
    auto caption = std::make_shared<UILabel>(CGRectMake(kMargin, 2, kWidth - 2 * kMargin - 20, 13));
    caption->setTag(110);
    auto field = std::make_shared<UITextField>(CGRectMake(kMargin, 15, kWidth - 2 * kMargin - 20, 26));
    field->setTag(120);
    cell->contentView()->addSubview(caption);
    cell->contentView()->addSubview(field);
    return cell;
}

// "Photo": a thumbnail with its caption; sized by the thumbnail.
class PhotoCell : public UITableViewCell {
public:
    using UITableViewCell::UITableViewCell;
    // The thumbnail's 63 points plus 8 above and below make 79, the height photoCell starts with.
    // The caption is not measured, so a long one does not make the row taller.
    CGSize systemLayoutSizeFittingSize(CGSize target) const override { return CGSizeMake(target.width, 63 + 16); }
};

// Here tag 110 is the thumbnail and 120 the caption, while in the "Input" and "Text" cells 110 is
// the caption and 120 the value. Code that looks up a tag must know which kind of cell it holds.
std::shared_ptr<UITableViewCell> photoCell(const std::string& identifier) {
    auto cell = std::make_shared<PhotoCell>(UITableViewCellStyle::Default, identifier);
    cell->setFrame(CGRectMake(0, 0, kWidth, 79));
    auto thumbnail = std::make_shared<UIImageView>(CGRectMake(kMargin, 8, 100, 63));
    thumbnail->setTag(110);
    auto caption = std::make_shared<UILabel>(CGRectMake(kMargin + 112, 8, kWidth - 2 * kMargin - 112, 16));
    caption->setTag(120);
    cell->contentView()->addSubview(thumbnail);
    cell->contentView()->addSubview(caption);
    return cell;
}

// A row that opens another screen. The title ends 20 points before the right margin to leave room
// for the disclosure arrow.
std::shared_ptr<UITableViewCell> segueCell(const std::string& identifier) {
    auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, identifier);
    cell->setFrame(CGRectMake(0, 0, kWidth, 44));
    cell->setAccessoryType(UITableViewCellAccessoryType::DisclosureIndicator);
    auto title = std::make_shared<UILabel>(CGRectMake(kMargin, 0, kWidth - 2 * kMargin - 20, 44));
    title->setTag(110);
    cell->contentView()->addSubview(title);
    return cell;
}

// "Text": a caption above a text view that does not scroll and is as tall as its text.
class TextCell : public UITableViewCell {
public:
    using UITableViewCell::UITableViewCell;
    // The same view that carries tag 120, kept with its type so that measuring and layout can
    // reach it directly. textCell sets it; until then the cell counts as holding one empty line.
    std::shared_ptr<UITextView> textView;

    // Adds up 17 points for the caption, the text and 8 points below. Text 50 high gives 75; empty
    // text is held at 20 and gives 45, the height textCell starts with.
    CGSize systemLayoutSizeFittingSize(CGSize target) const override {
        CGFloat width = std::max<CGFloat>(target.width, kWidth) - 2 * kMargin;
        // The height of 10000 is only a bound large enough not to limit ordinary text; the answer
        // is the height the text needs at this width.
        CGFloat text = textView ? textView->sizeThatFits(CGSizeMake(width, 10000)).height : 20;
        return CGSizeMake(target.width, 17 + std::max<CGFloat>(text, 20) + 8);
    }
    // Measures the text again at the row's actual width, since the frame from textCell is right
    // only for 375 points and one line. The superclass goes first, and the text view is placed
    // after it.
    void layoutSubviews() override {
        UITableViewCell::layoutSubviews();
        if (!textView) return;
        CGFloat width = bounds().size.width - 2 * kMargin;
        CGFloat height = textView->sizeThatFits(CGSizeMake(width, 10000)).height;
        textView->setFrame(CGRectMake(kMargin, 17, width, std::max<CGFloat>(height, 20)));
    }
};

std::shared_ptr<UITableViewCell> textCell(const std::string& identifier) {
    auto cell = std::make_shared<TextCell>(UITableViewCellStyle::Default, identifier);
    cell->setFrame(CGRectMake(0, 0, kWidth, 45));
    auto caption = std::make_shared<UILabel>(CGRectMake(kMargin, 2, kWidth - 2 * kMargin, 13));
    caption->setTag(110);
    auto textView = std::make_shared<UITextView>(CGRectMake(kMargin, 17, kWidth - 2 * kMargin, 20));
    textView->setTag(120);
    // A text view that cannot scroll shows its text only as far as its frame reaches, so the row
    // has to grow with the text. TextCell does that measuring.
    textView->setScrollEnabled(false);
    cell->textView = textView;
    cell->contentView()->addSubview(caption);
    cell->contentView()->addSubview(textView);
    return cell;
}

std::shared_ptr<UIView> screenView() { return std::make_shared<UIView>(CGRectMake(0, 0, kWidth, kHeight)); }

// The table reaches from top to the view's lower edge and keeps both distances when the view is
// resized: with top at 64 it is 603 high, and 703 in a view 100 points taller. It is already added
// to the view when returned.
std::shared_ptr<UITableView> fillingTable(const std::shared_ptr<UIView>& view, CGFloat top,
                                          UITableViewStyle style = UITableViewStyle::Plain) {
    auto table = std::make_shared<UITableView>(CGRectMake(0, top, kWidth, kHeight - top), style);
    table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    view->addSubview(table);
    return table;
}

// neighbourScene searches this one storyboard. Were the scan scenes registered under another name,
// their segues would fail only when used; this stops the build instead. The string_view makes it a
// comparison of characters, not of pointers.
static_assert(std::string_view(kBarcodeStoryboardName) == EditingStoryboardName,
              "the scan and photo flows are scenes of the form's storyboard");

// A scene of another folder, from this storyboard; null (logged) while that folder has not registered it.
std::shared_ptr<UIViewController> neighbourScene(std::string_view identifier) {
    auto storyboard = UIStoryboard::storyboardWithName(EditingStoryboardName);
    // The identifier is checked before the scene is asked for, so a missing one ends in a log
    // entry and a null result, which the caller has to expect.
    auto identifiers = storyboard->sceneIdentifiers();
    if (std::find(identifiers.begin(), identifiers.end(), identifier) == identifiers.end()) {
        ZDLogError("The scene '{}' of the storyboard '{}' is not registered", identifier, EditingStoryboardName);
        return nullptr;
    }
    return storyboard->instantiateViewControllerWithIdentifier(identifier);
}

// Makes a segue whose destination is a function instead of an identifier. The other folder may
// therefore register its scene after this controller was made, provided it does so before the
// segue runs.
UIViewController::SegueTemplate neighbourSegue(UIStoryboardSegueKind kind, std::string_view identifier) {
    UIViewController::SegueTemplate segue;
    segue.kind = kind;
    // The closure outlives this call, so it keeps its own copy of the text instead of a view of
    // the caller's.
    std::string scene(identifier);
    segue.destination = [scene](UIViewController&) { return neighbourScene(scene); };
    return segue;
}

std::shared_ptr<UIViewController> makeBrandsScene() {
    auto screen = std::make_shared<CardBrandsViewController>();
    screen->setEdgesForExtendedLayout(UIRectEdgeNone);  // laid out below the navigation bar
    // The loader receives the controller as an argument. Capturing screen instead would make the
    // controller own a function that owns the controller, and it would never be released. The cast
    // inside holds because the loader is set on this very object.
    screen->setViewLoader([](UIViewController& controller) {
        auto& brands = static_cast<CardBrandsViewController&>(controller);
        auto view = screenView();
        auto searchBar = std::make_shared<UISearchBar>(CGRectMake(0, 0, kWidth, 44));
        searchBar->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        view->addSubview(searchBar);
        // Starts where the 44 point search bar ends.
        auto table = fillingTable(view, 44);
        table->registerCellFactory("Item", itemCell);
        brands.setView(view);
        brands.setTableView(table);
        brands.setSearchBar(searchBar);
    });
    // "Edit" leads to a scene registered below, so its identifier is enough. The next segue leads
    // to another folder's scene and goes through neighbourSegue.
    screen->registerSegue("Edit", UIStoryboardSegueKind::Show, std::string(CardEditSceneIdentifier));
    screen->registerSegue("Kelvo", neighbourSegue(UIStoryboardSegueKind::Show, CardKelvoBrandsSceneIdentifier));
    return screen;
}

std::shared_ptr<UIViewController> makeEditScene() {
    auto screen = std::make_shared<CardEditGenericViewController>();
    screen->setEdgesForExtendedLayout(UIRectEdgeNone);  // laid out below the navigation bar
    screen->setViewLoader([](UIViewController& controller) {
        auto& form = static_cast<CardEditGenericViewController&>(controller);
        auto view = screenView();
        auto table = fillingTable(view, 0, UITableViewStyle::Grouped);
        // A quarter of the width: 93.75 points at 375. The logo keeps 8 points above and below and
        // is 77.75 high.
        auto header = std::make_shared<UIView>(CGRectMake(0, 0, kWidth, kWidth * 0.25));
        auto logo = std::make_shared<UIImageView>(CGRectMake(kWidth / 2 - 60, 8, 120, kWidth * 0.25 - 16));
        logo->setTag(110);
        logo->setContentMode(UIViewContentMode::ScaleAspectFit);
        // With both side margins flexible the logo keeps its 120 points and stays centred when the
        // header becomes wider.
        logo->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin);
        header->addSubview(logo);
        // Keeps whatever reaches beyond the header from being drawn over the first rows.
        header->setClipsToBounds(true);
        table->setTableHeaderView(header);
        // The identifiers are what the form's rows name to get a cell, so renaming one here means
        // changing those rows too.
        table->registerCellFactory("Input", inputCell);
        table->registerCellFactory("Photo", photoCell);
        table->registerCellFactory("Segue", segueCell);
        table->registerCellFactory("Text", textCell);
        form.setView(view);
        form.setTableView(table);
    });
    screen->registerSegue("Brand", UIStoryboardSegueKind::Show, std::string(CardBrandPickerSceneIdentifier));
    screen->registerSegue("Barcode.Manual", UIStoryboardSegueKind::Show, std::string(CardValueSceneIdentifier));
    screen->registerSegue("Barcode.Scan", UIStoryboardSegueKind::PresentModally, kBarcodeScanSceneIdentifier);
    // The stripe screen comes inside its navigation controller.
    screen->registerSegue("Magnet", UIStoryboardSegueKind::PresentModally,
                          std::string(MagnetNavigationSceneIdentifier));
    // Both photo segues open the same camera scene; only the segue's identifier tells which side
    // of the card was asked for.
    screen->registerSegue("Photo.Face", UIStoryboardSegueKind::PresentModally, kCardCameraSceneIdentifier);
    screen->registerSegue("Photo.Back", UIStoryboardSegueKind::PresentModally, kCardCameraSceneIdentifier);
    return screen;
}

std::shared_ptr<UIViewController> makePickerScene() {
    auto screen = std::make_shared<CardEditBrandsPicker>();
    screen->setEdgesForExtendedLayout(UIRectEdgeNone);  // laid out below the navigation bar
    screen->setViewLoader([](UIViewController& controller) {
        auto& picker = static_cast<CardEditBrandsPicker&>(controller);
        auto view = screenView();
        view->setBackgroundColor(UIColor::whiteColor());
        auto caption = std::make_shared<UILabel>(CGRectMake(kMargin, 8, kWidth - 2 * kMargin, 16));
        auto field = std::make_shared<UITextField>(CGRectMake(kMargin, 26, kWidth - 2 * kMargin, 30));
        view->addSubview(caption);
        view->addSubview(field);
        // The field ends at 56, which leaves 8 points before the list.
        auto table = fillingTable(view, 64);
        table->registerCellFactory("Item", itemCell);
        // Each row as tall as its "Item" cell: the tile's full height, more for a long name.
        table->setRowHeight(UITableViewAutomaticDimension);
        // The estimate is also the smallest height an "Item" row can have, so measuring a row can
        // only lengthen the list.
        table->setEstimatedRowHeight(ItemCell::kRowHeight);
        picker.setView(view);
        picker.setTitleLabel(caption);
        picker.setValueField(field);
        picker.setTableView(table);
        auto save = std::make_shared<UIBarButtonItem>(std::optional<std::string>(localized("Save")),
                                                      UIBarButtonItemStyle::Done);
        // The picker owns its navigation item, which owns the button and its handler. A strong
        // pointer here would close that ring and keep the picker alive for good.
        std::weak_ptr<CardEditBrandsPicker> weak = picker.sharedAs<CardEditBrandsPicker>();
        save->setHandler([weak](UIBarButtonItem& item) {
            if (auto screen = weak.lock()) screen->saveButtonTouched(item.shared_from_this());
        });
        picker.navigationItem()->setRightBarButtonItem(save);
    });
    return screen;
}

// The loader must set both outlets, because the controller's viewDidLoad fills in the caption and
// the value through them and passes over one that is null.
std::shared_ptr<UIViewController> makeValueScene() {
    auto screen = std::make_shared<CardEditValueViewController>();
    screen->setEdgesForExtendedLayout(UIRectEdgeNone);  // laid out below the navigation bar
    screen->setViewLoader([](UIViewController& controller) {
        auto& editor = static_cast<CardEditValueViewController&>(controller);
        auto view = screenView();
        view->setBackgroundColor(UIColor::whiteColor());
        auto caption = std::make_shared<UILabel>(CGRectMake(kMargin, 16, kWidth - 2 * kMargin, 16));
        caption->setNumberOfLines(0);
        auto field = std::make_shared<UITextField>(CGRectMake(kMargin, 36, kWidth - 2 * kMargin, 32));
        // Outlined, so that the empty field can be seen before anything is typed.
        field->setBorderStyle(UITextBorderStyle::RoundedRect);
        view->addSubview(caption);
        view->addSubview(field);
        editor.setView(view);
        editor.setTitleLabel(caption);
        editor.setValueField(field);
    });
    return screen;
}

std::shared_ptr<UIViewController> makePromptScene() {
    auto screen = std::make_shared<BarcodeCardPromptViewController>();
    screen->setEdgesForExtendedLayout(UIRectEdgeNone);  // laid out below the navigation bar
    screen->setViewLoader([](UIViewController& controller) {
        auto& prompt = static_cast<BarcodeCardPromptViewController&>(controller);
        auto view = screenView();
        view->setBackgroundColor(UIColor::whiteColor());
        auto hint = std::make_shared<UILabel>(CGRectMake(kMargin * 2, 60, kWidth - 4 * kMargin, 80));
        hint->setNumberOfLines(0);
        hint->setTextAlignment(NSTextAlignment::Center);
        auto image = std::make_shared<UIImageView>(CGRectMake(kWidth / 2 - 120, 160, 240, 150));
        image->setImage(UIImage::imageNamed("card-placeholder"));
        image->setContentMode(UIViewContentMode::ScaleAspectFit);
        auto add = std::make_shared<UIButton>(CGRectMake(kMargin * 2, 360, kWidth - 4 * kMargin, 44));
        auto list = std::make_shared<UIButton>(CGRectMake(kMargin * 2, 416, kWidth - 4 * kMargin, 44));
        // The list names the common base type, since a label, an image view and two buttons have
        // no other type to share in one loop.
        for (const auto& v : std::vector<std::shared_ptr<UIView>>{hint, image, add, list}) view->addSubview(v);
        prompt.setView(view);
        // The outlets are told apart by position. The two buttons have the same type, so swapping
        // them would still compile and exchange their actions.
        prompt.setOutlets(hint, image, add, list);
    });
    return screen;
}

}  // namespace

// Must run before one of these identifiers is opened, directly or by a segue. The storyboard gets
// a factory, not a controller, so each time a scene is instantiated a fresh screen is built.
void registerCardEditScenes() {
    UIStoryboard::registerScene(std::string(EditingStoryboardName), std::string(CardBrandsSceneIdentifier),
                                [](UIStoryboard&) { return makeBrandsScene(); });
    UIStoryboard::registerScene(std::string(EditingStoryboardName), std::string(CardEditSceneIdentifier),
                                [](UIStoryboard&) { return makeEditScene(); });
    UIStoryboard::registerScene(std::string(EditingStoryboardName), std::string(CardBrandPickerSceneIdentifier),
                                [](UIStoryboard&) { return makePickerScene(); });
    UIStoryboard::registerScene(std::string(EditingStoryboardName), std::string(CardValueSceneIdentifier),
                                [](UIStoryboard&) { return makeValueScene(); });
    UIStoryboard::registerScene(std::string(EditingStoryboardName), std::string(BarcodeCardPromptSceneIdentifier),
                                [](UIStoryboard&) { return makePromptScene(); });
}
