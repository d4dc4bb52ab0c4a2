/*
 * Shows a segue's destination according to its kind: by pushing, presenting or embedding it. The
 * segue holds both controllers strongly, so they live at least as long as it does. The container
 * tag matters to Embed alone.
 */
#include "uikit/UIStoryboardSegue.h"

#include "uikit/UINavigationController.h"
#include "uikit/UIView.h"

UIStoryboardSegue::UIStoryboardSegue(std::string identifier, std::shared_ptr<UIViewController> source,
                                     std::shared_ptr<UIViewController> destination, UIStoryboardSegueKind kind)
    : identifier_(std::move(identifier)), source_(std::move(source)), destination_(std::move(destination)), kind_(kind) {}

void UIStoryboardSegue::perform() {
    if (!source_ || !destination_) return;
    switch (kind_) {
        case UIStoryboardSegueKind::Show: {
            auto nav = std::dynamic_pointer_cast<UINavigationController>(source_);
            // A source that is itself a navigation controller is used first, and the one enclosing
            // it is asked for only otherwise.
            if (!nav) nav = source_->navigationController();
            if (nav) nav->pushViewController(destination_, true);
            else source_->presentViewController(destination_, true);
            break;
        }
        case UIStoryboardSegueKind::PresentModally:
            source_->presentViewController(destination_, true);
            break;
        case UIStoryboardSegueKind::Embed: {
            source_->addChildViewController(destination_);
            auto root = source_->view_;
            auto container = root && containerTag_ ? root->viewWithTag(containerTag_) : root;
            // A tag that matches no view falls back to the source's whole view.
            if (!container) container = root;
            auto view = destination_->view();
            view->setFrame(container->bounds());
            view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
            container->addSubview(view);
            // Containment order matters: the child is added first, its view is placed, and only
            // then is it told that the move is done.
            destination_->didMoveToParentViewController(source_);
            break;
        }
        case UIStoryboardSegueKind::Custom:
            break;
    }
}
