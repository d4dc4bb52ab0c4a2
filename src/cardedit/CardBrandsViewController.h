#pragma once
// CardBrandsViewController: the first step of adding a card. It lists the brands of the local store that
// the search text matches at a word start and that the user's regions allow: a row for a card whose brand
// is not listed, the top brands (the partner bank's bundle entries while a partner card is still free, then
// the supported brands), then the rest under their initials. A brand row opens the card form with that
// brand ("Edit"), the first row opens it without one, a bundle entry opens the partner-bank card choice
// ("Kelvo"). Every appearance starts with a cleared search and a fresh list. Main thread only.
#include <memory>
#include <string>
#include <vector>

#include "coredata/NSFetchRequest.h"
#include "ui/Data Tables/DataViewController.h"
#include "uikit/UISearchBar.h"

class DataRow;
class NSManagedObjectContext;
class SearchQuery;
class ZDBrand;

class CardBrandsViewController : public DataViewController, public UISearchBarDelegate {
public:
    CardBrandsViewController() = default;

    const std::string& query() const { return query_; }
    void setQuery(std::string query) { query_ = std::move(query); }
    // Outlet, connected by the scene; the screen becomes its delegate.
    std::shared_ptr<UISearchBar> searchBar() const { return searchBar_.lock(); }
    void setSearchBar(const std::shared_ptr<UISearchBar>& searchBar) { searchBar_ = searchBar; }

    // Cancels the add-card flow.
    void cancelButtonTouch(const std::shared_ptr<NSObject>& sender);
    // Opens the region picker (see the report of the region filter in reloadData).
    void regionButtonTouch(const std::shared_ptr<NSObject>& sender);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

    virtual std::shared_ptr<DataRow> brandRow(const std::shared_ptr<ZDBrand>& brand);
    virtual std::shared_ptr<DataRow> customCardRow();
    // Runs the request and keeps the brands that pass the text filter (a name or the keywords found by the
    // query) and the region filter, in the request's order. Throws the store's error.
    virtual std::vector<std::shared_ptr<ZDBrand>> fetchBrands(const std::shared_ptr<NSManagedObjectContext>& context,
                                                              const NSFetchRequest& fetchRequest,
                                                              const SearchQuery& query);
    // Rebuilds every section and reloads the table.
    virtual void reloadData();

    std::vector<std::string> sectionIndexTitlesForTableView(UITableView& tableView) override;
    NSInteger tableViewSectionForSectionIndexTitle(UITableView& tableView, const std::string& title,
                                                   NSInteger index) override;
    void searchBarTextDidChange(UISearchBar& searchBar, const std::string& searchText) override;
    void searchBarSearchButtonClicked(UISearchBar& searchBar) override;
    void prepareForSegue(UIStoryboardSegue& storyboardSegue, const std::shared_ptr<NSObject>& sender) override;

private:
    void keepRoomForLastSection();

    std::string query_;
    std::weak_ptr<UISearchBar> searchBar_;
};
