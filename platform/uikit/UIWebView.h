#pragma once
// UIWebView: a web page in a view. With a page engine installed (setEngineFactory, chosen once at start) the
// engine loads, lays out, styles and scripts the page off screen; the view shows the engine's pictures of it
// and hands it taps, scrolls, typed text and the keys that edit it (Backspace, Delete, the caret keys: the
// view takes them while the page has a focused field).
// Without one, the view loads through the platform's URL loading (a blocking load on a worker thread) and
// shows the page's text; scripts are then not run but answered by the evaluator hook ("" without one).
// Either way the delegate is always called on the main thread, every main-frame load is recorded with its
// request's header fields and outcome, a load the delegate refuses (shouldStartLoadWithRequest) does not
// start, and a load started while another one runs, or stopLoading, supersedes the running one, which then
// reports nothing. A reply with any HTTP status is a finished load (the page is the server's); only a failed
// transfer fails the load. Only http and https pages are loaded. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/NSError.h"
#include "net/NSURLAuthenticationChallenge.h"
#include "net/NSURLRequest.h"
#include "uikit/UITextInput.h"
#include "uikit/UIView.h"

class CGImage;
class UILabel;
class UIScrollView;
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

// The page engine behind a view: one per view, driven from the main thread; it reports back through the
// view's engine* operations, on the main thread. Points are in the page's coordinates: the view's, with
// the origin where the page starts (UIWebView::scrollView's insets).
class UIWebViewEngine {
public:
    using ChallengeHandler = std::function<void(NSURLAuthenticationChallenge& challenge)>;
    virtual ~UIWebViewEngine() = default;
    // Starts a main-frame load; id names it in the engine's reports.
    virtual void load(std::uint64_t id, const NSURLRequest& request) = 0;
    virtual void stop() = 0;
    // Runs the script in the page; its result as text, "" when it fails, when the page does not answer in time
    // or when the answer is longer than UIWebView::kMaximumScriptResultBytes.
    virtual std::string evaluateScript(const std::string& script) = 0;
    virtual void setSize(CGSize size) = 0;
    virtual void tap(CGPoint point) = 0;
    // Scrolls what lies under the point so that the content moves by delta (positive y: further down shows).
    virtual void scroll(CGPoint point, CGPoint delta) = 0;
    // A mouse wheel turned over the point, delta as the window's scroll views take it (40 points a notch): the
    // page takes the notches as a browser's page does (what lies under the point scrolls, unless the page's own
    // handlers take the turn).
    virtual void wheel(CGPoint point, CGPoint delta) = 0;
    // Whether the page has the keyboard: only then does its focused field show its caret and its focus mark.
    virtual void setActive(bool active) = 0;
    virtual void insertText(const std::string& text) = 0;
    virtual void deleteBackward() = 0;
    // The desktop keyboard's Delete and caret keys, as in the application's own fields.
    virtual void deleteForward() = 0;
    virtual void moveCaret(UITextCaretMove move) = 0;
    virtual void pressReturn() = 0;
    // Ctrl+A: the focused field's whole text selected.
    virtual void selectAll() = 0;
    // Ctrl+C and Ctrl+X: the focused field's selection, answered on the main thread ("" for none, and for a
    // password field); a cut deletes it from the field, as an edit of the page, before it answers.
    virtual void copySelection(bool cut, std::function<void(std::string text)> copied) = 0;
    // Answers the TLS and authentication challenges of the page's loads, on the engine's thread.
    virtual void setChallengeHandler(ChallengeHandler handler) = 0;
};

class UIWebView : public UIView, public UIKeyInput {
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
    // The latest loads that started (up to kKeptLoads), oldest first, with their outcome once they ended. Only
    // the last one keeps its body: a load that starts releases the bodies of those before it.
    const std::vector<Load>& loads() const { return loads_; }
    static constexpr std::size_t kKeptLoads = 64;
    // The page shown: the body of the last load once it finished, as text ("" while another one loads).
    std::string pageText() const;

    // Records the script and answers it through the evaluator. The page's answer is its own (the page may
    // redefine what a script calls): one longer than kMaximumScriptResultBytes (UTF-8) is dropped with a log line
    // and answered as "", like a script that fails. The application's own scripts answer nothing.
    std::string stringByEvaluatingJavaScriptFromString(const std::string& script);
    static constexpr std::size_t kMaximumScriptResultBytes = 1 << 20;
    const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
    // Answers the TLS and authentication challenges of the view's loads (on the loading thread), as a web
    // view's navigation delegate may; without one the URL loading's default handling applies.
    using ChallengeHandler = std::function<void(NSURLAuthenticationChallenge& challenge)>;
    void setAuthenticationChallengeHandler(ChallengeHandler handler);

    using JavaScriptEvaluator = std::function<std::string(UIWebView& webView, const std::string& script)>;
    void setJavaScriptEvaluator(JavaScriptEvaluator evaluator) { evaluator_ = std::move(evaluator); }

    // The scroll view of the page: its content insets (which the view's controller sets to keep the page
    // clear of translucent bars) are where the page starts and ends within the view.
    const std::shared_ptr<UIScrollView>& scrollView() const { return scrollView_; }
    std::shared_ptr<UIScrollView> contentScrollView() override { return scrollView_; }

    void layoutSubviews() override;
    void drawRect(CGRect rect) override;

    // ---- The page engine
    using EngineFactory = std::function<std::unique_ptr<UIWebViewEngine>(const std::shared_ptr<UIWebView>& view)>;
    // Installs the engine every web view made afterwards loads with (null: the text layout). Set once at start.
    static void setEngineFactory(EngineFactory factory);
    static bool hasEngineFactory();
    // Whether this view loads with an engine (decided at its first load).
    bool usesEngine() const { return engine_ != nullptr; }
    // The engine's last picture of the page, the size of the view at its scale; null before the first.
    const std::shared_ptr<const CGImage>& pagePicture() const { return picture_; }
    // Whether a field of the page has the focus, so that typed text goes to the page.
    bool isEditingPage() const { return editingPage_; }

    // What the engine reports, on the main thread. A navigation the page starts (a link, a form) is put to
    // the delegate; decide gets the id that names it from then on, or 0 when it must not start.
    void engineNavigationRequested(const NSURLRequest& request, UIWebViewNavigationType type,
                                   std::function<void(std::uint64_t id)> decide);
    void engineNavigationEnded(std::uint64_t id, Load load);
    void enginePageDrawn(std::shared_ptr<const CGImage> picture);
    void engineFocusChanged(bool editing);
    // The engine shows no pages any more (it lost its display): the load in progress fails with the error, and
    // so does the page shown, for the delegate as a failed load, once.
    void engineEnded(const NSError& error);
    // The page shown, or the load in progress, ended in the engine (its process ended): it fails as above.
    void enginePageEnded(const NSError& error);

    // A mouse wheel turned over the point (the view's coordinates): the page takes it. False where no page of
    // the engine's lies under the point.
    bool scrollByWheel(CGPoint point, CGPoint delta);

    // Touches and typing reach the page through the engine.
    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;
    bool canBecomeFirstResponder() const override { return engine_ != nullptr; }
    bool hasText() const override { return editingPage_; }
    void insertText(std::string_view text) override;
    void deleteBackward() override;
    void deleteForward() override;
    void moveCaret(UITextCaretMove move) override;
    // Select All, Copy and Cut in the page's focused field; what is copied reaches the general pasteboard when
    // the page has answered.
    void selectAll() override;
    void copy() override;
    void cut() override;
    NSRange selectedRange() const override { return NSRange{0, 0}; }
    void setSelectedRange(NSRange) override {}
    void returnKeyPressed() override;
    bool wantsKeyboard() const override { return editingPage_; }

protected:
    // The page's field shows its caret while the view has the keyboard.
    void firstResponderDidChange(bool isFirst) override;

private:
    void commonInit();
    // Records a load as started and answers its token; a later load supersedes it.
    std::uint64_t beginLoad(const NSURLRequest& request);
    void finished(std::uint64_t token, Load load);
    bool ensureEngine();
    // Where the page is shown within the view: the bounds less the page's insets.
    CGRect pageRect() const;
    // A point of the view in the page's coordinates.
    CGPoint pagePoint(CGPoint point) const;

    std::weak_ptr<UIWebViewDelegate> delegate_;
    std::optional<NSURLRequest> request_;
    bool loading_ = false;
    std::uint64_t token_ = 0;
    std::vector<Load> loads_;
    std::vector<std::string> scripts_;
    JavaScriptEvaluator evaluator_;
    ChallengeHandler challengeHandler_;
    std::shared_ptr<UILabel> textLabel_;
    std::shared_ptr<UIScrollView> scrollView_;
    std::unique_ptr<UIWebViewEngine> engine_;
    bool engineChecked_ = false;
    bool engineEnded_ = false;
    std::shared_ptr<const CGImage> picture_;
    bool editingPage_ = false;
    // The finger on the page: where it went down and where it was last, and whether it has moved far enough
    // to scroll rather than tap.
    std::optional<CGPoint> touchStart_, touchLast_;
    bool scrolling_ = false;
};
