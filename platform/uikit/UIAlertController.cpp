/*
 * Keeps a list of actions and shows them through a ZDAlertOverlay, which is the controller's view.
 * Changes to the title, message, actions or preferred action all go through rebuild, which
 * configures the overlay afresh once it exists. A tap comes back as a position in actions_ and
 * reaches performAction, which dismisses the controller first and calls the action's handler when
 * the dismissal has completed.
 */
#include "uikit/UIAlertController.h"

#include "foundation/NSException.h"
#include "uikit/UIAlertBox.h"
#include "uikit/UIButton.h"
#include "uikit/UIScreen.h"

std::shared_ptr<UIAlertAction> UIAlertAction::actionWithTitle(std::optional<std::string> title, UIAlertActionStyle style,
                                                             Handler handler) {
    return std::make_shared<UIAlertAction>(std::move(title), style, std::move(handler));
}

UIAlertAction::UIAlertAction(std::optional<std::string> title, UIAlertActionStyle style, Handler handler)
    : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}

std::shared_ptr<UIAlertController> UIAlertController::alertControllerWithTitle(std::optional<std::string> title,
                                                                               std::optional<std::string> message,
                                                                               UIAlertControllerStyle preferredStyle) {
    return std::make_shared<UIAlertController>(std::move(title), std::move(message), preferredStyle);
}

UIAlertController::UIAlertController(std::optional<std::string> title, std::optional<std::string> message,
                                     UIAlertControllerStyle style)
    : message_(std::move(message)), style_(style) {
    // Calls the base setter directly: the override would also rebuild, and there is no overlay
    // yet.
    UIViewController::setTitle(std::move(title));
    // The screen beneath stays in view.
    setModalPresentationStyle(UIModalPresentationStyle::OverFullScreen);
    setModalTransitionStyle(UIModalTransitionStyle::CrossDissolve);
}

UIAlertController::~UIAlertController() = default;

void UIAlertController::setTitle(std::optional<std::string> title) {
    UIViewController::setTitle(std::move(title));
    rebuild();
}

void UIAlertController::setMessage(std::optional<std::string> message) {
    message_ = std::move(message);
    rebuild();
}

// A null action is ignored. The check for a second cancel action comes before the action is
// stored, so a refused one leaves the list as it was.
void UIAlertController::addAction(const std::shared_ptr<UIAlertAction>& action) {
    if (!action) return;
    if (action->style() == UIAlertActionStyle::Cancel)
        for (auto& a : actions_)
            if (a->style() == UIAlertActionStyle::Cancel)
                NSException::raise(NSInvalidArgumentException,
                                   "UIAlertController can only have one action with a style of UIAlertActionStyleCancel");
    actions_.push_back(action);
    rebuild();
}

// Does not add the action. rebuild compares pointers, so only an action that is also in actions_
// gets the bold title; null clears the choice.
void UIAlertController::setPreferredAction(const std::shared_ptr<UIAlertAction>& action) {
    preferred_ = action;
    rebuild();
}

// Changes made before this point were only stored, so the rebuild here is what first fills the
// overlay.
void UIAlertController::loadView() {
    overlay_ = std::make_shared<ZDAlertOverlay>();
    overlay_->setFrame(UIScreen::mainScreen()->bounds());
    setView(overlay_);
    rebuild();
}

void UIAlertController::rebuild() {
    if (!overlay_) return;
    std::vector<ZDAlertButton> buttons;
    for (std::size_t i = 0; i < actions_.size(); ++i) {
        const auto& a = actions_[i];
        auto style = a->style() == UIAlertActionStyle::Cancel        ? ZDAlertButtonStyle::Cancel
                     : a->style() == UIAlertActionStyle::Destructive ? ZDAlertButtonStyle::Destructive
                                                                     : ZDAlertButtonStyle::Default;
        // The button's index is the action's position in actions_, which stays valid because
        // actions are only appended. A missing title becomes an empty one.
        buttons.push_back({a->title().value_or(""), style, static_cast<NSInteger>(i), a->isEnabled(), a == preferred_});
    }
    // The controller owns the overlay and the overlay keeps this callback, so a strong pointer
    // would keep both alive for good.
    std::weak_ptr<UIAlertController> weak = std::dynamic_pointer_cast<UIAlertController>(weak_from_this().lock());
    overlay_->configure(style_ == UIAlertControllerStyle::Alert ? ZDAlertOverlay::Kind::Alert : ZDAlertOverlay::Kind::Sheet,
                        title(), message_, std::move(buttons), [weak](NSInteger index) {
                            auto s = weak.lock();
                            if (!s || index < 0 || index >= static_cast<NSInteger>(s->actions_.size())) return;
                            s->performAction(s->actions_[static_cast<std::size_t>(index)]);
                        });
}

// acting_ drops further taps while the dismissal runs, so one presentation calls one handler at
// most. Disabled actions are refused here too, whether or not the call came from a button.
void UIAlertController::performAction(const std::shared_ptr<UIAlertAction>& action) {
    if (!action || !action->isEnabled() || acting_) return;
    acting_ = true;
    // Holds the controller until the completion has run, as its presenter may let go of it during
    // the dismissal.
    auto keep = std::dynamic_pointer_cast<UIAlertController>(weak_from_this().lock());
    dismissViewControllerAnimated(true, [keep, action] {
        // Cleared before the handler is called, so the handler may use this controller again.
        keep->acting_ = false;
        if (action->handler()) {
            auto handler = action->handler();
            handler(*action);
        }
    });
}

// Loads the view first, so a button can be found even before the controller is presented.
std::shared_ptr<UIButton> UIAlertController::buttonWithTitle(std::string_view title) {
    loadViewIfNeeded();
    return overlay_ ? overlay_->buttonWithTitle(title) : nullptr;
}
