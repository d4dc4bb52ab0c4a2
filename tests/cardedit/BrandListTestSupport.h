#pragma once
// The brand list that starts the adding of a card, presented as that flow presents it, for the list's tests.
#include "CardEditTestSupport.h"
#include "app/Segues/ViewControllerSegue.h"
#include "cardedit/CardBrandsViewController.h"
#include "foundation/NSLocale.h"
#include "uikit/UIWindow.h"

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
