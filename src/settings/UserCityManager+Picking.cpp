/*
 * Opens the city picker from its storyboard; the choice is made and applied by that screen, so
 * nothing comes back to the caller here.
 */
#include "settings/UserCityManager.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UIViewController.h"

void UserCityManager::startUserCityPicking(UIViewController& viewController, const ValueDictionary&) {
    auto picker = UIStoryboard::storyboardWithName("Settings")->instantiateViewControllerWithIdentifier("userCityPicker");
    viewController.presentViewController(picker, true, [] {});
}

void UserCityManager::proposeUserCity(UIViewController&, const ValueDictionary&) {}
