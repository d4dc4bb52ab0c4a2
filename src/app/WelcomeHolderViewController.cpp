/*
 * Builds the welcome pages from a storyboard and a fixed table, then serves them to the embedded
 * page view controller as its data source and delegate. viewDidLoad fills viewControllers_, and
 * later questions about a neighbour or the shown page are answered by a page's position in that
 * vector. The page control and the button may be missing and are checked before use, while a
 * missing pager or a page of another class raises an exception.
 */
#include "app/WelcomeHolderViewController.h"

#include <algorithm>

#include "analytics/EventsTracker.h"
#include "app/WelcomeLeafViewController.h"
#include "foundation/NSException.h"
#include "graphics/UIColor.h"
#include "graphics/UIImage.h"
#include "settings/String+Localized.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UIPageControl.h"
#include "uikit/UIStoryboard.h"

namespace {
struct Page {
    const char* textKey;
    const char* imageName;
};
// The rows hold lookup keys for the localized text and the image, not the text shown; their order
// is the page order.
constexpr Page kPages[] = {{"Welcome text, page 1", "ic-welcome-1"}, {"Welcome text, page 2", "ic-welcome-2"}};
}  // namespace

std::shared_ptr<UIPageViewController> WelcomeHolderViewController::pageViewController() const {
    std::shared_ptr<UIPageViewController> found;
    for (auto& child : childViewControllers())
        if (auto pager = std::dynamic_pointer_cast<UIPageViewController>(child)) found = pager;
    return found;
}

void WelcomeHolderViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    view()->setBackgroundColor(UIColor::whiteColor());

    auto storyboard = UIStoryboard::storyboardWithName("Welcome");
    std::vector<std::shared_ptr<UIViewController>> pages;
    for (std::size_t index = 0; index < kPageCount; ++index) {
        auto page = std::dynamic_pointer_cast<WelcomeLeafViewController>(
            storyboard->instantiateViewControllerWithIdentifier("Page"));
        if (!page) NSException::raise(NSInternalInconsistencyException, "the Welcome page is of another class");
        NSAttributes attributes{{std::string(NSFontAttributeName), Value(lightBrandedFontOfSize(16))}};
        // Index 0 takes the first row and any other index the second, so the lookup stays inside
        // the table whatever kPageCount is; a third page would repeat the second one's content.
        const Page& content = kPages[index == 0 ? 0 : 1];
        // Text and picture have to be set before the page's view loads: the page copies them into
        // its views in viewDidLoad, and its setters do not refresh the views.
        page->setAttributedText(
            std::make_shared<NSAttributedString>(localized(content.textKey, "Zendarox"), attributes));
        page->setDescriptionImage(UIImage::imageNamed(content.imageName));
        pages.push_back(page);
    }
    if (actionButton_)
        if (auto label = actionButton_->titleLabel()) label->setFont(mediumBrandedFontOfSize(18));
    if (pageControl_) pageControl_->setNumberOfPages(static_cast<NSInteger>(pages.size()));
    // Filled before the pager gets its data source, because the neighbour lookups below search
    // this vector and would find nothing in an empty one.
    viewControllers_ = pages;

    auto pager = pageViewController();
    if (!pager) NSException::raise(NSInternalInconsistencyException, "the welcome pager has no page view controller");
    auto self = sharedAs<WelcomeHolderViewController>();
    pager->setDataSource(self);
    pager->setDelegate(self);
    // front() is valid because kPageCount is 2. The pager is given the first page alone and gets
    // the next one by asking the data source.
    pager->setViewControllers({viewControllers_.front()}, UIPageViewControllerNavigationDirection::Forward, false);
    EventsTracker::sharedTracker()->sendTagScreenView("Первая сессия");
}

void WelcomeHolderViewController::actionButtonTouched() {
    // The block ends the welcome window, and with it this screen: both stay alive until it returns.
    auto self = shared_from_this();
    auto block = doneBlock_;
    // The button counts as a normal end, hence false for canceled; without a block the touch does
    // nothing.
    if (block) block(false);
}

// Pages are matched by pointer identity, so a null or foreign controller has no index, and the
// callers below then do nothing or answer null.
std::optional<std::size_t> WelcomeHolderViewController::indexOf(const std::shared_ptr<UIViewController>& page) const {
    auto it = std::find(viewControllers_.begin(), viewControllers_.end(), page);
    if (it == viewControllers_.end()) return std::nullopt;
    return static_cast<std::size_t>(it - viewControllers_.begin());
}

std::shared_ptr<UIViewController> WelcomeHolderViewController::pageViewControllerViewControllerBeforeViewController(
    UIPageViewController&, const std::shared_ptr<UIViewController>& viewController) {
    auto index = indexOf(viewController);
    // Null tells the pager that there is no page on this side. The check for 0 also keeps the
    // unsigned subtraction below from wrapping around.
    if (!index || *index == 0) return nullptr;
    return viewControllers_[*index - 1];
}

std::shared_ptr<UIViewController> WelcomeHolderViewController::pageViewControllerViewControllerAfterViewController(
    UIPageViewController&, const std::shared_ptr<UIViewController>& viewController) {
    auto index = indexOf(viewController);
    // With two pages, index 0 passes (1 < 2) and gives the second page, while index 1 stops here
    // (2 >= 2).
    if (!index || *index + 1 >= viewControllers_.size()) return nullptr;
    return viewControllers_[*index + 1];
}

// The flags and the previous pages are ignored: the position is read from what the pager holds
// now, so a swipe that springs back reports the page still on screen. Of two pages, index 1 is the
// one that reveals the button.
void WelcomeHolderViewController::pageViewControllerDidFinishAnimating(
    UIPageViewController& pageViewController, bool, const std::vector<std::shared_ptr<UIViewController>>&, bool) {
    if (pageViewController.viewControllers().empty()) return;
    auto shown = pageViewController.viewControllers().back();
    auto index = indexOf(shown);
    if (!index) return;
    if (pageControl_) pageControl_->setCurrentPage(static_cast<NSInteger>(*index));
    // Never hidden again: going back to the first page keeps the way out.
    if (*index + 1 == viewControllers_.size() && actionButton_) actionButton_->setHidden(false);
}
