#pragma once
// WelcomeManager: the two welcome pages of the first start, shown in a window of their own before the main
// window exists. Once the user leaves them with the action button, "welcomePassed" is stored and every later
// start completes at once without showing anything.
#include <functional>
#include <memory>

#include "foundation/NSObject.h"
#include "foundation/Value.h"

class UIWindow;

class WelcomeManager : public NSObject {
public:
    class WelcomeResult : public NSObject {
    public:
        explicit WelcomeResult(bool canceled) : canceled_(canceled) {}
        // True when nothing was shown because the pages had been passed before.
        bool canceled() const { return canceled_; }
        void setCanceled(bool canceled) { canceled_ = canceled; }

    private:
        bool canceled_;
    };
    using DoneBlock = std::function<void(const std::shared_ptr<WelcomeResult>& result)>;

    static std::shared_ptr<WelcomeManager> sharedManager();
    WelcomeManager() = default;

    // The welcome window while the pages are shown, else none.
    const std::shared_ptr<UIWindow>& window() const { return window_; }
    void setWindow(std::shared_ptr<UIWindow> window) { window_ = std::move(window); }

    // Shows the pages, or calls doneBlock at once (canceled) when they were passed before. The options are
    // not read. Main thread.
    virtual void presentWelcomeSequence(const ValueDictionary& options = {}, DoneBlock doneBlock = nullptr);

private:
    std::shared_ptr<UIWindow> window_;
};
