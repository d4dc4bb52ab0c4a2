#pragma once
// What the page engine's module offers the program that loads it. The module (WebKitGTK, GTK and their
// libraries behind it) is loaded only when the first page needs it; the loader looks up this one entry by
// name and calls nothing else. The module takes the platform's own classes from the program that loaded it,
// so both are built together from the same sources; the version guards against a stale module file.
// Internal to the engine.
#include <memory>
#include <string>

class UIWebView;
class UIWebViewEngine;

namespace webkit {

struct EngineModule {
    int version;
    // Starts GTK on its thread on the display the environment names. False, with the reason, when it cannot;
    // later calls answer the first outcome.
    bool (*start)(std::string* reason);
    // The engine behind one view; only after a successful start.
    std::unique_ptr<UIWebViewEngine> (*makeEngine)(const std::shared_ptr<UIWebView>& view);
    // Closes every page and GTK's display and ends the GTK thread; GTK cannot start again in the process.
    void (*stop)();
};

inline constexpr int kEngineModuleVersion = 2;
inline constexpr const char* kEngineModuleEntry = "zd_webkit_engine_module";
// The module's file, in the bundle's module folder (SharedLibrary::moduleFolder()); the page processes'
// extension lies in a folder beside it.
inline constexpr const char* kEngineModuleFile = "zendarox-webkit.so";
inline constexpr const char* kExtensionFolder = "webkit-extensions";

using EngineModuleEntry = const EngineModule* (*)();

}  // namespace webkit
