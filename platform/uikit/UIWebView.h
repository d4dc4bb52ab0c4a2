#pragma once
// UIWebView: the web view stand-in. It loads a request through the platform's URL loading (a blocking load on a
// worker thread; the delegate is always called on the main thread), keeps the page it loaded (the response and
// its body, shown as plain text) and records every load it made with the request's header fields. A load the
// delegate refuses (shouldStartLoadWithRequest) does not start; a load started while another one runs, or
// stopLoading, supersedes the running one, which then reports nothing. A reply with any HTTP status is a
// finished load (the page is the server's); only a failed transfer fails the load. Scripts are not run: each
// evaluation is recorded and answered by the evaluator hook ("" without one). Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/NSError.h"
#include "net/NSURLAuthenticationChallenge.h"
#include "net/NSURLRequest.h"
#include "uikit/UIView.h"

class UILabel;
class UIWebView;

enum class UIWebViewNavigationType { LinkClicked = 0, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

class UIWebViewDelegate {
public:
    virtual ~UIWebViewDelegate() = default;
    virtual bool webViewShouldStartLoadWithRequest(UIWebView&, const NSURLRequest&, UIWebViewNavigationType) {
        return true;
    }
    virtual void webViewDidStartLoad(UIWebView&) {}
    virtual void webViewDidFinishLoad(UIWebView&) {}
    virtual void webViewDidFailLoadWithError(UIWebView&, const NSError&) {}
};

class UIWebView : public UIView {
public:
    struct Load {
        NSURLRequest request;
        long statusCode = 0;  // 0 when the load failed or the URL is not http(s)
        std::string MIMEType;
        NSData body;
        std::optional<NSError> error;
    };

    UIWebView();
    explicit UIWebView(CGRect frame);
    ~UIWebView() override;

    // Held weakly, as the platform does.
    std::shared_ptr<UIWebViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UIWebViewDelegate>& d) { delegate_ = d; }

    void loadRequest(const NSURLRequest& request);
    void stopLoading();
    // Loads the current request again.
    void reload();
    bool isLoading() const { return loading_; }
    // The request of the page shown or loading.
    const std::optional<NSURLRequest>& request() const { return request_; }
    // Every load that started, oldest first, with its outcome once it ended.
    const std::vector<Load>& loads() const { return loads_; }
    // The page shown: the body of the last finished load, as text.
    std::string pageText() const;

    // Records the script and answers it through the evaluator.
    std::string stringByEvaluatingJavaScriptFromString(const std::string& script);
    const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
    // Answers the TLS and authentication challenges of the view's loads (on the loading thread), as a web
    // view's navigation delegate may; without one the URL loading's default handling applies.
    using ChallengeHandler = std::function<void(NSURLAuthenticationChallenge& challenge)>;
    void setAuthenticationChallengeHandler(ChallengeHandler handler) { challengeHandler_ = std::move(handler); }

    using JavaScriptEvaluator = std::function<std::string(UIWebView& webView, const std::string& script)>;
    void setJavaScriptEvaluator(JavaScriptEvaluator evaluator) { evaluator_ = std::move(evaluator); }

    void layoutSubviews() override;

private:
    void commonInit();
    void finished(std::uint64_t token, Load load);

    std::weak_ptr<UIWebViewDelegate> delegate_;
    std::optional<NSURLRequest> request_;
    bool loading_ = false;
    std::uint64_t token_ = 0;
    std::vector<Load> loads_;
    std::optional<std::size_t> shownLoad_;
    std::vector<std::string> scripts_;
    JavaScriptEvaluator evaluator_;
    ChallengeHandler challengeHandler_;
    std::shared_ptr<UILabel> textLabel_;
};
