#pragma once
// HttpContentController: a screen that shows one web page. Setting `link` loads it once the view is loaded;
// the delegate may replace the request before it goes out, name the error text and hear of the outcome.
// Pages of the application's own back end are loaded with the back end's trust (its shipped certificates
// and the client identity), as the API calls are; any other page gets the platform's default handling.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/NSError.h"
#include "foundation/NSURL.h"
#include "net/NSURLRequest.h"
#include "uikit/UIViewController.h"
#include "uikit/UIWebView.h"

class HttpContentController;
class NSURLAuthenticationChallenge;
class UIActivityIndicatorView;
class UILabel;

// Every method is optional: the defaults answer "not implemented".
class HttpContentControllerDelegate {
public:
    virtual ~HttpContentControllerDelegate() = default;
    using RequestCompletion = std::function<void(NSURLRequest request)>;
    // Answers true when it takes the request: it then calls the completion once (on any thread) with the
    // request to load instead.
    virtual bool httpContentControllerShouldChangeRequest(HttpContentController&, const NSURLRequest&,
                                                          RequestCompletion) {
        return false;
    }
    // The text shown for a failed load; nullopt leaves the default text.
    virtual std::optional<std::string> httpContentControllerDescriptionForError(HttpContentController&,
                                                                                const std::optional<NSError>&) {
        return std::nullopt;
    }
    virtual void httpContentControllerDidFailLoadWithError(HttpContentController&, const std::optional<NSError>&) {}
    virtual void httpContentControllerwDidFinishLoad(HttpContentController&) {}
};

class HttpContentController : public UIViewController, public UIWebViewDelegate {
public:
    HttpContentController();

    // Outlets, held weakly: the scene's view owns them.
    std::shared_ptr<UIWebView> webView() const { return webView_.lock(); }
    void setWebView(const std::shared_ptr<UIWebView>& v) { webView_ = v; }
    std::shared_ptr<UILabel> errorLabel() const { return errorLabel_.lock(); }
    void setErrorLabel(const std::shared_ptr<UILabel>& v) { errorLabel_ = v; }
    std::shared_ptr<UIActivityIndicatorView> throbber() const { return throbber_.lock(); }
    void setThrobber(const std::shared_ptr<UIActivityIndicatorView>& v) { throbber_ = v; }

    bool displayErrors() const { return displayErrors_; }
    void setDisplayErrors(bool display) { displayErrors_ = display; }
    const std::optional<NSURL>& link() const { return link_; }
    // Loads the page when the view is loaded already; otherwise the view's loading does.
    void setLink(std::optional<NSURL> link);
    std::shared_ptr<HttpContentControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<HttpContentControllerDelegate>& d) { delegate_ = d; }

    void viewDidLoad() override;

    void webViewDidFinishLoad(UIWebView& webView) override;
    void webViewDidFailLoadWithError(UIWebView& webView, const NSError& error) override;

    // The scene's views: the web view filling the screen, the error label and the activity indicator, each
    // connected to its outlet. For the storyboard scenes of web-content screens.
    static void buildContentView(HttpContentController& controller);

    // Whether the URL is an https address of the application's back end (its host and port).
    static bool isBackendURL(const NSURL& url);

protected:
    void changeRequestIfNeeded(const NSURLRequest& request, std::function<void(NSURLRequest)> doneBlock);

private:
    void loadLink();
    void showError(const std::optional<NSError>& error);

    std::weak_ptr<UIWebView> webView_;
    std::weak_ptr<UILabel> errorLabel_;
    std::weak_ptr<UIActivityIndicatorView> throbber_;
    bool displayErrors_ = true;
    std::optional<NSURL> link_;
    std::weak_ptr<HttpContentControllerDelegate> delegate_;
};
