#pragma once
// CardEditBrandsPicker: the brand or shop name of a card, typed while matching brands of the catalogue are
// suggested. Choosing a suggestion ties the name to that brand; any edit of the field afterwards makes it a
// free name again. Its only output is one call of onDidEndEditing when the user saves; the presenter closes
// it. Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uikit/UITableView.h"
#include "uikit/UIViewController.h"

class SearchQuery;
class UIBarButtonItem;
class UILabel;
class UITextField;
class ZDBrand;

class CardEditBrandsPicker : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    using DidEndEditing = std::function<void(const std::string& value, const std::shared_ptr<ZDBrand>& brand)>;

    CardEditBrandsPicker() = default;

    const std::string& value() const { return value_; }
    void setValue(std::string value) { value_ = std::move(value); }
    const DidEndEditing& onDidEndEditing() const { return onDidEndEditing_; }
    void setOnDidEndEditing(DidEndEditing handler) { onDidEndEditing_ = std::move(handler); }
    const std::shared_ptr<ZDBrand>& selectedBrand() const { return selectedBrand_; }
    const std::vector<std::shared_ptr<ZDBrand>>& suggestions() const { return suggestions_; }

    // Outlets and the save bar item, connected by the scene.
    std::shared_ptr<UITableView> tableView() const { return tableView_.lock(); }
    void setTableView(const std::shared_ptr<UITableView>& v) { tableView_ = v; }
    std::shared_ptr<UILabel> titleLabel() const { return titleLabel_.lock(); }
    void setTitleLabel(const std::shared_ptr<UILabel>& v) { titleLabel_ = v; }
    std::shared_ptr<UITextField> valueField() const { return valueField_.lock(); }
    void setValueField(const std::shared_ptr<UITextField>& v) { valueField_ = v; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    NSInteger tableViewNumberOfRowsInSection(UITableView& tableView, NSInteger section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                    const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) override;

    // The field's editing-changed action.
    void valueFieldDidChange(UITextField& field);
    // The save button: hands the value and the chosen brand (none for a free name) to the handler.
    void saveButtonTouched(const std::shared_ptr<NSObject>& sender);

    // Brands with a name the query finds (see brandNameMatchesSearch) and keywords that hold the query as
    // typed at a word start, in the given order.
    static std::vector<std::shared_ptr<ZDBrand>> filterBrands(const std::vector<std::shared_ptr<ZDBrand>>& brands,
                                                              const SearchQuery& query);

private:
    void reloadData();
    void updateSaveButton();

    std::string value_;
    DidEndEditing onDidEndEditing_;
    std::shared_ptr<ZDBrand> selectedBrand_;
    std::vector<std::shared_ptr<ZDBrand>> suggestions_;
    std::weak_ptr<UITableView> tableView_;
    std::weak_ptr<UILabel> titleLabel_;
    std::weak_ptr<UITextField> valueField_;
};
