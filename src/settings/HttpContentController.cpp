/*
 * Shows one linked page in a web view, with a spinner while it loads and an error text when it
 * fails. Setting the link or loading the view leads to loadLink, which lets the delegate change
 * the request and then passes it to loadRequest; the web view's callbacks end in the page being
 * revealed or in failLoad. The web view and the error label stay in the view tree and are shown or
 * hidden through their alpha. The pending flag tells the answer to the requested document from
 * those of pages opened from it. Authentication challenges from the back end are answered with the
 * shipped certificates and client identity, others by default handling.
 */
#include "settings/HttpContentController.h"

#include <cmath>
#include <utility>

#include "dispatch/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/NSError.h"
#include "foundation/NSFileManager.h"
#include "net/NSURLAuthenticationChallenge.h"
#include "net/NSURLError.h"
#include "net/SecCertificate.h"
#include "net/SecTrust.h"
#include "transport/HTTPClient.h"
#include "transport/HTTPClientRequest.h"
#include "transport/HTTPClientSender.h"
#include "transport/TransportText.h"
#include "graphics/UIColor.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UILabel.h"
#include "uikit/UIScreen.h"
#include "uikit/UIWindow.h"
#include "util/DownloadLimits.h"

namespace {

// Fills in the port a URL leaves out, so that an https URL without a port equals the same one with
// 443. Any scheme but https counts as 80.
int effectivePort(const NSURL& url) { return url.port().value_or(url.scheme() == "https" ? 443 : 80); }

// Reads a certificate in binary DER form or as PEM text, and gives null when the file cannot be
// read or holds neither.
std::shared_ptr<SecCertificate> certificateFromFile(const std::string& path) {
    auto bytes = NSFileManager::defaultManager().contentsAtPath(path);
    if (!bytes) return nullptr;
    if (auto der = SecCertificateCreateWithData(*bytes)) return der;
    std::string text(bytes->begin(), bytes->end());
    // Bytes that are neither DER nor valid text cannot be PEM, so the search for markers is
    // skipped.
    if (!transport::isValidUTF8(text)) return nullptr;
    for (std::string_view marker : {"-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----"})
        if (auto at = text.find(marker); at != std::string::npos) text.erase(at, marker.size());
    // With the marker lines erased, only the Base64 body is left to decode.
    auto decoded = transport::decodeBase64Lenient(text);
    return decoded ? SecCertificateCreateWithData(*decoded) : nullptr;
}

// The back end's challenges get the API's answers: its chain must end in a shipped certificate, and the
// client identity is the shipped one.
void answerBackendChallenge(NSURLAuthenticationChallenge& challenge) {
    auto& sender = challenge.sender();
    const auto& space = challenge.protectionSpace();
    // This request is made only to read the certificate settings of the API client; it is not sent
    // from here.
    auto settings = HTTPClient::instance()->anonymousRequest("");
    if (space.authenticationMethod() == NSURLAuthenticationMethodServerTrust) {
        auto trust = space.serverTrust();
        // Names that lead to no file or to no readable certificate add no anchor.
        std::vector<std::shared_ptr<SecCertificate>> anchors;
        if (settings->serverCertificateFiles())
            for (auto& name : *settings->serverCertificateFiles())
                if (auto path = HTTPClient::Sender::pathForResource(name))
                    if (auto cert = certificateFromFile(*path)) anchors.push_back(std::move(cert));
        if (trust) {
            trust->setAnchorCertificates(std::move(anchors));
            auto result = trust->evaluate();
            // Both results mean success: Unspecified is a valid chain for which the user has set
            // no explicit preference.
            if (result == SecTrustResultType::Proceed || result == SecTrustResultType::Unspecified)
                return sender.useCredential(NSURLCredential::credentialForTrust(trust), challenge);
            ZDLogError("Web content: the back end's certificate is not trusted: {}", trust->failureReason());
        }
        // A missing trust object and a failed evaluation both end here. Default handling would
        // judge the chain by the system's own roots instead of the shipped certificates.
        return sender.cancelAuthenticationChallenge(challenge);
    }
    if (space.authenticationMethod() == NSURLAuthenticationMethodClientCertificate) {
        std::optional<NSData> archive;
        if (auto path = HTTPClient::Sender::pathForResource(settings->clientPublicKeyFile()))
            archive = NSFileManager::defaultManager().contentsAtPath(*path);
        std::vector<SecPKCS12ImportItem> items;
        // The order of the tests matters: the passphrase is dereferenced only when present, and
        // the first item is looked at only after a successful, non-empty import.
        if (archive && settings->clientPublicKeyPassphrase() &&
            SecPKCS12Import(*archive, *settings->clientPublicKeyPassphrase(), items) == errSecSuccess &&
            !items.empty() && items.front().identity) {
            auto& item = items.front();
            // Persistence None keeps the credential out of the credential storage.
            return sender.useCredential(NSURLCredential::credentialWithIdentity(item.identity, item.certChain,
                                                                                NSURLCredentialPersistence::None),
                                        challenge);
        }
        ZDLogError("Web content: no client identity for the back end");
        return sender.cancelAuthenticationChallenge(challenge);
    }
    // Other methods, such as a password prompt, are left to the system.
    sender.performDefaultHandlingForAuthenticationChallenge(challenge);
}

}  // namespace

HttpContentController::HttpContentController() = default;
HttpContentController::~HttpContentController() = default;

UIInterfaceOrientationMask HttpContentController::supportedInterfaceOrientations() const {
    return UIInterfaceOrientationMaskPortrait;
}

// May be called before the view exists: loadLink then does nothing, and viewDidLoad calls it again
// with the stored link.
void HttpContentController::setLink(std::optional<NSURL> link) {
    link_ = std::move(link);
    loadLink();
}

// Scheme, host and port must all match, so plain http or another port on the same host is not the
// back end. A base address that cannot be parsed matches nothing.
bool HttpContentController::isBackendURL(const NSURL& url) {
    auto base = NSURL::URLWithString(HTTPClient::instance()->baseUrl());
    return base && url.scheme() == "https" && url.host() == base->host() && effectivePort(url) == effectivePort(*base);
}

void HttpContentController::loadView() {
    UIViewController::loadView();
    // Parts that the base class's loading has already connected are kept; only missing ones are
    // built in code.
    if (!webView_ || !errorLabel_ || !throbber_) buildContentView(*this);
}

// Each part is created only when it is missing, so the method can run on a partly filled
// controller or a second time without doubling views.
void HttpContentController::buildContentView(HttpContentController& controller) {
    // The root view must be set before view() is called below: in UIKit that accessor loads a
    // missing view through loadView, which leads back here.
    if (!controller.isViewLoaded()) controller.setView(std::make_shared<UIView>(UIScreen::mainScreen()->bounds()));
    auto root = controller.view();
    const CGRect bounds = root->bounds();
    root->setBackgroundColor(UIColor::whiteColor());
    if (!controller.webView_) {
        controller.webView_ = std::make_shared<UIWebView>(bounds);
        controller.webView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        root->addSubview(controller.webView_);
    }
    if (!controller.errorLabel_) {
        // A margin of 16 on each side and a height of 80 round the middle: in a 320 by 480 view
        // the label is 288 wide and runs from 200 to 280.
        auto label = std::make_shared<UILabel>(CGRectMake(16, bounds.size.height / 2 - 40, bounds.size.width - 32, 80));
        label->setNumberOfLines(0);
        label->setTextAlignment(NSTextAlignment::Center);
        // Starts invisible; failLoad shows the label and the next loadRequest hides it again.
        label->setAlpha(0);
        label->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin |
                                   UIViewAutoresizingFlexibleBottomMargin);
        root->addSubview(label);
        controller.errorLabel_ = label;
    }
    if (!controller.throbber_) {
        // Added after the web view, so the spinner lies above it when both are built here.
        auto throbber = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::Gray);
        throbber->setCenter(CGPointMake(bounds.size.width / 2, bounds.size.height / 2));
        throbber->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin |
                                      UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin);
        root->addSubview(throbber);
        controller.throbber_ = throbber;
    }
}

void HttpContentController::viewDidLoad() {
    UIViewController::viewDidLoad();
    if (webView_) {
        // The handler is installed before loadLink starts the first load, so that load's
        // challenges already reach it. It captures nothing and therefore does not keep the
        // controller alive.
        webView_->setAuthenticationChallengeHandler([](NSURLAuthenticationChallenge& challenge) {
            const auto& space = challenge.protectionSpace();
            // A protection space has no URL of its own, so one is put together from its parts for
            // the comparison with the back end's address.
            auto url = NSURL::URLWithString(space.protocol() + "://" + space.host() + ":" + std::to_string(space.port()));
            if (url && isBackendURL(*url)) return answerBackendChallenge(challenge);
            challenge.sender().performDefaultHandlingForAuthenticationChallenge(challenge);
        });
    }
    loadLink();
}

void HttpContentController::viewWillDisappear(bool animated) {
    UIViewController::viewWillDisappear(animated);
    // The check keeps view() from loading a view just to close the keyboard.
    if (isViewLoaded()) view()->endEditing(true);
}

void HttpContentController::loadLink() {
    if (!link_ || !isViewLoaded()) return;
    // Hides the previous page until the new one has finished loading.
    if (webView_) webView_->setAlpha(0);
    NSURLRequest request(*link_);
    // Sets the size limit for pages before the delegate sees the request, so a delegate that
    // copies the request can carry it over.
    request.setMaximumContentLength(download_limits::kPageBytes);
    // The delegate may hold the completion for a long time; a weak reference lets the screen go
    // away meanwhile, and the late answer is then dropped.
    std::weak_ptr<HttpContentController> weak = std::dynamic_pointer_cast<HttpContentController>(weak_from_this().lock());
    changeRequestIfNeeded(request, [weak](const NSURLRequest& changed) {
        if (auto self = weak.lock()) self->loadRequest(changed);
    });
}

void HttpContentController::changeRequestIfNeeded(const NSURLRequest& request,
                                                   std::function<void(const NSURLRequest&)> doneBlock) {
    // Always a later turn of the main queue, whichever thread the delegate answers on.
    auto done = std::make_shared<std::function<void(const NSURLRequest&)>>(std::move(doneBlock));
    // The handler can be copied freely, as its copies share the one completion block.
    auto handler = [done](const NSURLRequest& changed) {
        DispatchQueue::main()->async([done, changed] { (*done)(changed); });
    };
    // With a delegate, nothing loads until it calls the handler; without one, the request goes on
    // unchanged.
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
    // Set before the load starts, so that the finish callback finds it whenever it comes.
    documentPending_ = true;
    webView_->loadRequest(request);
    if (throbber_) {
        throbber_->startAnimating();
        // Lets the stopAnimating calls in the finish and failure paths hide the spinner as well.
        throbber_->setHidesWhenStopped(true);
    }
    // Undoes what failLoad switched off, so that a page loaded after an error can be used again.
    webView_->setUserInteractionEnabled(true);
    if (errorLabel_) errorLabel_->setAlpha(0);
}

void HttpContentController::webViewDidFinishLoad(UIWebView& webView) {
    // The web view shows whatever the server answered; for the document the screen was asked to show, an error
    // status is no document, however its body reads. Pages the document leads to (a form it sends) are the
    // server's answers and are shown as they come, a refusal too.
    const bool document = std::exchange(documentPending_, false);
    // Without a recorded load the status is 0, which is below 400 and so counts as a success.
    const long status = webView.loads().empty() ? 0 : webView.loads().back().statusCode;
    if (document && status >= 400) {
        const NSError error = NSURLErrorMake(NSURLErrorBadServerResponse, link_ ? link_->absoluteString() : std::string(),
                                             "the server answered with the HTTP status " + std::to_string(status));
        // Returning here leaves the server's error page hidden, and the delegate hears of a
        // failure instead of a finished load.
        failLoad(&error);
        return;
    }
    webView.setAlpha(1);
    // Pages laid out for the whole window are narrowed to the web view's own width.
    if (auto window = webView.window()) {
        // The script gets whole points, cut down: a web view 300.5 wide in a window of 320 asks
        // for "width=300".
        if (webView.frame().size.width < window->frame().size.width) {
            const long width = static_cast<long>(std::trunc(webView.bounds().size.width));
            webView.stringByEvaluatingJavaScriptFromString(
                "var viewport = document.querySelector('meta[name=viewport]'); viewport.setAttribute('content', 'width=" +
                std::to_string(width) + ", initial-scale=1.0, user-scalable=1');");
        }
    }
    if (throbber_) throbber_->stopAnimating();
    // Told last, when the page is already visible and the spinner has stopped.
    if (auto d = delegate()) d->httpContentControllerwDidFinishLoad(*this);
}

void HttpContentController::webViewDidFailLoadWithError(UIWebView&, const NSError& error) {
    // The document's load is over, so a later finish must not be taken for its answer.
    documentPending_ = false;
    failLoad(&error);
}

// The common end of network failures and HTTP error statuses. The display setting governs only the
// label and the web view; the spinner stops, the delegate is told and the error is logged in
// either case.
void HttpContentController::failLoad(const NSError* error) {
    if (displayErrors_) {
        std::optional<std::string> text;
        // The delegate may word the error for the user; when it gives no text, or there is no
        // delegate, the default text is shown.
        if (auto d = delegate()) text = d->httpContentControllerDescriptionForError(*this, error);
        if (errorLabel_) {
            errorLabel_->setText(text.value_or(defaultErrorText));
            errorLabel_->setAlpha(1);
        }
        if (webView_) {
            // A page that had loaded in part must not show behind the error text or react to
            // touches.
            webView_->setAlpha(0);
            webView_->setUserInteractionEnabled(false);
        }
    }
    if (throbber_) throbber_->stopAnimating();
    if (auto d = delegate()) d->httpContentControllerDidFailLoadWithError(*this, error);
    ZDLogError("Web content loading link: '{}' error: {}", link_ ? link_->absoluteString() : std::string(),
               error ? error->description() : std::string("nil"));
}
