#pragma once
// The brand list that starts the adding of a card, presented as that flow presents it, for the list's tests.
#include "CardEditTestSupport.h"
#include "app/Segues/ViewControllerSegue.h"
#include "cardedit/CardBrandsViewController.h"
#include "foundation/NSLocale.h"
#include "uikit/UILabel.h"
#include "uikit/UITableView.h"
#include "uikit/UIWindow.h"

#include <cmath>
#include <functional>

// How many lines the label's text takes at the label's width.
inline int lineCount(const UILabel& label) {
    auto measure = std::make_shared<UILabel>();
    measure->setAttributedText(label.attributedText());
    const CGFloat lineHeight = measure->sizeThatFits(CGSizeMake(0, 0)).height;
    measure->setNumberOfLines(0);
    return static_cast<int>(std::lround(measure->sizeThatFits(CGSizeMake(label.bounds().size.width, 0)).height / lineHeight));
}

// Scrolls each row of the list into the middle of the screen in turn, top to bottom, and hands over its
// laid-out cell.
inline void forEachRowInView(UITableView& table, const std::shared_ptr<UIView>& screen,
                             const std::function<void(const NSIndexPath&, UITableViewCell&)>& look) {
    for (NSInteger section = 0; section < table.numberOfSections(); ++section) {
        for (NSInteger row = 0; row < table.numberOfRowsInSection(section); ++row) {
            const auto path = NSIndexPath::indexPathForRow(row, section);
            table.scrollToRowAtIndexPath(path, UITableViewScrollPosition::Middle, false);
            zdtest::layout(screen);
            auto cell = table.cellForRowAtIndexPath(path);
            if (!cell) {
                ADD_FAILURE() << "no cell for row " << path.description();
                continue;
            }
            look(path, *cell);
        }
    }
}

class BrandListTest : public CardEditTest {
protected:
    // The list over an empty screen; `done` collects the flow's ends (whether it was cancelled).
    std::shared_ptr<CardBrandsViewController> showBrands() {
        presenter = std::make_shared<UIViewController>();
        window = zdtest::showController(presenter);
        auto brands = std::dynamic_pointer_cast<CardBrandsViewController>(instantiate(CardBrandsSceneIdentifier));
        EXPECT_TRUE(brands);
        flow = std::make_shared<ViewControllerSegue>(brands, presenter);
        flow->present(ViewControllerSegueKind::Modal);
        flow->setDoneBlock([this](bool canceled, const ValueDictionary&) { done.push_back(canceled); });
        settle();
        return brands;
    }

    // The list of the shipped catalogue in that language with those regions chosen; null when the catalogue
    // could not be loaded.
    std::shared_ptr<CardBrandsViewController> showShippedBrands(const char* language,
                                                                std::vector<std::string> regions = {"RU", "UA", "BY", "KZ"}) {
        UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier(language));
        UserLocaleManager::sharedManager()->setCurrentCountryCodes(std::move(regions));
        NSError error;
        if (!ServiceManager::sharedManager()->fetchBundleBrandsAndReturnError(&error)) {
            ADD_FAILURE() << error.description();
            return nullptr;
        }
        return showBrands();
    }

    std::shared_ptr<UIViewController> presenter;
    std::shared_ptr<ViewControllerSegue> flow;
    std::shared_ptr<UIWindow> window;
    std::vector<bool> done;
};
