#include "uikit/UIWebView.h"

#include <cctype>

#include "dispatch/DispatchQueue.h"
#include "graphics/UIFont.h"
#include "net/NSURLConnection.h"
#include "uikit/UILabel.h"

namespace {
// The visible text of an HTML page, roughly: no scripts or styles, no tags, the common entities decoded and
// runs of white space folded.
std::string visibleText(const std::string& html) {
    std::string out;
    std::size_t i = 0;
    auto startsWithTag = [&](std::size_t at, std::string_view name) {
        if (at + 1 + name.size() > html.size()) return false;
        for (std::size_t k = 0; k < name.size(); ++k)
            if (std::tolower(static_cast<unsigned char>(html[at + 1 + k])) != name[k]) return false;
        return true;
    };
    while (i < html.size()) {
        char c = html[i];
        if (c == '<') {
            for (std::string_view skipped : {"script", "style"}) {
                if (startsWithTag(i, skipped)) {
                    std::string close = "</" + std::string(skipped);
                    std::size_t end = i;
                    while (end < html.size()) {
                        end = html.find("</", end);
                        if (end == std::string::npos) break;
                        if (startsWithTag(end + 1, skipped)) break;
                        end += 2;
                    }
                    i = end == std::string::npos ? html.size() : end;
                    break;
                }
            }
            std::size_t end = html.find('>', i);
            i = end == std::string::npos ? html.size() : end + 1;
            out += ' ';
            continue;
        }
        if (c == '&') {
            static const std::pair<std::string_view, char> entities[] = {
                {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&nbsp;", ' '}};
            bool decoded = false;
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
}

void UIWebView::loadRequest(const NSURLRequest& request) {
    auto self = std::dynamic_pointer_cast<UIWebView>(weak_from_this().lock());
    if (!self) return;
    if (auto d = delegate(); d && !d->webViewShouldStartLoadWithRequest(*this, request, UIWebViewNavigationType::Other))
        return;
    std::uint64_t token = ++token_;
    request_ = request;
    loading_ = true;
    Load started;
    started.request = request;
    loads_.push_back(started);
    if (auto d = delegate()) d->webViewDidStartLoad(*this);
    if (token != token_) return;  // the delegate started another load
    std::weak_ptr<UIWebView> weak = self;
    DispatchQueue::global()->async([weak, token, request, handler = challengeHandler_] {
        Load load;
        load.request = request;
        std::shared_ptr<NSURLResponse> response;
        NSError error;
        auto body = NSURLConnection::sendSynchronousRequest(request, &response, &error, handler);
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

void UIWebView::finished(std::uint64_t token, Load load) {
    if (token != token_) return;  // superseded
    loading_ = false;
    auto keep = weak_from_this().lock();
    // The record of this load is the last one started.
    if (!loads_.empty()) loads_.back() = load;
    if (load.error) {
        if (auto d = delegate()) d->webViewDidFailLoadWithError(*this, *load.error);
        return;
    }
    shownLoad_ = loads_.size() - 1;
    textLabel_->setText(visibleText(std::string(load.body.begin(), load.body.end())));
    setNeedsLayout();
    if (auto d = delegate()) d->webViewDidFinishLoad(*this);
}

void UIWebView::stopLoading() {
    if (!loading_) return;
    ++token_;
    loading_ = false;
}

void UIWebView::reload() {
    if (request_) loadRequest(NSURLRequest(*request_));
}

std::string UIWebView::pageText() const {
    if (!shownLoad_ || *shownLoad_ >= loads_.size()) return {};
    const auto& body = loads_[*shownLoad_].body;
    return std::string(body.begin(), body.end());
}

std::string UIWebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
    scripts_.push_back(script);
    if (!evaluator_) return {};
    auto evaluator = evaluator_;
    return evaluator(*this, script);
}

void UIWebView::layoutSubviews() {
    UIView::layoutSubviews();
    CGRect b = bounds();
    CGFloat width = std::max<CGFloat>(0, b.size.width - 16);
    CGSize s = textLabel_->sizeThatFits({width, 100000});
    textLabel_->setFrame(CGRectMake(8, 8, width, std::min(s.height, std::max<CGFloat>(0, b.size.height - 16))));
}
