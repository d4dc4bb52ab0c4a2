#pragma once
// HttpContentController: the screen that shows one web page. Assigning `link` loads it (once the view has
// loaded); a delegate may rewrite the request first, on any thread, and may give the text shown on failure.
// The web view stays invisible until the page has loaded, an activity indicator runs while it loads, and a
// failure (a failed transfer, or the link answered with an HTTP error status) shows a text instead. The web view is only ever driven on the main thread. Pages of the
// application's own back end are loaded with the back end's trust (its shipped certificates and the client
// identity); any other page gets the platform's default handling. Portrait only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/NSURL.h"
#include "net/NSURLRequest.h"
#include "uikit/UIViewController.h"
#include "uikit/UIWebView.h"

struct NSError;
class UIActivityIndicatorView;
class UILabel;
class HttpContentController;

// Every method is optional: the defaults do what the screen does without a delegate.
class HttpContentControllerDelegate {
public:
    virtual ~HttpContentControllerDelegate() = default;
    virtual void httpContentControllerDidFailLoadWithError(HttpContentController&, const NSError*) {}
    // Call completionHandler (from any thread) with the request to load; the page loads only then.
    virtual void httpContentControllerShouldChangeRequest(HttpContentController&, const NSURLRequest& request,
                                                          const std::function<void(const NSURLRequest&)>& completionHandler) {
        completionHandler(request);
    }
    // The text shown on failure; none gives the screen's own.
    virtual std::optional<std::string> httpContentControllerDescriptionForError(HttpContentController&, const NSError*) {
        return std::nullopt;
    }
    // The "w" belongs to the name callers answer.
    virtual void httpContentControllerwDidFinishLoad(HttpContentController&) {}
};

class HttpContentController : public UIViewController, public UIWebViewDelegate {
public:
    HttpContentController();
    ~HttpContentController() override;

    // Outlets; a scene connects them, else the screen makes its own when its view loads.
    const std::shared_ptr<UIWebView>& webView() const { return webView_; }
    void setWebView(std::shared_ptr<UIWebView> v) { webView_ = std::move(v); }
    const std::shared_ptr<UILabel>& errorLabel() const { return errorLabel_; }
    void setErrorLabel(std::shared_ptr<UILabel> v) { errorLabel_ = std::move(v); }
    const std::shared_ptr<UIActivityIndicatorView>& throbber() const { return throbber_; }
    void setThrobber(std::shared_ptr<UIActivityIndicatorView> v) { throbber_ = std::move(v); }

    bool displayErrors() const { return displayErrors_; }
    void setDisplayErrors(bool v) { displayErrors_ = v; }

    // Every assignment, of the same link or of none too, loads again once the view has loaded.
    const std::optional<NSURL>& link() const { return link_; }
    void setLink(std::optional<NSURL> link);

    // Held weakly.
    std::shared_ptr<HttpContentControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<HttpContentControllerDelegate>& d) { delegate_ = d; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

    void webViewDidFinishLoad(UIWebView& webView) override;
    void webViewDidFailLoadWithError(UIWebView& webView, const NSError& error) override;

    bool shouldAutorotate() const override { return true; }
    UIInterfaceOrientationMask supportedInterfaceOrientations() const override;

    // Makes the three views a scene connects (the web view filling the screen, the error label, the indicator)
    // and connects them; screens made in code get them when their view loads.
    static void buildContentView(HttpContentController& controller);
    // Whether the URL is an https address of the application's back end (its host and port): its pages are
    // loaded with the back end's trust, as the API calls are.
    static bool isBackendURL(const NSURL& url);

    // The text shown on failure when the delegate gives none.
    static constexpr const char* defaultErrorText = "Failed to load page";

protected:
    // What a failure does; the web view's callback passes its error here.
    void failLoad(const NSError* error);

private:
    void loadLink();
    void changeRequestIfNeeded(const NSURLRequest& request, std::function<void(const NSURLRequest&)> doneBlock);
    void loadRequest(const NSURLRequest& request);

    std::shared_ptr<UIWebView> webView_;
    std::shared_ptr<UILabel> errorLabel_;
    std::shared_ptr<UIActivityIndicatorView> throbber_;
    bool displayErrors_ = true;
    std::optional<NSURL> link_;
    // The load of the link has started and not ended yet.
    bool documentPending_ = false;
    std::weak_ptr<HttpContentControllerDelegate> delegate_;
};
