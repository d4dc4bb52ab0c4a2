#include "app/WelcomeManager.h"

#include "analytics/EventsTracker.h"
#include "app/WelcomeHolderViewController.h"
#include "dispatch/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/NSException.h"
#include "store/UserDefaults.h"
#include "uikit/UIApplication.h"
#include "uikit/UIScreen.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UIWindow.h"

std::shared_ptr<WelcomeManager> WelcomeManager::sharedManager() {
    // Never freed, like the welcome window it may hold when the process exits.
    static const auto& instance = *new std::shared_ptr<WelcomeManager>(std::make_shared<WelcomeManager>());
    return instance;
}

void WelcomeManager::presentWelcomeSequence(const ValueDictionary& /*options*/, DoneBlock doneBlock) {
    if (UserDefaults::sharedDefaults()->welcomePassed()) {
        if (doneBlock) doneBlock(std::make_shared<WelcomeResult>(true));
        return;
    }
    std::shared_ptr<UIWindow> previousKeyWindow = UIApplication::sharedApplication()->keyWindow();
    auto holder = std::dynamic_pointer_cast<WelcomeHolderViewController>(
        UIStoryboard::storyboardWithName("Welcome")->instantiateInitialViewController());
    if (!holder) NSException::raise(NSInternalInconsistencyException, "the Welcome storyboard has no pager");

    auto window = std::make_shared<UIWindow>(UIScreen::mainScreen()->bounds());
    window->setRootViewController(holder);
    window->makeKeyAndVisible();
    window_ = window;

    auto manager = sharedAs<WelcomeManager>();
    holder->setDoneBlock([manager, previousKeyWindow, doneBlock](bool canceled) {
        auto defaults = UserDefaults::sharedDefaults();
        defaults->setWelcomePassed(true);
        EventsTracker::sharedTracker()->sendEvent(EventsTracker::Event::FirstSessionPassed);
        if (previousKeyWindow) previousKeyWindow->makeKeyAndVisible();
        // The pager that calls this lives in the welcome window: the window leaves the screen now and is
        // let go once the touch that ended the pages has been handled.
        if (auto welcome = manager->window_) {
            manager->window_.reset();
            welcome->setHidden(true);
            DispatchQueue::main()->async([welcome] {});
        }
        if (doneBlock) doneBlock(std::make_shared<WelcomeResult>(canceled));
    });
}
