#pragma once
// The web views' page engine on WebKitGTK: each web view gets a WebKit view in an offscreen GTK window of
// its size, whose pictures it shows and to which it hands taps, scrolls and typed text. GTK runs on a thread
// of its own (see GtkThread.h). Pages are held to the platform's rules: only http(s) pages load, no plugins,
// TLS failures fail the load unless the view's challenge handler accepts the server's chain (and a page that
// passes the engine's own check is put to the handler too), the client identity comes from the handler, a
// load that makes no progress for its request's time-out fails as timed out, and the engine's data, caches
// and those of its helper processes stay under Library/Caches/WebKit.
#include <string>

namespace webkit {

// Makes the helper processes the engine starts keep their files inside the sandbox (their cache, data and
// configuration folders under Library/Caches/WebKit). Called by installWebViewEngine; a program that starts
// threads reading the environment may call it first thing instead, as it changes the environment.
void prepareEngineEnvironment();

// Installs the engine for the web views made from now on: starts GTK on its thread on the display of the
// environment. False, with the reason, when GTK cannot open a display (the views then show the page's text).
bool installWebViewEngine(std::string* reason = nullptr);

// Uninstalls the engine: closes every page and GTK's display while the display is still there (a display that
// goes away under GTK leaves its libraries unable to exit cleanly). For tests that stop their X server; the
// engine cannot be installed again in the same process.
void stopWebViewEngine();

// The engine chosen once at start: ZENDAROX_WEBVIEW=text keeps the text layout; otherwise the engine, on the
// display at hand or, without one, on a private X server started for it (DISPLAY then names that server, and
// it ends with the process). When neither can be had, the text layout, with one log line. Call it before
// other threads start: it changes the environment.
void installWebViewEngineIfAvailable();

}  // namespace webkit
