/*
 * Shows one web page with a hidden error label above it. The loader builds both views, viewDidLoad
 * starts the request, and the web view's callbacks are passed on to the controller's own delegate.
 */
#include "auth/HttpContentController.h"

#include "net/NSURLRequest.h"
#include "settings/String+Localized.h"
#include "uikit/UILabel.h"

HttpContentController::HttpContentController() {
    setViewLoader([](UIViewController& controller) {
        auto& screen = static_cast<HttpContentController&>(controller);
        auto view = std::make_shared<UIView>(CGRectMake(0, 0, 375, 667));
        screen.webView_ = std::make_shared<UIWebView>(view->bounds());
        screen.webView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        screen.errorLabel_ = std::make_shared<UILabel>(CGRectMake(16, 120, 343, 60));
        screen.errorLabel_->setNumberOfLines(0);
        screen.errorLabel_->setTextAlignment(NSTextAlignment::Center);
        screen.errorLabel_->setHidden(true);
        view->addSubview(screen.webView_);
        // Added after the web view so that the label is drawn on top of it.
        view->addSubview(screen.errorLabel_);
        screen.setView(view);
    });
}

void HttpContentController::viewDidLoad() {
    UIViewController::viewDidLoad();
    // The delegate is set before the request starts, so no callback is missed. The link is read
    // only here: setLink has to come before the view loads.
    webView_->setDelegate(sharedAs<HttpContentController>());
    if (link_) webView_->loadRequest(NSURLRequest(link_));
}

void HttpContentController::webViewDidFinishLoad(UIWebView& /*webView*/) {
    // The delegate is held weakly; the lock keeps it alive during the call.
    if (auto d = delegate()) d->httpContentControllerwDidFinishLoad(*this);
}

void HttpContentController::webViewDidFailLoadWithError(UIWebView& /*webView*/, const NSError& error) {
    errorLabel_->setText(localized("Document loading failure"));
    errorLabel_->setHidden(false);
    if (auto d = delegate()) d->httpContentControllerDidFailLoadWithError(*this, error);
}
