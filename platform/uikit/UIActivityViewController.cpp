/*
 * Offers a sheet of activities taken from a fixed table and narrowed by the items given and the
 * excluded types. Copying puts text on the pasteboard; for the other types performActivity records
 * the choice and reports it as completed. Taps, direct calls and cancelling all end in finish,
 * which dismisses the controller and then calls one completion handler. The record of performed
 * activities is shared by all controllers and guarded by a mutex.
 */
#include "uikit/UIActivityViewController.h"

#include <algorithm>
#include <mutex>

#include "uikit/UIAlertBox.h"
#include "uikit/UIButton.h"
#include "uikit/UIKitLocalization.h"
#include "uikit/UIPasteboard.h"
#include "uikit/UIScreen.h"

namespace {
struct Activity {
    std::string_view type;
    std::string_view title;
    bool takesImagesOnly;  // the others take texts, links and images alike
};
// The order here is the order of the buttons on the sheet.
constexpr Activity kActivities[] = {
    {UIActivityTypeMessage, "Message", false},
    {UIActivityTypeMail, "Mail", false},
    {UIActivityTypePostToFacebook, "Facebook", false},
    {UIActivityTypePostToTwitter, "Twitter", false},
    {UIActivityTypeCopyToPasteboard, "Copy", false},
    {UIActivityTypeSaveToCameraRoll, "Save Image", true},
};
// Negative, so it cannot clash with an activity's button, whose index is its position in the list
// of types.
constexpr NSInteger kCancelIndex = -1;

// A static inside a function is built on first use, and safely across threads, so callers do not
// depend on the order in which globals are set up.
std::mutex& performedMutex() {
    static std::mutex m;
    return m;
}
std::vector<std::string>& performedList() {
    static std::vector<std::string> list;
    return list;
}
}  // namespace

UIActivityViewController::UIActivityViewController(std::vector<UIActivityItem> activityItems)
    : items_(std::move(activityItems)) {
    // Leaves the presenting view in place beneath, so it can show through around the sheet.
    setModalPresentationStyle(UIModalPresentationStyle::OverFullScreen);
}

UIActivityViewController::~UIActivityViewController() = default;

void UIActivityViewController::setExcludedActivityTypes(std::vector<std::string> types) {
    excluded_ = std::move(types);
    rebuild();
}

std::vector<std::string> UIActivityViewController::availableActivityTypes() const {
    bool hasImage = std::any_of(items_.begin(), items_.end(),
                                [](const UIActivityItem& i) { return std::holds_alternative<std::shared_ptr<UIImage>>(i); });
    std::vector<std::string> out;
    for (const auto& a : kActivities) {
        // An image-only activity needs at least one image among the items, the others at least one
        // item of whatever kind. One text gives five types, without saving; one image gives all
        // six; no items give none, which leaves the cancel button alone on the sheet.
        if (a.takesImagesOnly ? !hasImage : items_.empty()) continue;
        if (std::find(excluded_.begin(), excluded_.end(), a.type) != excluded_.end()) continue;
        out.emplace_back(a.type);
    }
    return out;
}

std::string UIActivityViewController::cancelTitle() { return UIKitLocalization::text("Cancel"); }

std::string UIActivityViewController::activityTitle(std::string_view activityType) {
    for (const auto& a : kActivities)
        if (a.type == activityType) return UIKitLocalization::text(a.title);
    // A type outside the table serves as its own title.
    return std::string(activityType);
}

void UIActivityViewController::loadView() {
    overlay_ = std::make_shared<ZDAlertOverlay>();
    overlay_->setFrame(UIScreen::mainScreen()->bounds());
    // The overlay is itself the controller's view. It must be stored before rebuild, which returns
    // at once without it.
    setView(overlay_);
    rebuild();
}

void UIActivityViewController::rebuild() {
    if (!overlay_) return;
    std::vector<ZDAlertButton> buttons;
    auto types = availableActivityTypes();
    for (std::size_t i = 0; i < types.size(); ++i)
        buttons.push_back({activityTitle(types[i]), ZDAlertButtonStyle::Default, static_cast<NSInteger>(i)});
    buttons.push_back({cancelTitle(), ZDAlertButtonStyle::Cancel, kCancelIndex});
    std::weak_ptr<UIActivityViewController> weak =
        std::dynamic_pointer_cast<UIActivityViewController>(weak_from_this().lock());
    // The handler keeps its own copy of types, so an index means the button it was built for even
    // if the exclusions change later. The controller is held weakly because it owns the overlay
    // that is given the handler.
    overlay_->configure(ZDAlertOverlay::Kind::Sheet, std::nullopt, std::nullopt, std::move(buttons), [weak, types](NSInteger index) {
        auto s = weak.lock();
        if (!s) return;
        if (index == kCancelIndex) s->cancel();
        else if (index >= 0 && index < static_cast<NSInteger>(types.size())) s->performActivity(types[static_cast<std::size_t>(index)]);
    });
}

bool UIActivityViewController::performActivity(std::string_view activityType) {
    auto types = availableActivityTypes();
    // Checked again because callers can pass a type that has no button. An unknown, excluded or
    // unsuitable type, or a dismissal under way, gives false and records nothing.
    if (finishing_ || std::find(types.begin(), types.end(), activityType) == types.end()) return false;
    if (activityType == UIActivityTypeCopyToPasteboard) {
        std::string text;
        // Texts and links are joined by line breaks, while images and empty pieces add nothing.
        // The text "Hi", an image and the text "Bye" give two lines, with no blank one between.
        for (const auto& item : items_) {
            std::string piece;
            if (auto* s = std::get_if<std::string>(&item)) piece = *s;
            else if (auto* u = std::get_if<NSURL>(&item)) piece = u->absoluteString();
            if (piece.empty()) continue;
            if (!text.empty()) text += "\n";
            text += piece;
        }
        UIPasteboard::generalPasteboard()->setString(text);
    }
    {
        // The lock ends with this block, before finish, so a completion handler can call
        // performedActivities without waiting on a mutex its own thread holds.
        std::lock_guard lock(performedMutex());
        performedList().emplace_back(activityType);
    }
    finish(std::string(activityType), true);
    return true;
}

void UIActivityViewController::cancel() { finish(std::nullopt, false); }

void UIActivityViewController::finish(std::optional<std::string> activityType, bool completed) {
    if (finishing_) return;
    // From here until the dismissal ends, another tap or a cancel is ignored, so the handler runs
    // once for each showing.
    finishing_ = true;
    // Keeps the controller alive until the handler has run, even if the dismissal drops the last
    // other reference. The block works through this pointer, so the controller has to be owned by
    // a shared_ptr.
    auto keep = std::dynamic_pointer_cast<UIActivityViewController>(weak_from_this().lock());
    dismissViewControllerAnimated(true, [keep, activityType, completed] {
        // Cleared before the handler runs, so the handler can present and use the same controller
        // again.
        keep->finishing_ = false;
        if (keep->completionWithItems_) {
            // Called through a copy, so the handler may replace or clear the stored one while
            // running. When both kinds are set, this one is used and the simpler one is not
            // called.
            auto handler = keep->completionWithItems_;
            handler(activityType, completed, {}, std::nullopt);
        } else if (keep->completion_) {
            auto handler = keep->completion_;
            handler(activityType, completed);
        }
    });
}

std::shared_ptr<UIButton> UIActivityViewController::buttonWithTitle(std::string_view title) {
    // Loading the view builds the buttons, so the lookup also works before the controller is
    // presented.
    loadViewIfNeeded();
    return overlay_ ? overlay_->buttonWithTitle(title) : nullptr;
}

std::vector<std::string> UIActivityViewController::performedActivities() {
    std::lock_guard lock(performedMutex());
    // The returned copy is made while the lock is still held, so the caller can read it freely.
    return performedList();
}
