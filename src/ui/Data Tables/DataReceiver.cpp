/*
 * Answers table callbacks by looking up the section or row in the description and handing the
 * question to its stored values or closures. The two lookup methods do the range checks for the
 * callbacks, which turn a null result into a neutral answer such as no rows, no view or the
 * automatic height. Header and footer heights come from building the view and reading its frame,
 * so the view callbacks decide both looks and size. Cells and footer views leave here tagged with
 * the row or section they came from.
 */
#include "ui/Data Tables/DataReceiver.h"

#include <limits>

#include "foundation/Log.h"
#include "graphics/UIFont.h"
#include "uikit/UILabel.h"
#include "util/LanguageExtensions.h"

namespace {

constexpr std::string_view kDataRowKey = "data-row";
// The order is top, left, bottom, right. The 4-point side faces the rows and the 12-point side
// faces away from them, which is why the footer mirrors the header.
constexpr UIEdgeInsets kHeaderMargins{12, 16, 4, 16};
constexpr UIEdgeInsets kFooterMargins{4, 16, 12, 16};
constexpr CGFloat kEstimatedRowHeight = 44;

}  // namespace

std::shared_ptr<DataSection> DataReceiver::sectionAtIndex(NSInteger section) const {
    // With three sections, 0 to 2 are found, while -1 and 3 give null. The sign is tested before
    // the cast to an unsigned type.
    if (section < 0 || static_cast<std::size_t>(section) >= sections_.size()) return nullptr;
    return sections_[static_cast<std::size_t>(section)];
}

std::shared_ptr<DataRow> DataReceiver::rowAtIndexPath(const NSIndexPath& indexPath) const {
    auto section = sectionAtIndex(indexPath.section);
    // The null test comes first, so the rows are read only from a section that exists.
    if (!section || indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= section->rows().size())
        return nullptr;
    return section->rows()[static_cast<std::size_t>(indexPath.row)];
}

NSInteger DataReceiver::numberOfSectionsInTableView(UITableView&) { return static_cast<NSInteger>(sections_.size()); }

NSInteger DataReceiver::tableViewNumberOfRowsInSection(UITableView&, NSInteger section) {
    auto s = sectionAtIndex(section);
    return s ? static_cast<NSInteger>(s->rows().size()) : 0;
}

std::shared_ptr<UITableViewCell> DataReceiver::tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                              const NSIndexPath& indexPath) {
    auto row = rowAtIndexPath(indexPath);
    std::shared_ptr<UITableViewCell> cell;
    // The cell stays null when the row is unknown, has no display closure, or its closure returns
    // nothing; all three end in the blank cell below.
    if (row && row->displayHandler()) cell = row->displayHandler()(tableView, indexPath);
    if (!cell) {
        // The table cannot do without a cell; a blank one shows that the description is wrong.
        ZDLogError("no cell for row {} of the table description", indexPath.description());
        cell = std::make_shared<UITableViewCell>();
    }
    // Done on every answer, because a display closure may return a reused cell that still carries
    // the row of its earlier use.
    setAssociatedObject(*cell, row ? Value(row) : Value(), kDataRowKey);
    return cell;
}

std::optional<std::string> DataReceiver::tableViewTitleForHeaderInSection(UITableView&, NSInteger section) {
    auto s = sectionAtIndex(section);
    return s ? s->headerText() : std::nullopt;
}

std::optional<std::string> DataReceiver::tableViewTitleForFooterInSection(UITableView&, NSInteger section) {
    auto s = sectionAtIndex(section);
    return s ? s->footerText() : std::nullopt;
}

std::shared_ptr<UIView> DataReceiver::tableViewViewForHeaderInSection(UITableView& tableView, NSInteger section) {
    auto s = sectionAtIndex(section);
    if (!s) return nullptr;
    // Styled text wins over the closure, which is then not called. When neither gives a view,
    // UIKit can still show the plain title from the title callback.
    if (s->attributedHeaderText()) return attributedTextView(tableView, s->attributedHeaderText(), kHeaderMargins);
    if (s->headerViewHandler()) return s->headerViewHandler()(tableView, section);
    return nullptr;
}

std::shared_ptr<UIView> DataReceiver::tableViewViewForFooterInSection(UITableView& tableView, NSInteger section) {
    auto s = sectionAtIndex(section);
    if (!s) return nullptr;
    std::shared_ptr<UIView> view;
    if (s->attributedFooterText()) {
        view = attributedTextView(tableView, s->attributedFooterText(), kFooterMargins);
    } else if (s->footerViewHandler()) {
        view = s->footerViewHandler()(tableView, section);
    }
    // Tags footers from styled text and from the closure alike; header views get no such tag.
    if (view) setAssociatedObject(*view, Value(s), kDataSectionKey);
    return view;
}

CGFloat DataReceiver::tableViewHeightForHeaderInSection(UITableView& tableView, NSInteger section) {
    // Builds a complete view only to read its height, so a header closure runs for this question
    // as well as for the view itself. It must return a view whose frame already has its final
    // height, and should not count on being called once. The footer works the same way.
    auto view = tableViewViewForHeaderInSection(tableView, section);
    return view ? view->frame().size.height : UITableViewAutomaticDimension;
}

CGFloat DataReceiver::tableViewHeightForFooterInSection(UITableView& tableView, NSInteger section) {
    auto view = tableViewViewForFooterInSection(tableView, section);
    return view ? view->frame().size.height : UITableViewAutomaticDimension;
}

void DataReceiver::tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) {
    // Deselecting comes before the closure, so it is already under way if the closure changes the
    // table or leaves the screen.
    tableView.deselectRowAtIndexPath(indexPath, true);
    auto row = rowAtIndexPath(indexPath);
    // The local shared pointer keeps the row alive even if its closure replaces the sections while
    // it runs.
    if (row && row->selectionHandler()) row->selectionHandler()(tableView, indexPath);
}

CGFloat DataReceiver::tableViewHeightForRowAtIndexPath(UITableView&, const NSIndexPath& indexPath) {
    auto row = rowAtIndexPath(indexPath);
    // An unknown row gets the automatic height; a known one answers with whatever height its
    // description holds.
    return row ? row->height() : UITableViewAutomaticDimension;
}

CGFloat DataReceiver::tableViewEstimatedHeightForRowAtIndexPath(UITableView&, const NSIndexPath&) {
    return kEstimatedRowHeight;
}

UITableViewCellEditingStyle DataReceiver::tableViewEditingStyleForRowAtIndexPath(UITableView& tableView,
                                                                               const NSIndexPath& indexPath) {
    auto row = rowAtIndexPath(indexPath);
    if (row && row->editingStyleHandler()) return row->editingStyleHandler()(tableView, indexPath);
    return UITableViewCellEditingStyle::None;
}

bool DataReceiver::tableViewCanEditRowAtIndexPath(UITableView&, const NSIndexPath&) { return true; }

void DataReceiver::tableViewCommitEditingStyle(UITableView& tableView, UITableViewCellEditingStyle editingStyle,
                                               const NSIndexPath& indexPath) {
    auto row = rowAtIndexPath(indexPath);
    // A closure that deletes its own row from the description is covered by the local shared
    // pointer, as in selection. Without a closure the edit changes nothing here.
    if (row && row->editingHandler()) row->editingHandler()(tableView, indexPath, editingStyle);
}

std::optional<std::string> DataReceiver::tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(
    UITableView&, const NSIndexPath& indexPath) {
    auto row = rowAtIndexPath(indexPath);
    return row ? row->titleForDeleteConfirmationButton() : std::nullopt;
}

std::shared_ptr<UIView> DataReceiver::attributedTextView(UITableView& tableView,
                                                         const std::shared_ptr<NSAttributedString>& attributedText,
                                                         UIEdgeInsets margins) {
    CGFloat width = tableView.bounds().size.width;
    auto label = std::make_shared<UILabel>();
    label->setBackgroundColor(UIColor::clearColor());
    label->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    label->setTextColor(UIColor::grayColor());
    label->setFont(UIFont::systemFontOfSize(12));
    // Set after the font and colour, because in UIKit setting those later would restyle the whole
    // string and override its own attributes.
    label->setAttributedText(attributedText);
    // Zero means no line limit. It has to be set before measuring, or the height would be that of
    // a single line.
    label->setNumberOfLines(0);

    // In a table 320 wide the label gets 320 - 16 - 16 = 288 points. Text that needs 30 points
    // there makes a header 30 + 12 + 4 = 46 high.
    CGFloat labelWidth = width - margins.left - margins.right;
    CGFloat textHeight =
        label->sizeThatFits(CGSizeMake(labelWidth, std::numeric_limits<CGFloat>::max())).height;
    CGFloat totalHeight = textHeight + margins.top + margins.bottom;
    label->setFrame(CGRectMake(margins.left, margins.top, labelWidth, textHeight));

    // This frame's height is what the height callbacks report, so it must include the margins.
    auto container = std::make_shared<UIView>(CGRectMake(0, 0, width, totalHeight));
    container->setBackgroundColor(UIColor::clearColor());
    container->addSubview(label);
    // Container and label follow a later change of the table's width, but the text is not measured
    // again until the view is rebuilt.
    container->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    return container;
}

std::shared_ptr<DataRow> dataRow(const UITableViewCell& cell) {
    // Reads the key that the cell callback writes, so both must keep storing and expecting a
    // DataRow.
    return associatedObject(cell, kDataRowKey).objectAs<DataRow>();
}
