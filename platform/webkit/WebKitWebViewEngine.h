#pragma once
// The web views' page engine on WebKitGTK, drawn off screen into each view (see WebKitEngineModule.cpp). It
// lives in a module of its own, in the bundle's library folder, loaded only when the first page needs it: a
// program that shows no page neither maps WebKit nor GTK, nor starts a GTK thread or an X server. This side
// loads and starts it; it names no outside library. Main thread only.
#include <string>

namespace webkit {

// Loads the engine now and starts GTK on its thread on the display of the environment, for the web views
// made from now on. False, with the reason, when the module cannot load or GTK cannot open a display (the
// views then show the page's text).
bool installWebViewEngine(std::string* reason = nullptr);

// Uninstalls the engine: closes every page and GTK's display while the display is still there (a display that
// goes away under GTK leaves its libraries unable to exit cleanly). For tests that stop their X server; the
// engine cannot be started again in the same process.
void stopWebViewEngine();

// The engine chosen at start and started by the first web view that loads a page: ZENDAROX_WEBVIEW=text keeps
// the text layout; otherwise, at that first page, the engine on the display at hand or, without one, on a
// private X server started for it then (DISPLAY names that server from then on, and it ends with the process).
// When the module, an X server or GTK cannot be had, that page and every later one show as text, with one log
// line. Call it before other threads start: it prepares the environment the engine's helper processes inherit.
void installWebViewEngineIfAvailable();

// Whether the engine has been loaded and started in this process.
bool webViewEngineRunning();

}  // namespace webkit
