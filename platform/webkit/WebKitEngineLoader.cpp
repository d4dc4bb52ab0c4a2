// Loads the page engine's module and starts it: at once for installWebViewEngine, at the first page for
// installWebViewEngineIfAvailable.
#include <cstdlib>
#include <mutex>

#include "WebKitEngineModule.h"
#include "WebKitWebViewEngine.h"
#include "foundation/Log.h"
#include "foundation/NSFileManager.h"
#include "foundation/SharedLibrary.h"
#include "uikit/UIWebView.h"
#include "xserver/XvfbServer.h"

namespace webkit {

namespace {

struct Engine {
    // Once loaded, for the rest of the process: its thread and the pages' objects live to its end.
    std::shared_ptr<SharedLibrary> library;
    const EngineModule* module = nullptr;
    bool running = false;
    bool firstPageTried = false;
};

Engine& engine() {
    static auto* e = new Engine;  // never freed: views may outlive exit handlers
    return *e;
}

// Where the engine's helper processes keep their files: inside the sandbox, not the user's home.
const char* const kProcessFolders[][2] = {
    {"XDG_CACHE_HOME", "/cache"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/config"}};

std::string processFolder() { return NSFileManager::defaultManager().cachesDirectory() + "/WebKit/process"; }

void prepareEnvironment() {
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string base = processFolder();
        for (const auto& [name, folder] : kProcessFolders) ::setenv(name, (base + folder).c_str(), 1);
        // No accessibility bus: nothing here reads the pages aloud, and looking for it costs seconds.
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("GTK_A11Y", "none", 1);
    });
}

bool hasDisplay() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (display && *display) || (wayland && *wayland);
}

const EngineModule* loadModule(std::string* reason) {
    auto& e = engine();
    if (e.module) return e.module;
    auto library = SharedLibrary::openModule(kEngineModuleFile, reason);
    if (!library) return nullptr;
    EngineModuleEntry entry = nullptr;
    const EngineModule* module = library->bind(entry, kEngineModuleEntry) ? entry() : nullptr;
    if (!module || module->version != kEngineModuleVersion) {
        if (reason) *reason = SharedLibrary::moduleFolder() + "/" + kEngineModuleFile + " is not this program's page engine";
        return nullptr;
    }
    e.library = std::move(library);
    e.module = module;
    return module;
}

// Starts the loaded module's GTK on the environment's display.
bool startModule(const EngineModule& module, std::string* reason) {
    auto& e = engine();
    if (e.running) return true;
    prepareEnvironment();
    const std::string base = processFolder();
    for (const auto& [name, folder] : kProcessFolders) NSFileManager::defaultManager().createDirectoryAtPath(base + folder, true);
    e.running = module.start(reason);
    return e.running;
}

std::unique_ptr<UIWebViewEngine> engineFor(const std::shared_ptr<UIWebView>& view) {
    auto& e = engine();
    return e.running ? e.module->makeEngine(view) : nullptr;
}

// The factory installed at start: the first view that loads a page starts the engine, once.
std::unique_ptr<UIWebViewEngine> engineStartedOnFirstPage(const std::shared_ptr<UIWebView>& view) {
    auto& e = engine();
    if (e.firstPageTried) return engineFor(view);
    e.firstPageTried = true;
    std::string reason;
    const EngineModule* module = loadModule(&reason);
    if (!module) {
        ZDLogError("Web view: the page engine cannot be loaded ({}), pages are shown as text", reason);
        return nullptr;
    }
    if (!hasDisplay()) {
        // The engine draws off screen, but GTK and the page processes need an X server to talk to: a private
        // one, ended with this process (it is never stopped before, as GTK must not lose its display).
        static auto* server = new xserver::XvfbServer(xserver::XvfbServer::Options{1024, 768, 24});
        if (!server->start()) {
            ZDLogInfo("Web view: no display and no private X server for the page engine ({}), pages are shown as text",
                      server->error());
            return nullptr;
        }
        server->exportDisplay();
    }
    if (!startModule(*module, &reason)) {
        ZDLogError("Web view: the page engine cannot start ({}), pages are shown as text", reason);
        return nullptr;
    }
    return engineFor(view);
}

}  // namespace

bool installWebViewEngine(std::string* reason) {
    const EngineModule* module = loadModule(reason);
    if (!module || !startModule(*module, reason)) return false;
    UIWebView::setEngineFactory(engineFor);
    return true;
}

void stopWebViewEngine() {
    UIWebView::setEngineFactory(nullptr);
    auto& e = engine();
    if (!e.running) return;
    e.module->stop();
    e.running = false;
}

void installWebViewEngineIfAvailable() {
    const char* choice = std::getenv("ZENDAROX_WEBVIEW");
    if (choice && std::string(choice) == "text") return;
    prepareEnvironment();
    // The private X server is named in DISPLAY only at the first page, when other threads run: with the entry
    // made now, that replaces a value in place instead of growing the environment under their feet.
    if (!hasDisplay()) ::setenv("DISPLAY", "", 1);
    UIWebView::setEngineFactory(engineStartedOnFirstPage);
}

bool webViewEngineRunning() { return engine().running; }

}  // namespace webkit
