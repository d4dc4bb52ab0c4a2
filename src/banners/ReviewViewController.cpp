/*
 * Shows the feedback page and attaches the service token to its request. The constructor only
 * fixes the link. Once the view loads, the controller is its own delegate, and the request passes
 * through the hook below, which fetches a token in the background, adds it as a header and hands
 * the request on through the completion.
 */
#include "banners/ReviewViewController.h"

#include "api/ServiceManager.h"
#include "api/ServiceSupport.h"
#include "foundation/Log.h"
#include "settings/String+Localized.h"
#include "store/UserDefaults.h"
#include "transport/HTTPClient.h"
#include "util/Execution.h"

ReviewViewController::ReviewViewController() { setLink(feedbackLink()); }

// Takes only host and port from the configured base URL; its scheme and path are dropped. A base
// on port 8443 keeps ":8443" before kFeedbackPath. Empty when the base URL does not parse.
std::optional<NSURL> ReviewViewController::feedbackLink() {
    auto base = NSURL::URLWithString(HTTPClient::instance()->baseUrl());
    if (!base) return std::nullopt;
    std::string authority = base->host();
    if (base->port()) authority += ":" + std::to_string(*base->port());
    return NSURL::URLWithString("https://" + authority + std::string(kFeedbackPath));
}

void ReviewViewController::viewDidLoad() {
    setTitle(localized("Feedback"));
    // shared_from_this() needs an owning shared_ptr, which does not exist yet in the constructor.
    // The delegate is in place before the base class's viewDidLoad runs.
    setDelegate(std::dynamic_pointer_cast<HttpContentControllerDelegate>(shared_from_this()));
    HttpContentController::viewDidLoad();
}

void ReviewViewController::httpContentControllerShouldChangeRequest(
    HttpContentController&, const NSURLRequest& request, const std::function<void(const NSURLRequest&)>& completion) {
    ZDLogInfo("Review Controller: URL {}", request.URL() ? request.URL()->absoluteString() : std::string());
    // The token request refuses the main thread; the block keeps the request and the completion alive until
    // it has answered, also when the screen has gone.
    performInBackground([request, completion] {
        try {
            ServiceManager::sharedManager()->requestAnonymousToken();
        } catch (const std::exception&) {
            // Without a token the page is still requested, with the request unchanged. The return
            // keeps the completion from being called a second time.
            completion(request);
            return;
        }
        NSURLRequest changed = request;
        // The token goes only to the back end itself, and only over https.
        if (changed.URL() && isBackendURL(*changed.URL())) {
            // Read only after the token request has returned.
            auto token = UserDefaults::sharedDefaults()->serviceToken();
            changed.setValue(token, kTokenHeader);
        }
        if (!changed.allHTTPHeaderFields().empty()) {
            ValueDictionary shown;
            // The token's header is masked in the log; the other fields appear in full.
            for (auto& [name, value] : changed.allHTTPHeaderFields())
                shown[name] = Value(headerFieldNamesEqual(name, kTokenHeader) ? service::masked(value) : value);
            ZDLogInfo("Review Controller: HTTP Header Fields {}", Value(std::move(shown)).description());
        }
        completion(changed);
    });
}

std::optional<std::string> ReviewViewController::httpContentControllerDescriptionForError(
    HttpContentController&, const NSError*) {
    return localized("Failed to load page");
}
