/*
 * Shows web pages in a view, either through a page engine made by a registered factory or, where
 * there is none, by fetching the page itself and showing its text in a label. Both paths start a
 * load with beginLoad, which hands out a token, and end in finished, which drops a result whose
 * token is no longer the current one. Starting another load or stopping one therefore only has to
 * change the token. Touches, wheel and typing are passed to the engine, in coordinates of the page
 * area left after the scroll view's insets. View state is touched on the main queue; only the
 * fetch runs in the background, and only the factory is guarded by a lock.
 */
#include "uikit/UIWebView.h"

#include <cctype>
#include <cmath>
#include <mutex>

#include "dispatch/DispatchQueue.h"
#include "graphics/CGImage.h"
#include "graphics/UIFont.h"
#include "graphics/UIImage.h"
#include "net/NSURLConnection.h"
#include "net/NSURLError.h"
#include "uikit/UIEvent.h"
#include "uikit/UIKitLocalization.h"
#include "uikit/UILabel.h"
#include "uikit/UIPasteboard.h"
#include "uikit/UIScrollView.h"

namespace {

// How far a finger moves before it scrolls the page instead of tapping it.
constexpr CGFloat kScrollSlop = 10;

std::mutex& factoryMutex() {
    static std::mutex m;
    return m;
}

// Callers hold factoryMutex while they use the returned reference.
UIWebView::EngineFactory& engineFactory() {
    static auto* f = new UIWebView::EngineFactory;  // never freed: views may outlive exit handlers
    return *f;
}

// The scheme is lower-cased in a local copy first, so "HTTPS" passes as well; a request without a
// URL does not.
bool isWebURL(const NSURLRequest& request) {
    if (!request.URL()) return false;
    auto scheme = request.URL()->scheme();
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "http" || scheme == "https";
}

// The visible text of an HTML page, roughly: no scripts or styles, no tags, the common entities decoded and
// runs of white space folded.
std::string visibleText(const std::string& html) {
    std::string out;
    std::size_t i = 0;
    // Compares the name with what follows position at, so at is the index of the character just
    // before it: the '<' of an opening tag or the '/' of a closing one. The name must be given in
    // lower case, as only the page's side is folded.
    auto startsWithTag = [&](std::size_t at, std::string_view name) {
        if (at + 1 + name.size() > html.size()) return false;
        for (std::size_t k = 0; k < name.size(); ++k)
            if (std::tolower(static_cast<unsigned char>(html[at + 1 + k])) != name[k]) return false;
        return true;
    };
    while (i < html.size()) {
        char c = html[i];
        if (c == '<') {
            // Jumps from a script or style element to its closing tag, which the code below then
            // removes like any other tag. In "<script>x</script>y" the search goes from 0 to the
            // "</" at 9, the '>' is found at 17 and reading goes on at 18 with 'y'. An element
            // that is never closed swallows the rest of the page.
            for (std::string_view skipped : {"script", "style"}) {
                if (startsWithTag(i, skipped)) {
                    std::string close = "</" + std::string(skipped);
                    std::size_t end = i;
                    while (end < html.size()) {
                        end = html.find("</", end);
                        if (end == std::string::npos) break;
                        if (startsWithTag(end + 1, skipped)) break;
                        // Steps past a closing tag of another name; without this the next find
                        // would stop at the same place for ever.
                        end += 2;
                    }
                    i = end == std::string::npos ? html.size() : end;
                    break;
                }
            }
            std::size_t end = html.find('>', i);
            i = end == std::string::npos ? html.size() : end + 1;
            // A tag leaves a space so that words on either side stay apart: "a<br>b" becomes "a
            // b". Surplus spaces are folded below.
            out += ' ';
            continue;
        }
        if (c == '&') {
            static const std::pair<std::string_view, char> entities[] = {
                {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&nbsp;", ' '}};
            bool decoded = false;
            // Reading goes on after the decoded entity, so nothing is decoded twice: "&amp;lt;"
            // gives the text "&lt;". An ampersand that starts none of these is kept as it is.
            for (const auto& [name, ch] : entities)
                if (html.compare(i, name.size(), name) == 0) {
                    out += ch;
                    i += name.size();
                    decoded = true;
                    break;
                }
            if (decoded) continue;
        }
        out += c;
        ++i;
    }
    std::string folded;
    // Starting as if a space had just been written drops leading white space; a trailing one is
    // removed after the loop.
    bool space = true;
    for (char c : out) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!space) folded += ' ';
            space = true;
        } else {
            folded += c;
            space = false;
        }
    }
    if (!folded.empty() && folded.back() == ' ') folded.pop_back();
    return folded;
}
// The page's scroll view: it holds the page's insets; the view lays the page out again when they change.
class PageScrollView final : public UIScrollView {
public:
    using UIScrollView::UIScrollView;
    void setContentInset(UIEdgeInsets insets) override {
        UIScrollView::setContentInset(insets);
        if (auto* page = superviewPointer()) page->setNeedsLayout();
    }
};
}  // namespace

UIWebView::UIWebView() { commonInit(); }
UIWebView::UIWebView(CGRect frame) : UIView(frame) { commonInit(); }
UIWebView::~UIWebView() = default;

void UIWebView::commonInit() {
    setBackgroundColor(UIColor::whiteColor());
    textLabel_ = std::make_shared<UILabel>();
    textLabel_->setNumberOfLines(0);
    textLabel_->setFont(UIFont::systemFontOfSize(15));
    textLabel_->setUserInteractionEnabled(false);
    addSubview(textLabel_);
    // The page takes the touches itself; the scroll view only holds where the page lies.
    scrollView_ = std::make_shared<PageScrollView>(bounds());
    scrollView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    scrollView_->setUserInteractionEnabled(false);
    addSubview(scrollView_);
}

// With bounds of 320 by 480 and a top inset of 64, the page lies at y 64 and is 416 high.
CGRect UIWebView::pageRect() const { return UIEdgeInsetsInsetRect(bounds(), scrollView_->contentInset()); }

CGPoint UIWebView::pagePoint(CGPoint point) const {
    CGRect page = pageRect();
    return CGPointMake(point.x - page.origin.x, point.y - page.origin.y);
}

void UIWebView::setEngineFactory(EngineFactory factory) {
    std::lock_guard lock(factoryMutex());
    engineFactory() = std::move(factory);
}

bool UIWebView::hasEngineFactory() {
    std::lock_guard lock(factoryMutex());
    return static_cast<bool>(engineFactory());
}

// The factory is asked once per view, and the answer stands: a view that got no engine keeps using
// the label, even if a factory is set later. This cannot be done in the constructor, where
// weak_from_this does not yet lead to the view.
bool UIWebView::ensureEngine() {
    if (engineChecked_) return engine_ != nullptr;
    engineChecked_ = true;
    EngineFactory factory;
    {
        // The factory is copied under the lock and called outside it, since a factory that itself
        // used setEngineFactory or hasEngineFactory would otherwise deadlock.
        std::lock_guard lock(factoryMutex());
        factory = engineFactory();
    }
    auto self = std::dynamic_pointer_cast<UIWebView>(weak_from_this().lock());
    if (!factory || !self) return false;
    engine_ = factory(self);
    if (!engine_) return false;
    // A handler set before the engine existed was only stored, so it is passed on here.
    engine_->setChallengeHandler(challengeHandler_);
    engine_->setSize(pageRect().size);
    textLabel_->setHidden(true);
    return true;
}

void UIWebView::setAuthenticationChallengeHandler(ChallengeHandler handler) {
    challengeHandler_ = std::move(handler);
    if (engine_) engine_->setChallengeHandler(challengeHandler_);
}

// A view not held by a shared_ptr loads nothing. The strong reference taken here keeps the view
// alive through the delegate calls, while the queued blocks hold only a weak one, so a pending
// load does not prolong its life.
void UIWebView::loadRequest(const NSURLRequest& request) {
    auto self = std::dynamic_pointer_cast<UIWebView>(weak_from_this().lock());
    if (!self) return;
    if (auto d = delegate(); d && !d->webViewShouldStartLoadWithRequest(*this, request, UIWebViewNavigationType::Other))
        return;
    std::uint64_t token = beginLoad(request);
    if (auto d = delegate()) d->webViewDidStartLoad(*this);
    if (token != token_) return;  // the delegate started another load
    std::weak_ptr<UIWebView> weak = self;
    if (ensureEngine()) {
        if (isWebURL(request)) {
            engine_->load(token, request);
            return;
        }
        // Only web pages are loaded: anything else fails as the URL loading would.
        Load refused;
        refused.request = request;
        refused.error = NSURLErrorMake(NSURLErrorUnsupportedURL, request.URL() ? request.URL()->absoluteString() : "");
        // Reported from the main queue, so the delegate hears of the failure after this call has
        // returned, and a stopLoading before then still silences it.
        DispatchQueue::main()->async([weak, token, refused] {
            if (auto s = weak.lock()) s->finished(token, refused);
        });
        return;
    }
    // Pages are asked for in the application's language, as the page engine asks for them.
    NSURLRequest sent = request;
    // Only the copy gets the header; the recorded request, which reload uses again, stays as the
    // caller gave it.
    if (!sent.valueForHTTPHeaderField("Accept-Language")) sent.setValue(UIKitLocalization::language(), "Accept-Language");
    // The synchronous fetch would block the main thread. The challenge handler is captured by
    // value, so replacing it later does not affect a fetch under way.
    DispatchQueue::global()->async([weak, token, request, sent, handler = challengeHandler_] {
        Load load;
        load.request = request;
        std::shared_ptr<NSURLResponse> response;
        NSError error;
        auto body = NSURLConnection::sendSynchronousRequest(sent, &response, &error, handler);
        // Any body counts as success, whatever the status code; that is only recorded.
        if (body) {
            load.body = std::move(*body);
            if (response) load.MIMEType = response->MIMEType();
            if (auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(response)) load.statusCode = http->statusCode();
        } else {
            load.error = error;
        }
        DispatchQueue::main()->async([weak, token, load = std::move(load)]() mutable {
            if (auto s = weak.lock()) s->finished(token, std::move(load));
        });
    });
}

std::uint64_t UIWebView::beginLoad(const NSURLRequest& request) {
    request_ = request;
    loading_ = true;
    // A page that reloads itself must not pile up what it loaded: the bodies go, and the oldest records.
    for (auto& earlier : loads_) NSData().swap(earlier.body);
    // Leaves kKeptLoads - 1 records, so that the one added below brings the list to kKeptLoads at
    // most.
    if (loads_.size() >= kKeptLoads) loads_.erase(loads_.begin(), loads_.end() - (kKeptLoads - 1));
    Load started;
    started.request = request;
    loads_.push_back(started);
    return ++token_;
}

void UIWebView::finished(std::uint64_t token, Load load) {
    if (token != token_) return;  // superseded
    // The flag and the record are updated before the delegate is called, because pageText answers
    // nothing while loading_ is set and reads the last record.
    loading_ = false;
    auto keep = weak_from_this().lock();
    // The record of this load is the last one started.
    if (!loads_.empty()) loads_.back() = load;
    if (load.error) {
        if (auto d = delegate()) d->webViewDidFailLoadWithError(*this, *load.error);
        return;
    }
    if (!engine_) {
        textLabel_->setText(visibleText(std::string(load.body.begin(), load.body.end())));
        setNeedsLayout();
    }
    if (auto d = delegate()) d->webViewDidFinishLoad(*this);
}

// The delegate is not told. A fetch already running in the background goes on, but its result
// fails the token check in finished.
void UIWebView::stopLoading() {
    if (!loading_) return;
    ++token_;
    loading_ = false;
    if (engine_) engine_->stop();
}

void UIWebView::reload() {
    // Passes a copy, because the delegate may start another load and beginLoad assigns request_,
    // which would change the request under a reference to it.
    if (request_) loadRequest(NSURLRequest(*request_));
}

// The page's source as loaded, not its visible text; empty during a load and after a failed one.
std::string UIWebView::pageText() const {
    if (loading_ || loads_.empty() || loads_.back().error) return {};
    const auto& body = loads_.back().body;
    return std::string(body.begin(), body.end());
}

std::string UIWebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
    // Recorded even when neither an engine nor an evaluator is there to run it.
    scripts_.push_back(script);
    if (engine_) return engine_->evaluateScript(script);
    if (!evaluator_) return {};
    // The local copy keeps the function alive if it replaces evaluator_ while it runs.
    auto evaluator = evaluator_;
    return evaluator(*this, script);
}

void UIWebView::layoutSubviews() {
    UIView::layoutSubviews();
    CGRect page = pageRect();
    if (engine_) {
        engine_->setSize(page.size);
        return;
    }
    // Leaves 8 points on each side, so a page 320 wide gives 304 for text. The large height lets
    // the label report its natural height, which is then cut to the page's.
    CGFloat width = std::max<CGFloat>(0, page.size.width - 16);
    CGSize s = textLabel_->sizeThatFits({width, 100000});
    textLabel_->setFrame(CGRectMake(page.origin.x + 8, page.origin.y + 8, width,
                                    std::min(s.height, std::max<CGFloat>(0, page.size.height - 16))));
}

void UIWebView::drawRect(CGRect rect) {
    UIView::drawRect(rect);
    if (!picture_) return;
    // The picture is of the page at its size; it fills the page's place.
    CGRect page = pageRect();
    if (page.size.width <= 0 || page.size.height <= 0) return;
    // A picture 640 pixels wide on a page 320 wide gives scale 2, so the image's width in points
    // matches the page's.
    CGFloat scale = static_cast<CGFloat>(picture_->width()) / page.size.width;
    UIImage::imageWithCGImage(picture_, scale > 0 ? scale : 1)->drawInRect(page);
}

// ---- What the engine reports

void UIWebView::engineNavigationRequested(const NSURLRequest& request, UIWebViewNavigationType type,
                                          std::function<void(std::uint64_t id)> decide) {
    // Each path calls decide once: with 0 for a refused navigation, otherwise with the new load's
    // token, which the engine hands back in engineNavigationEnded. The reference held here keeps
    // the view alive should the delegate let go of it.
    auto keep = weak_from_this().lock();
    if (!isWebURL(request)) return decide(0);
    if (auto d = delegate(); d && !d->webViewShouldStartLoadWithRequest(*this, request, type)) return decide(0);
    decide(beginLoad(request));
    if (auto d = delegate()) d->webViewDidStartLoad(*this);
}

void UIWebView::engineNavigationEnded(std::uint64_t id, Load load) {
    // The engine reports the outcome; the request is the one the load started with.
    if (id == token_ && !loads_.empty()) load.request = loads_.back().request;
    finished(id, std::move(load));
}

void UIWebView::engineEnded(const NSError& error) {
    const bool first = !engineEnded_;
    engineEnded_ = true;
    // Later reports pass only if a load is waiting for its outcome, so the delegate does not hear
    // of the same dead engine again and again.
    if (first || loading_) enginePageEnded(error);
}

void UIWebView::enginePageEnded(const NSError& error) {
    auto keep = weak_from_this().lock();
    if (loading_) {
        Load failed;
        failed.error = error;
        engineNavigationEnded(token_, std::move(failed));
        return;
    }
    // The page shown no longer answers: it goes as a page that failed to load would.
    if (request_)
        if (auto d = delegate()) d->webViewDidFailLoadWithError(*this, error);
}

void UIWebView::enginePageDrawn(std::shared_ptr<const CGImage> picture) {
    picture_ = std::move(picture);
    setNeedsDisplay();
}

void UIWebView::engineFocusChanged(bool editing) {
    editingPage_ = editing;
    if (editing && !isFirstResponder()) becomeFirstResponder();
    else if (!editing && isFirstResponder()) resignFirstResponder();
}

// ---- Touches and typing

void UIWebView::touchesBegan(const UITouchSet& touches, UIEvent* event) {
    if (!engine_ || touches.empty()) return UIView::touchesBegan(touches, event);
    touchStart_ = touchLast_ = pagePoint(touches.front()->locationInView(this));
    scrolling_ = false;
}

void UIWebView::touchesMoved(const UITouchSet& touches, UIEvent* event) {
    if (!engine_ || touches.empty() || !touchStart_) return UIView::touchesMoved(touches, event);
    CGPoint p = pagePoint(touches.front()->locationInView(this));
    // Moving by 6 and 8 is exactly 10 and still a tap. Once scrolling has begun it lasts until the
    // touch ends, even if the finger comes back.
    if (!scrolling_ && std::hypot(p.x - touchStart_->x, p.y - touchStart_->y) > kScrollSlop) scrolling_ = true;
    if (!scrolling_) return;
    // The content follows the finger: dragging up shows what lies further down.
    engine_->scroll(*touchStart_, CGPointMake(touchLast_->x - p.x, touchLast_->y - p.y));
    touchLast_ = p;
}

void UIWebView::touchesEnded(const UITouchSet& touches, UIEvent* event) {
    if (!engine_ || !touchStart_) return UIView::touchesEnded(touches, event);
    // The tap goes where the finger came down, not where it was lifted.
    if (!scrolling_) engine_->tap(*touchStart_);
    touchStart_.reset();
    touchLast_.reset();
    scrolling_ = false;
}

void UIWebView::touchesCancelled(const UITouchSet& touches, UIEvent* event) {
    if (!engine_) return UIView::touchesCancelled(touches, event);
    touchStart_.reset();
    touchLast_.reset();
    scrolling_ = false;
}

bool UIWebView::scrollByWheel(CGPoint point, CGPoint delta) {
    // The point is in the view's coordinates; over the insets the answer is false and the engine
    // hears nothing.
    if (!engine_ || !CGRectContainsPoint(pageRect(), point)) return false;
    engine_->wheel(pagePoint(point), delta);
    return true;
}

void UIWebView::firstResponderDidChange(bool isFirst) {
    if (engine_) engine_->setActive(isFirst);
}

void UIWebView::insertText(std::string_view text) {
    if (engine_) engine_->insertText(std::string(text));
}

void UIWebView::deleteBackward() {
    if (engine_) engine_->deleteBackward();
}

void UIWebView::deleteForward() {
    if (engine_) engine_->deleteForward();
}

void UIWebView::moveCaret(UITextCaretMove move) {
    if (engine_) engine_->moveCaret(move);
}

void UIWebView::selectAll() {
    if (engine_) engine_->selectAll();
}

namespace {
void putOnPasteboard(std::string text) {
    // An empty selection leaves the pasteboard's contents alone.
    if (!text.empty()) UIPasteboard::generalPasteboard()->setString(std::move(text));
}
}  // namespace

void UIWebView::copy() {
    // The callback is a plain function that holds no reference to the view, so it does not depend
    // on the view still being there.
    if (engine_) engine_->copySelection(false, putOnPasteboard);
}

void UIWebView::cut() {
    if (engine_) engine_->copySelection(true, putOnPasteboard);
}

void UIWebView::returnKeyPressed() {
    if (engine_) engine_->pressReturn();
}
