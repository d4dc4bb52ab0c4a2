#pragma once
// UIResponder: an object in the responder chain. Views pass what they do not handle to their next responder
// (their controller when one owns them, else their superview); windows end the chain unless a next
// responder is set for them. One responder at a time is the first responder: the one that takes typed
// text. Named actions stand in for selectors where code sends an action by name along the chain.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/NSObject.h"
#include "uikit/UIEvent.h"

class UIView;

class UIResponder : public NSObject {
public:
    ~UIResponder() override;

    virtual std::shared_ptr<UIResponder> nextResponder() const { return nullptr; }

    // For the owner of a view (a view controller, see UIView::setViewDelegate): the view calls these around
    // its layoutSubviews and after it moved into or out of a window.
    virtual void ownedViewWillLayoutSubviews(UIView& /*view*/) {}
    virtual void ownedViewDidLayoutSubviews(UIView& /*view*/) {}
    virtual void ownedViewDidMoveToWindow(UIView& /*view*/) {}

    // The first responder. becomeFirstResponder asks the current one to resign first; either refusing
    // leaves things as they were and answers false.
    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool becomeFirstResponder();
    virtual bool canResignFirstResponder() const { return true; }
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;
    static std::shared_ptr<UIResponder> currentFirstResponder();

    // Touches not handled go to the next responder.
    virtual void touchesBegan(const UITouchSet& touches, UIEvent* event);
    virtual void touchesMoved(const UITouchSet& touches, UIEvent* event);
    virtual void touchesEnded(const UITouchSet& touches, UIEvent* event);
    virtual void touchesCancelled(const UITouchSet& touches, UIEvent* event);

    // Named actions. A handler registered under a name performs it; canPerformAction answers whether one is.
    using ActionHandler = std::function<void(const std::shared_ptr<NSObject>& sender)>;
    void registerAction(std::string name, ActionHandler handler);
    void unregisterAction(std::string_view name);
    virtual bool canPerformAction(std::string_view name, const std::shared_ptr<NSObject>& sender) const;
    // Performs the action here; false when this responder has none of that name.
    bool performAction(std::string_view name, const std::shared_ptr<NSObject>& sender);
    // The first responder from this one along the chain that can perform the action, or null.
    std::shared_ptr<UIResponder> targetForAction(std::string_view name, const std::shared_ptr<NSObject>& sender);

protected:
    // Holds back the keyboard's update until the outermost guard is gone, so that an editing view's own
    // callbacks run before the keyboard notifications.
    struct FocusChangeGuard {
        FocusChangeGuard();
        ~FocusChangeGuard();
        FocusChangeGuard(const FocusChangeGuard&) = delete;
        FocusChangeGuard& operator=(const FocusChangeGuard&) = delete;
    };
    // Whether this responder may take the focus now (views: only inside a window).
    virtual bool canTakeFocusNow() const { return true; }
    // Called after this responder became or stopped being the first responder.
    virtual void firstResponderDidChange(bool /*isFirst*/) {}

private:
    std::map<std::string, ActionHandler, std::less<>> actions_;
};
