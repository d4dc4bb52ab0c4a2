#pragma once
// UIStoryboardSegue: one transition from a source controller to a destination, made when a segue is
// performed and handed to the source's prepareForSegue before perform() shows the destination. The platform's
// kinds: Show pushes the destination on the source's navigation stack (presents it when the source is in none,
// and pushes on the source itself when it is a navigation controller), PresentModally presents it animated,
// Embed adds it as a child of the source. Scenes with a transition of their own subclass it and override
// perform().
#include <memory>
#include <string>

#include "foundation/NSObject.h"
#include "uikit/UIViewController.h"

class UIStoryboardSegue : public NSObject {
public:
    UIStoryboardSegue(std::string identifier, std::shared_ptr<UIViewController> source,
                      std::shared_ptr<UIViewController> destination,
                      UIStoryboardSegueKind kind = UIStoryboardSegueKind::Custom);

    const std::string& identifier() const { return identifier_; }
    const std::shared_ptr<UIViewController>& sourceViewController() const { return source_; }
    const std::shared_ptr<UIViewController>& destinationViewController() const { return destination_; }
    UIStoryboardSegueKind kind() const { return kind_; }
    // For Embed segues: the tag of the source's view that holds the child (0: the source's view).
    NSInteger containerViewTag() const { return containerTag_; }
    void setContainerViewTag(NSInteger tag) { containerTag_ = tag; }

    // Shows the destination as the kind says; a Custom segue's subclass overrides it.
    virtual void perform();

private:
    std::string identifier_;
    std::shared_ptr<UIViewController> source_;
    std::shared_ptr<UIViewController> destination_;
    UIStoryboardSegueKind kind_;
    NSInteger containerTag_ = 0;
};
