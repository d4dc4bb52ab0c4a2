#include "settings/HttpContentController.h"

#include "dispatch/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/NSFileManager.h"
#include "graphics/UIFont.h"
#include "net/NSURLAuthenticationChallenge.h"
#include "net/SecCertificate.h"
#include "net/SecTrust.h"
#include "settings/String+Localized.h"
#include "transport/HTTPClient.h"
#include "transport/HTTPClientRequest.h"
#include "transport/HTTPClientSender.h"
#include "transport/TransportText.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UILabel.h"

namespace {

int effectivePort(const NSURL& url) { return url.port().value_or(url.scheme() == "https" ? 443 : 80); }

std::shared_ptr<SecCertificate> certificateFromFile(const std::string& path) {
    auto bytes = NSFileManager::defaultManager().contentsAtPath(path);
    if (!bytes) return nullptr;
    if (auto der = SecCertificateCreateWithData(*bytes)) return der;
    std::string text(bytes->begin(), bytes->end());
    if (!transport::isValidUTF8(text)) return nullptr;
    for (std::string_view marker : {"-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----"})
        if (auto at = text.find(marker); at != std::string::npos) text.erase(at, marker.size());
    auto decoded = transport::decodeBase64Lenient(text);
    return decoded ? SecCertificateCreateWithData(*decoded) : nullptr;
}

// The back end's challenges get the API's answers: its chain must end in a shipped certificate, and the
// client identity is the shipped one.
void answerBackendChallenge(NSURLAuthenticationChallenge& challenge) {
    auto& sender = challenge.sender();
    const auto& space = challenge.protectionSpace();
    auto settings = HTTPClient::instance()->anonymousRequest("");
    if (space.authenticationMethod() == NSURLAuthenticationMethodServerTrust) {
        auto trust = space.serverTrust();
        std::vector<std::shared_ptr<SecCertificate>> anchors;
        if (settings->serverCertificateFiles())
            for (auto& name : *settings->serverCertificateFiles())
                if (auto path = HTTPClient::Sender::pathForResource(name))
                    if (auto cert = certificateFromFile(*path)) anchors.push_back(std::move(cert));
        if (trust) {
            trust->setAnchorCertificates(std::move(anchors));
            auto result = trust->evaluate();
            if (result == SecTrustResultType::Proceed || result == SecTrustResultType::Unspecified)
                return sender.useCredential(NSURLCredential::credentialForTrust(trust), challenge);
            ZDLogError("Web content: the back end's certificate is not trusted: {}", trust->failureReason());
        }
        return sender.cancelAuthenticationChallenge(challenge);
    }
    if (space.authenticationMethod() == NSURLAuthenticationMethodClientCertificate) {
        std::optional<NSData> archive;
        if (auto path = HTTPClient::Sender::pathForResource(settings->clientPublicKeyFile()))
            archive = NSFileManager::defaultManager().contentsAtPath(*path);
        std::vector<SecPKCS12ImportItem> items;
        if (archive && settings->clientPublicKeyPassphrase() &&
            SecPKCS12Import(*archive, *settings->clientPublicKeyPassphrase(), items) == errSecSuccess &&
            !items.empty() && items.front().identity) {
            auto& item = items.front();
            return sender.useCredential(NSURLCredential::credentialWithIdentity(item.identity, item.certChain,
                                                                                NSURLCredentialPersistence::None),
                                        challenge);
        }
        ZDLogError("Web content: no client identity for the back end");
        return sender.cancelAuthenticationChallenge(challenge);
    }
    sender.performDefaultHandlingForAuthenticationChallenge(challenge);
}

}  // namespace

HttpContentController::HttpContentController() = default;

bool HttpContentController::isBackendURL(const NSURL& url) {
    auto base = NSURL::URLWithString(HTTPClient::instance()->baseUrl());
    return base && url.scheme() == "https" && url.host() == base->host() && effectivePort(url) == effectivePort(*base);
}

void HttpContentController::buildContentView(HttpContentController& controller) {
    auto root = std::make_shared<UIView>(CGRectMake(0, 0, 320, 568));
    root->setBackgroundColor(UIColor::whiteColor());
    auto web = std::make_shared<UIWebView>(root->bounds());
    web->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    root->addSubview(web);
    auto label = std::make_shared<UILabel>(CGRectMake(16, 200, 288, 60));
    label->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    label->setNumberOfLines(0);
    label->setTextAlignment(NSTextAlignment::Center);
    label->setFont(UIFont::systemFontOfSize(16));
    label->setHidden(true);
    root->addSubview(label);
    auto throbber = std::make_shared<UIActivityIndicatorView>(CGRectMake(150, 274, 20, 20));
    root->addSubview(throbber);
    controller.setView(root);
    controller.setWebView(web);
    controller.setErrorLabel(label);
    controller.setThrobber(throbber);
}

void HttpContentController::setLink(std::optional<NSURL> link) {
    link_ = std::move(link);
    if (isViewLoaded()) loadLink();
}

void HttpContentController::viewDidLoad() {
    UIViewController::viewDidLoad();
    if (auto web = webView()) {
        web->setDelegate(std::dynamic_pointer_cast<UIWebViewDelegate>(shared_from_this()));
        web->setAuthenticationChallengeHandler([](NSURLAuthenticationChallenge& challenge) {
            auto host = challenge.protectionSpace().host();
            auto url = NSURL::URLWithString(challenge.protectionSpace().protocol() + "://" + host + ":" +
                                            std::to_string(challenge.protectionSpace().port()));
            if (url && isBackendURL(*url)) return answerBackendChallenge(challenge);
            challenge.sender().performDefaultHandlingForAuthenticationChallenge(challenge);
        });
    }
    if (link_) loadLink();
}

void HttpContentController::loadLink() {
    if (!link_) return;
    if (auto web = webView()) web->setHidden(true);
    NSURLRequest request(link_);
    std::weak_ptr<HttpContentController> weak = std::static_pointer_cast<HttpContentController>(shared_from_this());
    changeRequestIfNeeded(request, [weak](NSURLRequest changed) {
        auto self = weak.lock();
        if (!self) return;
        if (auto throbber = self->throbber()) throbber->startAnimating();
        if (auto label = self->errorLabel()) label->setHidden(true);
        if (auto web = self->webView()) web->loadRequest(changed);
    });
}

void HttpContentController::changeRequestIfNeeded(const NSURLRequest& request,
                                                  std::function<void(NSURLRequest)> doneBlock) {
    // The load always starts on the main queue, whichever thread the delegate answers on.
    auto onMain = [doneBlock](NSURLRequest changed) {
        DispatchQueue::main()->async([doneBlock, changed = std::move(changed)] { doneBlock(changed); });
    };
    if (auto d = delegate(); d && d->httpContentControllerShouldChangeRequest(*this, request, onMain)) return;
    onMain(request);
}

void HttpContentController::webViewDidFinishLoad(UIWebView& webView) {
    webView.setHidden(false);
    if (auto throbber = this->throbber()) throbber->stopAnimating();
    if (auto d = delegate()) d->httpContentControllerwDidFinishLoad(*this);
}

void HttpContentController::webViewDidFailLoadWithError(UIWebView&, const NSError& error) {
    showError(error);
}

void HttpContentController::showError(const std::optional<NSError>& error) {
    if (!displayErrors_) return;
    auto d = delegate();
    std::optional<std::string> text;
    if (d) text = d->httpContentControllerDescriptionForError(*this, error);
    if (auto label = errorLabel()) {
        label->setText(text.value_or("Failed to load page"));
        label->setHidden(false);
    }
    if (auto throbber = this->throbber()) throbber->stopAnimating();
    if (d) d->httpContentControllerDidFailLoadWithError(*this, error);
}
