#include "settings/HttpContentController.h"

#include <cmath>

#include "dispatch/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/NSError.h"
#include "graphics/UIColor.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UILabel.h"
#include "uikit/UIScreen.h"
#include "uikit/UIWindow.h"

HttpContentController::HttpContentController() = default;
HttpContentController::~HttpContentController() = default;

UIInterfaceOrientationMask HttpContentController::supportedInterfaceOrientations() const {
    return UIInterfaceOrientationMaskPortrait;
}

void HttpContentController::setLink(std::optional<NSURL> link) {
    link_ = std::move(link);
    loadLink();
}

void HttpContentController::loadView() {
    UIViewController::loadView();
    if (webView_ && errorLabel_ && throbber_) return;
    // Made in code: the same three views a scene would connect, filling the screen.
    if (!isViewLoaded()) setView(std::make_shared<UIView>(UIScreen::mainScreen()->bounds()));
    auto root = view();
    const CGRect bounds = root->bounds();
    root->setBackgroundColor(UIColor::whiteColor());
    if (!webView_) {
        webView_ = std::make_shared<UIWebView>(bounds);
        webView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        root->addSubview(webView_);
    }
    if (!errorLabel_) {
        errorLabel_ = std::make_shared<UILabel>(CGRectMake(16, bounds.size.height / 2 - 40, bounds.size.width - 32, 80));
        errorLabel_->setNumberOfLines(0);
        errorLabel_->setTextAlignment(NSTextAlignment::Center);
        errorLabel_->setAlpha(0);
        errorLabel_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin |
                                         UIViewAutoresizingFlexibleBottomMargin);
        root->addSubview(errorLabel_);
    }
    if (!throbber_) {
        throbber_ = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::Gray);
        throbber_->setCenter(CGPointMake(bounds.size.width / 2, bounds.size.height / 2));
        throbber_->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin |
                                       UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin);
        root->addSubview(throbber_);
    }
}

void HttpContentController::viewDidLoad() {
    UIViewController::viewDidLoad();
    loadLink();
}

void HttpContentController::viewWillDisappear(bool animated) {
    UIViewController::viewWillDisappear(animated);
    if (isViewLoaded()) view()->endEditing(true);
}

void HttpContentController::loadLink() {
    if (!link_ || !isViewLoaded()) return;
    if (webView_) webView_->setAlpha(0);
    NSURLRequest request(*link_);
    std::weak_ptr<HttpContentController> weak = std::dynamic_pointer_cast<HttpContentController>(weak_from_this().lock());
    changeRequestIfNeeded(request, [weak](const NSURLRequest& changed) {
        if (auto self = weak.lock()) self->loadRequest(changed);
    });
}

void HttpContentController::changeRequestIfNeeded(const NSURLRequest& request,
                                                   std::function<void(const NSURLRequest&)> doneBlock) {
    // Always a later turn of the main queue, whichever thread the delegate answers on.
    auto done = std::make_shared<std::function<void(const NSURLRequest&)>>(std::move(doneBlock));
    auto handler = [done](const NSURLRequest& changed) {
        DispatchQueue::main()->async([done, changed] { (*done)(changed); });
    };
    if (auto d = delegate()) {
        d->httpContentControllerShouldChangeRequest(*this, request, handler);
    } else {
        handler(request);
    }
}

void HttpContentController::loadRequest(const NSURLRequest& request) {
    if (!webView_) {
        ZDLogError("Web content screen without a web view");
        return;
    }
    webView_->setDelegate(std::dynamic_pointer_cast<HttpContentController>(weak_from_this().lock()));
    webView_->loadRequest(request);
    if (throbber_) {
        throbber_->startAnimating();
        throbber_->setHidesWhenStopped(true);
    }
    webView_->setUserInteractionEnabled(true);
    if (errorLabel_) errorLabel_->setAlpha(0);
}

void HttpContentController::webViewDidFinishLoad(UIWebView& webView) {
    webView.setAlpha(1);
    // Pages laid out for the whole window are narrowed to the web view's own width.
    if (auto window = webView.window()) {
        if (webView.frame().size.width < window->frame().size.width) {
            const long width = static_cast<long>(std::trunc(webView.bounds().size.width));
            webView.stringByEvaluatingJavaScriptFromString(
                "var viewport = document.querySelector('meta[name=viewport]'); viewport.setAttribute('content', 'width=" +
                std::to_string(width) + ", initial-scale=1.0, user-scalable=1');");
        }
    }
    if (throbber_) throbber_->stopAnimating();
    if (auto d = delegate()) d->httpContentControllerwDidFinishLoad(*this);
}

void HttpContentController::webViewDidFailLoadWithError(UIWebView&, const NSError& error) {
    failLoad(&error);
}

void HttpContentController::failLoad(const NSError* error) {
    if (displayErrors_) {
        std::optional<std::string> text;
        if (auto d = delegate()) text = d->httpContentControllerDescriptionForError(*this, error);
        if (errorLabel_) {
            errorLabel_->setText(text.value_or(defaultErrorText));
            errorLabel_->setAlpha(1);
        }
        if (webView_) {
            webView_->setAlpha(0);
            webView_->setUserInteractionEnabled(false);
        }
    }
    if (throbber_) throbber_->stopAnimating();
    if (auto d = delegate()) d->httpContentControllerDidFailLoadWithError(*this, error);
    ZDLogError("Web content loading link: '{}' error: {}", link_ ? link_->absoluteString() : std::string(),
               error ? error->description() : std::string("nil"));
}
