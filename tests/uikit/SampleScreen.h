#pragma once
// A sample screen like the card list: a search bar, a table of 20 card rows (a cover picture, a name and a
// comment in each) and an add button, at 375 × 667 points. Used by the screenshot test and the benchmark.
#include <memory>
#include <string>
#include <vector>

#include "uikit/UIButton.h"
#include "uikit/UISearchBar.h"
#include "uikit/UITableView.h"

class SampleCardList : public NSObject, public UITableViewDataSource, public UITableViewDelegate {
public:
    struct Card {
        std::string name;
        std::string comment;
        std::shared_ptr<UIImage> cover;
    };
    static constexpr NSInteger kTagFrame = 100, kTagCover = 101, kTagName = 103, kTagComment = 105;

    // Builds the screen's views; the list's rows are Card values.
    static std::shared_ptr<SampleCardList> make(std::size_t cards = 20);

    std::shared_ptr<UIView> root;
    std::shared_ptr<UISearchBar> searchBar;
    std::shared_ptr<UITableView> tableView;
    std::shared_ptr<UIButton> addButton;
    std::vector<Card> cards;
    std::size_t cellsMade = 0;
    std::vector<NSIndexPath> cellRequests;

    NSInteger tableViewNumberOfRowsInSection(UITableView&, NSInteger) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& tableView, const NSIndexPath& p) override;
    CGFloat tableViewHeightForRowAtIndexPath(UITableView&, const NSIndexPath&) override { return 88; }

    // A card cover: a coloured card with rounded corners and a stripe, as a bundle picture would be.
    static std::shared_ptr<UIImage> makeCover(std::size_t index);
};
