#pragma once
// A web page screen: loads its link when the view loads and tells its delegate when the page has loaded or
// has failed (showing its own error label then). The sign-in's terms page is one.
#include <memory>
#include <optional>

#include "foundation/NSError.h"
#include "foundation/NSURL.h"
#include "uikit/UIViewController.h"
#include "uikit/UIWebView.h"

class HttpContentController;
class UILabel;

class HttpContentControllerDelegate {
public:
    virtual ~HttpContentControllerDelegate() = default;
    virtual void httpContentControllerwDidFinishLoad(HttpContentController&) {}
    virtual void httpContentControllerDidFailLoadWithError(HttpContentController&, const NSError&) {}
};

class HttpContentController : public UIViewController, public UIWebViewDelegate {
public:
    HttpContentController();

    const std::optional<NSURL>& link() const { return link_; }
    void setLink(std::optional<NSURL> link) { link_ = std::move(link); }
    std::shared_ptr<HttpContentControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<HttpContentControllerDelegate>& delegate) { delegate_ = delegate; }
    const std::shared_ptr<UIWebView>& webView() const { return webView_; }
    const std::shared_ptr<UILabel>& errorLabel() const { return errorLabel_; }

    void viewDidLoad() override;
    void webViewDidFinishLoad(UIWebView& webView) override;
    void webViewDidFailLoadWithError(UIWebView& webView, const NSError& error) override;

private:
    std::optional<NSURL> link_;
    std::weak_ptr<HttpContentControllerDelegate> delegate_;
    std::shared_ptr<UIWebView> webView_;
    std::shared_ptr<UILabel> errorLabel_;
};
