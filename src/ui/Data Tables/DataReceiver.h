#pragma once
// DataReceiver: answers the questions of a table view from a described list of sections (DataSection,
// DataRow). It is never registered with a table itself: a host (DataTableHost) is the table's data source
// and delegate and passes the sixteen callbacks below on unchanged, so that every table screen behaves the
// same from its description alone. It keeps no table and caches nothing: every answer reads the sections
// afresh, and header and footer views are built again for each question.
//
// Each cell it hands out carries the row that produced it (dataRow), so code that holds only a cell can
// find the row and its payload again.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSObject.h"
#include "ui/Data Tables/DataRow.h"
#include "ui/Data Tables/DataSection.h"
#include "uikit/UITableView.h"

// Footer views carry their section as the associated value of this key, so a screen can tell its footers apart.
inline constexpr std::string_view kDataSectionKey = "data-section";

class DataReceiver : public NSObject {
public:
    DataReceiver() = default;

    // The description, replaced whole by the screens; assigning does not reload any table.
    const std::vector<std::shared_ptr<DataSection>>& sections() const { return sections_; }
    virtual void setSections(std::vector<std::shared_ptr<DataSection>> sections) { sections_ = std::move(sections); }

    // The table callbacks, in the platform's protocol names. Questions about a section or row that the
    // description does not hold (the table always asks within the counts it was given) answer as if the
    // row were empty, and a missing cell is a blank one, logged.
    virtual NSInteger numberOfSectionsInTableView(UITableView& tableView);
    virtual NSInteger tableViewNumberOfRowsInSection(UITableView& tableView, NSInteger section);
    // The row's display closure; the row is attached to the cell before it is returned.
    virtual std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                            const NSIndexPath& indexPath);
    virtual std::optional<std::string> tableViewTitleForHeaderInSection(UITableView& tableView, NSInteger section);
    // The attributed header text as a label view (margins 12, 16, 4, 16), else the header closure's view,
    // else none.
    virtual std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView& tableView, NSInteger section);
    virtual std::optional<std::string> tableViewTitleForFooterInSection(UITableView& tableView, NSInteger section);
    // The same for the footer, with margins 4, 16, 12, 16.
    virtual std::shared_ptr<UIView> tableViewViewForFooterInSection(UITableView& tableView, NSInteger section);
    // The height of the view that the view callback builds (anew), else the automatic dimension.
    virtual CGFloat tableViewHeightForHeaderInSection(UITableView& tableView, NSInteger section);
    virtual CGFloat tableViewHeightForFooterInSection(UITableView& tableView, NSInteger section);
    // Deselects the row with animation, then calls its selection closure.
    virtual void tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath);
    virtual CGFloat tableViewHeightForRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath);
    // 44 for every row.
    virtual CGFloat tableViewEstimatedHeightForRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath);
    // The row's editing-style closure, else none.
    virtual UITableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(UITableView& tableView,
                                                                             const NSIndexPath& indexPath);
    // True for every row: the editing style decides.
    virtual bool tableViewCanEditRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath);
    virtual void tableViewCommitEditingStyle(UITableView& tableView, UITableViewCellEditingStyle editingStyle,
                                             const NSIndexPath& indexPath);
    virtual std::optional<std::string> tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(
        UITableView& tableView, const NSIndexPath& indexPath);

    // The section at a position, and the row at an index path; null outside the description.
    std::shared_ptr<DataSection> sectionAtIndex(NSInteger section) const;
    std::shared_ptr<DataRow> rowAtIndexPath(const NSIndexPath& indexPath) const;

private:
    // A label of the styled text in a clear container as wide as the table, the label inset by the margins
    // and as high as the text needs.
    std::shared_ptr<UIView> attributedTextView(UITableView& tableView,
                                               const std::shared_ptr<NSAttributedString>& attributedText,
                                               UIEdgeInsets margins);

    std::vector<std::shared_ptr<DataSection>> sections_;
};

// The row that produced the cell (attached under "data-row"); null for a cell no receiver produced, or
// whose attachment is not a row. A reused cell answers the row it was last produced for.
std::shared_ptr<DataRow> dataRow(const UITableViewCell& cell);
