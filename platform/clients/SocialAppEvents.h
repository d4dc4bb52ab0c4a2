#pragma once
// The social-login client's application hooks: the launch, the URLs the application is opened with (the
// client answers whether a URL is a sign-in reply of its own: the scheme "fb" followed by the Info
// dictionary's "FacebookAppID"), and the app-event log's activation report. The stand-in records every call.
// Thread-safe.
#include <optional>
#include <string>
#include <vector>

#include "foundation/NSURL.h"
#include "foundation/Value.h"

class SocialAppEvents {
public:
    static bool applicationDidFinishLaunching(const Value& launchOptions);
    static bool applicationOpenURL(const NSURL& url, const std::optional<std::string>& sourceApplication);
    static void activateApp();

    struct Calls {
        int launches = 0;
        std::vector<std::string> openedURLs;
        int activations = 0;
    };
    static Calls calls();
    static void reset();
};
