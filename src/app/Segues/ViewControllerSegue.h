#pragma once
// ViewControllerSegue: opens a flow (a screen, or a chain of screens, that ends with a result), stays
// attached to it while it runs and closes it again, handing the result to the opener's done block. Any
// screen of the flow, however deep in the flow's navigation stack, reaches it through segue(screen) and ends
// the flow with finish or cancel without knowing how it was opened.
//
//   auto segue = std::make_shared<ViewControllerSegue>(brands, cardList);
//   segue->present(ViewControllerSegueKind::Modal);
//   segue->setDoneBlock([weakList](bool canceled, const ValueDictionary& options) { ... });
//   ...
//   if (auto s = segue(*brandsScreen)) s->cancel({});
//
// A flow is pushed onto the opener's navigation stack (Show) or presented full screen as the root of a
// navigation controller of its own (Modal). The segue is kept on a controller of the flow's stack: the
// flow's first screen for Modal, the screen below it for Show. Once the flow is shown, the screens belong to
// the screen hierarchy and the segue refers to them weakly, so the controller that keeps it does not keep
// itself alive through it.
//
// The done block runs once, on the main thread, after the flow's screens are gone; the segue is then taken
// off its controller, and further finish or cancel calls do nothing until it is presented again. Main thread
// only.
#include <functional>
#include <memory>
#include <optional>

#include "foundation/NSObject.h"
#include "foundation/Value.h"

class UIViewController;
class UINavigationController;

enum class ViewControllerSegueKind { Show, Modal };

class ViewControllerSegue : public NSObject {
public:
    using DoneBlock = std::function<void(bool canceled, const ValueDictionary& options)>;

    // Both controllers are required: a null one throws NSInvalidArgumentException.
    ViewControllerSegue(std::shared_ptr<UIViewController> presentedViewController,
                        std::shared_ptr<UIViewController> presentingViewController);
    ~ViewControllerSegue() override;

    // The flow's first screen and the screen that opens it; null once the flow was shown and they are gone.
    std::shared_ptr<UIViewController> presentedViewController() const { return presented_.get(); }
    void setPresentedViewController(std::shared_ptr<UIViewController> controller);
    std::shared_ptr<UIViewController> presentingViewController() const { return presenting_.get(); }
    void setPresentingViewController(std::shared_ptr<UIViewController> controller);

    const DoneBlock& doneBlock() const { return doneBlock_; }
    void setDoneBlock(DoneBlock block) { doneBlock_ = std::move(block); }

    // Opens the flow, animated. Show from a screen in no navigation stack, or Modal from a screen that cannot
    // present (it presents another already, or is not shown), shows and attaches nothing.
    void present(ViewControllerSegueKind kind);
    // Close the flow, animated, then call the done block with canceled false or true and the options.
    void finish(const ValueDictionary& options);
    void cancel(const ValueDictionary& options);
    // Returns the flow's stack to the screen the flow returns to (the flow's first screen for Modal, the
    // opener's screen for Show) without ending the flow.
    void popToRootViewController(bool animated);

private:
    // Strong until the flow is shown, weak afterwards.
    class ControllerReference {
    public:
        void set(std::shared_ptr<UIViewController> controller);
        std::shared_ptr<UIViewController> get() const { return strong_ ? strong_ : weak_.lock(); }
        void letGo() { strong_.reset(); }
        void clear() { strong_.reset(), weak_.reset(); }

    private:
        std::shared_ptr<UIViewController> strong_;
        std::weak_ptr<UIViewController> weak_;
    };

    std::shared_ptr<UINavigationController> showNavigationController() const;
    void attach(const std::shared_ptr<UIViewController>& controller);
    void detach();
    void dismiss(std::function<void()> completion);
    void close(bool canceled, ValueDictionary options);

    ViewControllerSegueKind segueKind_ = ViewControllerSegueKind::Show;
    ControllerReference presented_;
    ControllerReference presenting_;
    ControllerReference previous_;
    std::weak_ptr<UIViewController> attachedTo_;
    DoneBlock doneBlock_;
    bool closing_ = false;
};

// The nearest segue along the controller's navigation stack, from its top down; none for a controller that
// is in no navigation controller.
std::shared_ptr<ViewControllerSegue> segue(const UIViewController& controller);
