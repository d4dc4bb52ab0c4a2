// The page engine's module: the web views' pages on WebKitGTK (GTK 3), each in an offscreen window of its view's
// size (PageWindow.h), whose pictures the view shows and to which it hands taps, scrolls, wheel turns and typed
// text; a page's window is active while its view has the keyboard, so that its field shows the caret. GTK runs on a
// thread of its own (see GtkThread.h). Pages are held to the platform's rules: only http(s) pages load, no
// plugins, TLS failures fail the load unless the view's challenge handler accepts the server's chain (and a
// page that passes the engine's own check is put to the handler too; the chain of an https server a view asks a
// page of is put to the handler before the page is asked for), the client identity comes from the
// handler, a load that makes no progress for its request's time-out fails, and the engine's data and caches
// stay under Library/Caches/WebKit.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "GtkThread.h"
#include "PageWindow.h"
#include "WebKitCredentials.h"
#include "WebKitEngineModule.h"
#include "extension/HeaderFieldsMessage.h"
#include "dispatch/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/NSFileManager.h"
#include "graphics/CGImage.h"
#include "net/NSURLAuthenticationChallenge.h"
#include "net/NSURLError.h"
#include "net/SecTrust.h"
#include "uikit/UIKitLocalization.h"
#include "uikit/UITextInput.h"
#include "uikit/UIWebView.h"

namespace webkit {

namespace {

using Disposition = NSURLAuthenticationChallengeRecorder::Disposition;

// How long the main thread waits for a script's answer, and how often it looks whether the display was lost
// meanwhile.
constexpr auto kScriptTimeout = std::chrono::seconds(20);
constexpr auto kDisplayCheckInterval = std::chrono::milliseconds(100);
// A second picture this long after a change, for what the page draws after it has taken an event.
constexpr guint kFollowUpPictureMs = 300;
// While a page has the keyboard, what it draws by itself (its caret's blink) is pictured as it is drawn, though
// no more often than the application's own caret is.
constexpr double kDrawnPictureInterval = UITextCaret::kFrameInterval;
// What a notch of the wheel moves the application's own content: the page gets the turn back as notches, which
// it scrolls by as a browser does.
constexpr double kPointsPerWheelNotch = 40;

std::string cachesFolder() { return NSFileManager::defaultManager().cachesDirectory() + "/WebKit"; }

// The folder this module was loaded from: the page processes' extension lies beside it.
std::string moduleFolder() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&moduleFolder), &info) || !info.dli_fname) return ".";
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool isWebScheme(const char* uri) {
    return uri && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://") ||
                   g_ascii_strncasecmp(uri, "http://", 7) == 0 || g_ascii_strncasecmp(uri, "https://", 8) == 0);
}

// The header fields each page was loaded with, for its own requests to its https origin (applied in the page
// processes by the extension). GTK thread only; held in memory only.
struct PageFields {
    std::string uri;
    std::vector<std::pair<std::string, std::string>> fields;
};
std::map<guint64, PageFields>& pageFields() {
    static auto* table = new std::map<guint64, PageFields>;
    return *table;
}

GVariant* pageFieldsVariant() {
    GVariantBuilder entries;
    g_variant_builder_init(&entries, G_VARIANT_TYPE(ZD_HEADER_FIELDS_TYPE));
    for (const auto& [page, entry] : pageFields()) {
        GVariantBuilder fields;
        g_variant_builder_init(&fields, G_VARIANT_TYPE("a{ss}"));
        for (const auto& [name, value] : entry.fields) g_variant_builder_add(&fields, "{ss}", name.c_str(), value.c_str());
        g_variant_builder_add(&entries, "(tsa{ss})", page, entry.uri.c_str(), &fields);
    }
    return g_variant_builder_end(&entries);
}

WebKitWebContext* sharedContext();

// The memory a page's process may take: ZENDAROX_WEBVIEW_MEMORY_MIB, else 1 GiB.
guint pageMemoryLimitMiB() {
    constexpr guint kDefault = 1024;
    const char* text = g_getenv("ZENDAROX_WEBVIEW_MEMORY_MIB");
    if (!text) return kDefault;
    char* end = nullptr;
    const unsigned long long value = g_ascii_strtoull(text, &end, 10);
    if (end == text || *end || value < 64 || value > 65536) {
        ZDLogError("Web view: ZENDAROX_WEBVIEW_MEMORY_MIB is not a number of MiB from 64 to 65536; {} is used", kDefault);
        return kDefault;
    }
    return static_cast<guint>(value);
}

// Tells the running page processes; processes started later get the table when they start.
void publishPageFields() {
    webkit_web_context_send_message_to_all_extensions(
        sharedContext(), webkit_user_message_new(ZD_HEADER_FIELDS_MESSAGE, pageFieldsVariant()));
}

// The one web context every view shares: its data and caches in the sandbox, TLS failures fail the load.
WebKitWebContext* sharedContext() {
    static WebKitWebContext* context = [] {
        std::string base = cachesFolder();
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", (base + "/data").c_str(), "base-cache-directory", (base + "/cache").c_str(), nullptr);
        webkit_website_data_manager_set_tls_errors_policy(manager, WEBKIT_TLS_ERRORS_POLICY_FAIL);
        // A page's process is ended once it takes more memory than its limit (looked at each second), as a
        // crash is: what a page makes of its bytes has the same bound as any other reply.
        WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(memory, pageMemoryLimitMiB());
        webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
        webkit_memory_pressure_settings_set_poll_interval(memory, 1.0);
        auto* c = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                  "memory-pressure-settings", memory, nullptr));
        webkit_memory_pressure_settings_free(memory);
        g_object_unref(manager);
        webkit_web_context_set_cache_model(c, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_web_context_set_spell_checking_enabled(c, FALSE);
        // Header changes made when a navigation is decided do not reach the request: the page processes'
        // extension adds them as each request leaves.
        webkit_web_context_set_web_extensions_directory(c, (moduleFolder() + "/" + kExtensionFolder).c_str());
        g_signal_connect(c, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext* context, gpointer) {
                             webkit_web_context_set_web_extensions_initialization_user_data(context, pageFieldsVariant());
                         }),
                         nullptr);
        return c;
    }();
    return context;
}

// Pages are asked for in the application's language: the Accept-Language of every request and the pages'
// navigator.language. Set before a load starts, it reaches the network process ahead of that load.
void usePreferredLanguage() {
    static std::string current;  // GTK thread only
    const std::string language = UIKitLocalization::language();
    if (language == current) return;
    current = language;
    const char* const languages[] = {language.c_str(), nullptr};
    webkit_web_context_set_preferred_languages(sharedContext(), languages);
}

NSURLRequest requestFrom(WebKitURIRequest* request) {
    NSURLRequest converted(NSURL::URLWithString(webkit_uri_request_get_uri(request)));
    if (const char* method = webkit_uri_request_get_http_method(request)) converted.setHTTPMethod(method);
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer data) {
                static_cast<NSURLRequest*>(data)->setValue(std::string(value), name);
            },
            &converted);
    }
    return converted;
}

UIWebViewNavigationType navigationType(WebKitNavigationType type) {
    switch (type) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return UIWebViewNavigationType::LinkClicked;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return UIWebViewNavigationType::FormSubmitted;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return UIWebViewNavigationType::BackForward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD: return UIWebViewNavigationType::Reload;
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return UIWebViewNavigationType::FormResubmitted;
        default: return UIWebViewNavigationType::Other;
    }
}

NSError errorFor(const GError* error, const std::string& uri) {
    long code = NSURLErrorUnknown;
    if (error && error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
            case WEBKIT_NETWORK_ERROR_TRANSPORT: code = NSURLErrorCannotConnectToHost; break;
            case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: code = NSURLErrorUnsupportedURL; break;
            case WEBKIT_NETWORK_ERROR_CANCELLED: code = NSURLErrorCancelled; break;
            case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: code = NSURLErrorFileDoesNotExist; break;
            default: break;
        }
    } else if (error && error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CONNECTION_REFUSED: code = NSURLErrorCannotConnectToHost; break;
            case G_IO_ERROR_TIMED_OUT: code = NSURLErrorTimedOut; break;
            case G_IO_ERROR_CANCELLED: code = NSURLErrorCancelled; break;
            case G_IO_ERROR_HOST_NOT_FOUND: code = NSURLErrorCannotFindHost; break;
            default: break;
        }
    } else if (error && error->domain == G_TLS_ERROR) {
        code = error->code == G_TLS_ERROR_CERTIFICATE_REQUIRED ? NSURLErrorClientCertificateRequired
                                                              : NSURLErrorSecureConnectionFailed;
    }
    return NSURLErrorMake(code, uri, error ? error->message : "");
}

// Puts one challenge to the view's handler, on the GTK thread, and answers how it was answered.
NSURLAuthenticationChallengeRecorder askHandler(const UIWebViewEngine::ChallengeHandler& handler,
                                                NSURLProtectionSpace space) {
    NSURLAuthenticationChallengeRecorder recorder;
    if (!handler) {
        recorder.disposition = Disposition::DefaultHandling;
        return recorder;
    }
    NSURLAuthenticationChallenge challenge(std::move(space), recorder);
    handler(challenge);
    return recorder;
}

struct URIParts {
    std::string scheme, host;
    int port = 0;
};

URIParts partsOf(const char* uri) {
    URIParts parts;
    if (GUri* parsed = g_uri_parse(uri ? uri : "", G_URI_FLAGS_NONE, nullptr)) {
        parts.scheme = g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
        parts.host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
        parts.port = g_uri_get_port(parsed);
        if (parts.port < 0) parts.port = parts.scheme == "https" ? 443 : 80;
        g_uri_unref(parsed);
    }
    return parts;
}

// The https servers (host and port) whose certificate a probe has settled in this process: the engine's own check
// passes it, or the view's handler accepted it and the engine was told to allow it. GTK thread only.
std::set<std::string>& settledServers() {
    static std::set<std::string> servers;
    return servers;
}

// Each page tells its view whether it has a focused field that takes text: as each document starts, whenever the
// focus moves, and after every release of the pointer (a tap on the field that has the focus already gives the
// view the keyboard back). The page takes a tap in its own time, later still on a busy machine, so the view hears
// of it from the page rather than asking at some moment after the tap. The script and its channel live in a
// script world of their own, out of the page's scripts' reach.
constexpr const char* kScriptWorld = "zendarox";
constexpr const char* kEditingMessage = "zendaroxEditing";
constexpr const char* kEditingReporter =
    "(function(){function editing(){var e=document.activeElement;if(!e)return false;if(e.isContentEditable)return true;"
    "var t=e.tagName;if(t==='TEXTAREA')return !e.readOnly&&!e.disabled;if(t!=='INPUT')return false;"
    "var y=(e.type||'text').toLowerCase();return !e.readOnly&&!e.disabled&&['button','submit','reset',"
    "'checkbox','radio','file','image','hidden','range','color'].indexOf(y)<0;}"
    "function report(){window.webkit.messageHandlers.zendaroxEditing.postMessage(editing());}"
    "function settled(){setTimeout(report,0);}"
    "['focusin','focusout','mouseup'].forEach(function(t){window.addEventListener(t,settled,true);});report();})()";

// Which way the caret of the focused field can step and come back (see Page::revealCaret): "b" back first, "f"
// on first (it stands at the text's start), "" for neither (a selection, an empty text). Run in the engine's
// script world, out of the page's scripts' reach.
constexpr const char* kCaretStepScript =
    "(function(){var e=document.activeElement;"
    "if(e&&typeof e.selectionStart==='number'){if(e.selectionStart!==e.selectionEnd||!e.value)return '';"
    "return e.selectionStart>0?'b':'f';}"
    "var s=getSelection();if(!s.rangeCount||!s.isCollapsed)return '';"
    "var r=document.createRange();r.setStart(e&&e.isContentEditable?e:document.body,0);"
    "r.setEnd(s.anchorNode,s.anchorOffset);return r.toString()?'b':'f';})()";

// The focused field's selected text ("" in a password field), deleted as an edit when cut is true and the text can
// be answered (a longer answer is dropped: the text would be lost).
std::string copyScript(bool cut) {
    return std::string("(function(cut,most){var e=document.activeElement,t='',field=e&&typeof e.selectionStart==='number';"
                       "if(field){if(e.type==='password')return '';t=e.value.substring(e.selectionStart,e.selectionEnd);}"
                       "else t=String(getSelection());"
                       "if(cut&&t&&new TextEncoder().encode(t).length<=most&&"
                       "(field?!e.readOnly&&!e.disabled:e&&e.isContentEditable))document.execCommand('delete');"
                       "return t;})(") +
           (cut ? "true" : "false") + "," + std::to_string(UIWebView::kMaximumScriptResultBytes) + ")";
}

// Scrolls the nearest scrollable box under the point, else the page.
std::string scrollScript(CGPoint point, CGPoint delta) {
    char buffer[640];
    std::snprintf(buffer, sizeof buffer,
                  "(function(x,y,dx,dy){var e=document.elementFromPoint(x,y);"
                  "while(e&&e!==document.body&&e!==document.documentElement){var s=getComputedStyle(e);"
                  "if((e.scrollHeight>e.clientHeight&&/(auto|scroll)/.test(s.overflowY))||"
                  "(e.scrollWidth>e.clientWidth&&/(auto|scroll)/.test(s.overflowX))){e.scrollBy(dx,dy);return;}"
                  "e=e.parentElement;}window.scrollBy(dx,dy);})(%.1f,%.1f,%.1f,%.1f)",
                  point.x, point.y, delta.x, delta.y);
    return buffer;
}

// One view's page on the GTK side. Made, used and released on the GTK thread, except the handler, which the
// main thread sets under the lock.
class Page : public std::enable_shared_from_this<Page> {
public:
    explicit Page(std::weak_ptr<UIWebView> view) : view_(std::move(view)) {}

    void create();
    void close();
    void load(std::uint64_t id, const NSURLRequest& request);
    void stop();
    // Ends the page's process (a script that never ends keeps it busy for good); the view is told the page ended.
    void endProcess();
    void resize(int width, int height);
    void tap(CGPoint point);
    // Runs the script in the page (in the named script world; null: the page's own) and answers its result as text.
    void evaluate(const std::string& script, std::function<void(std::string)> answer, const char* world = nullptr);
    void runScript(const std::string& script);
    void editingCommand(const char* command, const char* argument);
    // Typed or pasted text at the focused field's selection, its caret then brought into sight.
    void insertText(const std::string& text);
    // The focused field's selection as text, cut from the field when asked.
    void copySelection(bool cut, std::function<void(std::string)> copied);
    void pressReturn();
    void wheel(CGPoint point, CGPoint delta);
    void setActive(bool active);
    void refresh();

    void setHandler(UIWebViewEngine::ChallengeHandler handler) {
        std::lock_guard lock(handlerMutex_);
        handler_ = std::move(handler);
    }

private:
    UIWebViewEngine::ChallengeHandler handler() {
        std::lock_guard lock(handlerMutex_);
        return handler_;
    }
    // Sends work to the view on the main thread, if the view is still there.
    void toView(std::function<void(UIWebView&)> work) {
        DispatchQueue::main()->async([view = view_, work = std::move(work)] {
            if (auto v = view.lock()) work(*v);
        });
    }
    void report(std::uint64_t id, UIWebView::Load load);
    void fail(const NSError& error);
    // A load about to replace one still in progress: the engine reports the old one as cancelled or
    // interrupted, and that report is not the new load's failure.
    void noteSuperseding();
    // The page's process has started: the load asked for meanwhile goes now.
    void processStarted();
    // Learns the certificate of the https server of a load the view asks for, before the load, and puts it to the
    // view's handler: a certificate the handler accepts is allowed for the server's host, so that the engine asks
    // for the page once. Otherwise the engine's own check refuses the certificate, the load fails with the
    // certificate's errors and goes again once accepted; and the connection the engine opens ahead of the load
    // (its preconnect), whose handshake the engine gives up, may take the load down with it, as cancelled.
    bool needsCertificateProbe(const NSURLRequest& request) const;
    void probeCertificate(const NSURLRequest& request);
    void probeEnded();
    static void onProbeEvent(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection,
                             gpointer probe);
    static gboolean onProbeCertificate(GTlsConnection*, GTlsCertificate* certificate, GTlsCertificateFlags, gpointer probe);
    static void onProbeDone(GObject* client, GAsyncResult* result, gpointer probe);
    static void onWarmUpLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void onWarmUpProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    // Starts a load of the view's, and learns when the engine's preconnect for it has reached the network process.
    void startLoad(WebKitURIRequest* request);
    void preconnectArrived(std::uint64_t load);
    void dropWaitingDecision();
    // A load in progress that shows no progress for the time-out interval fails as timed out, as a stalled
    // transfer does.
    void watchForStall(double timeoutSeconds);
    void noteProgress() { lastProgress_ = g_get_monotonic_time(); }
    void checkStallIn(double seconds);
    void finish();
    void takePicture();
    // The page drew something by itself: pictured while it has the keyboard.
    void drawn();
    static gboolean onDamage(GtkWidget*, GdkEvent*, gpointer self);
    void sendKey(guint keyval, GdkEventType type);
    GdkEvent* pointerEvent(GdkEventType type, CGPoint point);
    void revealCaret();

    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
    static gboolean onTLSErrors(WebKitWebView*, gchar* uri, GTlsCertificate* certificate, GTlsCertificateFlags errors,
                                gpointer self);
    static gboolean onAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer self);
    static void onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static void onProgress(WebKitWebView*, GParamSpec*, gpointer self);
    static void onResourceLoadStarted(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*, gpointer self);
    static void onEditingReported(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);

    std::weak_ptr<UIWebView> view_;
    std::mutex handlerMutex_;
    UIWebViewEngine::ChallengeHandler handler_;

    GtkWidget* window_ = nullptr;
    WebKitWebView* web_ = nullptr;
    bool closed_ = false;
    // Until the page's process has started, the last load asked for waits: the engine sends a preconnect for a load
    // at once, and gives it up ten seconds later, cancelling the connection the load then waits on; a process that
    // starts slowly (a busy machine) left the load that waited for it to fail that way.
    bool started_ = false;
    std::optional<std::pair<std::uint64_t, NSURLRequest>> heldLoad_;
    // A probe of a server's certificate runs; the server probed last (the load then goes whatever the probe
    // learnt).
    bool probing_ = false;
    std::string probedServer_;
    // The main-frame load in progress: its id, whether it was reported, and, for loads the view asked for,
    // the request to send again once the server's certificate was accepted.
    std::uint64_t activeId_ = 0;
    bool reported_ = true;
    std::uint64_t requestedId_ = 0;  // a load asked for whose navigation has not been decided yet
    std::string supersededURI_;     // the load in progress when another replaced it, until its end is reported
    WebKitURIRequest* activeRequest_ = nullptr;
    // The loads started for the view, counted, and the last of them whose preconnect reached the network process;
    // the navigation of the last one, held until its preconnect got there.
    std::uint64_t loadsStarted_ = 0, preconnectsArrived_ = 0;
    WebKitPolicyDecision* waitingDecision_ = nullptr;
    bool pictureRunning_ = false, pictureAgain_ = false, followUpPending_ = false;
    bool active_ = false;
    guint drawnPicture_ = 0;
    gint64 lastDrawnPicture_ = 0;
    bool skipNextFinish_ = false;
    // A load the view asked for has not started yet: a commit or an end until then is the replaced load's, whose
    // page may still have come in between.
    bool startPending_ = false;
    bool authenticationRefused_ = false;
    guint stallCheck_ = 0;
    double stallSeconds_ = 60;
    gint64 lastProgress_ = 0;
};

// A page's offscreen window and its view, settled as every page's are.
struct PageWidgets {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

PageWidgets makePageWidgets() {
    PageWidgets made{pageWindowNew(), WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(sharedContext()))};
    WebKitSettings* settings = webkit_web_view_get_settings(made.view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(made.view);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kEditingMessage, kScriptWorld);
    WebKitUserScript* reporter = webkit_user_script_new_for_world(kEditingReporter, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                                  kScriptWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, reporter);
    webkit_user_script_unref(reporter);
    gtk_container_add(GTK_CONTAINER(made.window), GTK_WIDGET(made.view));
    gtk_window_set_default_size(GTK_WINDOW(made.window), 320, 480);
    gtk_widget_show_all(made.window);
    return made;
}

// A page's widgets made ahead of the next page, their page process already started: a new screen with a web
// page then waits for no process to start (that took a tenth of a second each time). Every page still has a
// process of its own, as separate as before. GTK thread only; dropped when the engine stops.
std::optional<PageWidgets>& spareWidgets() {
    static std::optional<PageWidgets> spare;
    return spare;
}
bool& sparesEnded() {
    static bool ended = false;  // the engine is stopping: no more spares
    return ended;
}

// Set on a page's view once its process has started (its blank page loaded, or the process ended: the next load
// then starts another).
constexpr const char* kProcessReady = "zendarox-process-ready";

bool processReady(WebKitWebView* view) { return g_object_get_data(G_OBJECT(view), kProcessReady) != nullptr; }

void onBlankLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) g_object_set_data(G_OBJECT(view), kProcessReady, GINT_TO_POINTER(1));
}

void onBlankProcessEnded(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    g_object_set_data(G_OBJECT(view), kProcessReady, GINT_TO_POINTER(1));
}

// New widgets whose process starts now, on a blank page.
PageWidgets startPageWidgets() {
    PageWidgets made = makePageWidgets();
    g_signal_connect(made.view, "load-changed", G_CALLBACK(onBlankLoadChanged), nullptr);
    g_signal_connect(made.view, "web-process-terminated", G_CALLBACK(onBlankProcessEnded), nullptr);
    webkit_web_view_load_uri(made.view, "about:blank");
    return made;
}

void prepareSpareWidgets() {
    auto& spare = spareWidgets();
    if (spare || sparesEnded()) return;
    spare = startPageWidgets();
}

// The widgets for a new page: the spare, whose process started earlier (it may still be starting), else new ones;
// the next spare is prepared once the thread is idle. The page asks for its loads once the process has started.
PageWidgets takePageWidgets() {
    auto& spare = spareWidgets();
    PageWidgets widgets = spare ? *spare : startPageWidgets();
    spare.reset();
    g_idle_add_full(
        G_PRIORITY_LOW, [](gpointer) -> gboolean {
            prepareSpareWidgets();
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
    return widgets;
}

void dropSpareWidgets() {
    sparesEnded() = true;
    if (auto& spare = spareWidgets()) gtk_widget_destroy(spare->window);
    spareWidgets().reset();
}

void Page::create() {
    const PageWidgets widgets = takePageWidgets();
    window_ = widgets.window;
    web_ = widgets.view;
    if (processReady(web_)) {
        processStarted();
    } else {
        g_signal_connect(web_, "load-changed", G_CALLBACK(onWarmUpLoadChanged), this);
        g_signal_connect(web_, "web-process-terminated", G_CALLBACK(onWarmUpProcessEnded), this);
    }
    g_signal_connect(web_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(web_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(web_, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(web_, "load-failed-with-tls-errors", G_CALLBACK(onTLSErrors), this);
    g_signal_connect(web_, "authenticate", G_CALLBACK(onAuthenticate), this);
    g_signal_connect(web_, "web-process-terminated", G_CALLBACK(onProcessTerminated), this);
    g_signal_connect(web_, "notify::estimated-load-progress", G_CALLBACK(onProgress), this);
    g_signal_connect(web_, "resource-load-started", G_CALLBACK(onResourceLoadStarted), this);
    g_signal_connect(webkit_web_view_get_user_content_manager(web_),
                     (std::string("script-message-received::") + kEditingMessage).c_str(), G_CALLBACK(onEditingReported),
                     this);
    g_signal_connect(window_, "damage-event", G_CALLBACK(onDamage), this);
    gtk_widget_grab_focus(GTK_WIDGET(web_));
}

void Page::close() {
    if (closed_) return;
    closed_ = true;
    if (stallCheck_) g_source_remove(stallCheck_);
    stallCheck_ = 0;
    if (drawnPicture_) g_source_remove(drawnPicture_);
    drawnPicture_ = 0;
    if (activeRequest_) g_object_unref(activeRequest_);
    activeRequest_ = nullptr;
    dropWaitingDecision();
    if (web_ && pageFields().erase(webkit_web_view_get_page_id(web_))) publishPageFields();
    if (web_) {
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(web_), this);
        g_signal_handlers_disconnect_by_data(web_, this);
    }
    if (window_) g_signal_handlers_disconnect_by_data(window_, this);
    if (window_) gtk_widget_destroy(window_);
    window_ = nullptr;
    web_ = nullptr;
}

void Page::onWarmUpLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    onWarmUpProcessEnded(nullptr, {}, data);
}

void Page::onWarmUpProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<Page*>(data);
    g_signal_handlers_disconnect_by_func(self->web_, reinterpret_cast<gpointer>(onWarmUpLoadChanged), self);
    g_signal_handlers_disconnect_by_func(self->web_, reinterpret_cast<gpointer>(onWarmUpProcessEnded), self);
    // Not from inside the blank page's own end.
    GtkThread::post([page = self->shared_from_this()] {
        if (!page->closed_) page->processStarted();
    });
}

void Page::processStarted() {
    started_ = true;
    if (!heldLoad_) return;
    auto [id, request] = std::move(*heldLoad_);
    heldLoad_.reset();
    ZDLogVerbose("Web view: the page's process has started; the load that waited for it goes now");
    load(id, request);
}

void Page::load(std::uint64_t id, const NSURLRequest& request) {
    if (closed_) return;
    const bool probe = needsCertificateProbe(request);
    if (!started_ || probing_ || probe) {
        heldLoad_.emplace(id, request);
        if (probe) probeCertificate(request);
        return;
    }
    WebKitURIRequest* uriRequest = webkit_uri_request_new(request.URL()->absoluteString().c_str());
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(uriRequest))
        for (const auto& [name, value] : request.allHTTPHeaderFields())
            soup_message_headers_replace(headers, name.c_str(), value.c_str());
    // The page's own requests to this https origin carry the same fields; a new load replaces them.
    const guint64 pageId = webkit_web_view_get_page_id(web_);
    const bool hadFields = pageFields().erase(pageId) > 0;
    if (request.URL()->scheme() == "https" && !request.allHTTPHeaderFields().empty()) {
        auto& entry = pageFields()[pageId];
        entry.uri = request.URL()->absoluteString();
        entry.fields.assign(request.allHTTPHeaderFields().begin(), request.allHTTPHeaderFields().end());
    }
    if (hadFields || pageFields().count(pageId)) publishPageFields();
    if (activeRequest_) g_object_unref(activeRequest_);
    activeRequest_ = uriRequest;
    noteSuperseding();
    dropWaitingDecision();  // a load still held at its navigation is replaced too
    requestedId_ = id;
    activeId_ = id;
    reported_ = false;
    startPending_ = true;
    authenticationRefused_ = false;
    watchForStall(request.timeoutInterval());
    usePreferredLanguage();
    startLoad(uriRequest);
}

void Page::stop() {
    if (closed_) return;
    if (!started_ || probing_) {
        heldLoad_.reset();
        return;
    }
    ZDLogVerbose("Web view: the load in progress is stopped");
    reported_ = true;  // the view has dropped it
    requestedId_ = 0;
    dropWaitingDecision();
    webkit_web_view_stop_loading(web_);
}

namespace {

// The server of an https request, as the settled servers name it; "" for any other request.
std::string secureServer(const NSURLRequest& request) {
    if (!request.URL() || request.URL()->scheme() != "https") return {};
    const URIParts parts = partsOf(request.URL()->absoluteString().c_str());
    return parts.host.empty() ? std::string() : parts.host + ":" + std::to_string(parts.port);
}

struct CertificateProbe {
    std::shared_ptr<Page> page;
    std::string server, host;
    int port = 0;
    bool allowed = false;
};

}  // namespace

bool Page::needsCertificateProbe(const NSURLRequest& request) const {
    const std::string server = secureServer(request);
    return !server.empty() && server != probedServer_ && !settledServers().count(server);
}

void Page::probeCertificate(const NSURLRequest& request) {
    const URIParts parts = partsOf(request.URL()->absoluteString().c_str());
    probing_ = true;
    probedServer_ = secureServer(request);
    ZDLogVerbose("Web view: the certificate of {} is put to the view before its page is asked for", probedServer_);
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_tls(client, TRUE);
    const double timeout = request.timeoutInterval() > 0 ? request.timeoutInterval() : 60;
    g_socket_client_set_timeout(client, static_cast<guint>(std::ceil(timeout)));
    auto* probe = new CertificateProbe{shared_from_this(), probedServer_, parts.host, parts.port};
    g_signal_connect(client, "event", G_CALLBACK(onProbeEvent), probe);
    g_socket_client_connect_to_host_async(client, parts.host.c_str(), static_cast<guint16>(parts.port), nullptr,
                                          onProbeDone, probe);
    g_object_unref(client);  // the connection under way holds it
}

void Page::onProbeEvent(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection,
                        gpointer probe) {
    if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING && G_IS_TLS_CONNECTION(connection))
        g_signal_connect(connection, "accept-certificate", G_CALLBACK(onProbeCertificate), probe);
}

gboolean Page::onProbeCertificate(GTlsConnection*, GTlsCertificate* certificate, GTlsCertificateFlags, gpointer data) {
    auto* probe = static_cast<CertificateProbe*>(data);
    auto trust = std::make_shared<SecTrust>(certificateChain(certificate), probe->host);
    auto answer = askHandler(probe->page->handler(), NSURLProtectionSpace(probe->host, probe->port, "https", "",
                                                                          std::string(NSURLAuthenticationMethodServerTrust), trust));
    // As for a load: only an explicit acceptance of this very chain lets it through.
    probe->allowed = answer.disposition == Disposition::UseCredential && answer.credential && answer.credential->trust() == trust;
    if (probe->allowed)
        webkit_web_context_allow_tls_certificate_for_host(sharedContext(), certificate, probe->host.c_str());
    return FALSE;  // the probe sends nothing: its handshake ends here
}

void Page::onProbeDone(GObject* client, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CertificateProbe> probe(static_cast<CertificateProbe*>(data));
    GError* error = nullptr;
    GSocketConnection* connection = g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(client), result, &error);
    // A handshake the engine's own check passes needs nothing more; a refused certificate, or a server that cannot be
    // reached, is the load's to meet.
    if (connection || probe->allowed) settledServers().insert(probe->server);
    ZDLogVerbose("Web view: the certificate of {} {}{}", probe->server,
                 connection ? "passes the engine's check" : probe->allowed ? "was accepted" : "was not settled: ",
                 connection || probe->allowed || !error ? "" : error->message);
    if (connection) g_object_unref(connection);
    if (error) g_error_free(error);
    probe->page->probeEnded();
}

void Page::probeEnded() {
    probing_ = false;
    if (closed_ || !heldLoad_) return;
    auto [id, request] = std::move(*heldLoad_);
    heldLoad_.reset();
    load(id, request);
}

void Page::watchForStall(double timeoutSeconds) {
    stallSeconds_ = timeoutSeconds > 0 ? timeoutSeconds : 60;
    noteProgress();
    if (stallCheck_) g_source_remove(stallCheck_);
    checkStallIn(stallSeconds_);
}

void Page::checkStallIn(double seconds) {
    stallCheck_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::ceil(seconds * 1000)),
        [](gpointer data) -> gboolean {
            auto& page = *static_cast<std::shared_ptr<Page>*>(data);
            page->stallCheck_ = 0;
            if (page->closed_ || page->reported_) return G_SOURCE_REMOVE;
            const double idle = static_cast<double>(g_get_monotonic_time() - page->lastProgress_) / G_USEC_PER_SEC;
            if (idle < page->stallSeconds_) {
                page->checkStallIn(page->stallSeconds_ - idle);
                return G_SOURCE_REMOVE;
            }
            const char* uri = webkit_web_view_get_uri(page->web_);
            page->fail(NSURLErrorMake(NSURLErrorTimedOut, uri ? uri : "", "the page stopped loading"));
            // Given up as a stopped load is.
            page->requestedId_ = 0;
            page->dropWaitingDecision();
            webkit_web_view_stop_loading(page->web_);
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Page>(shared_from_this()), [](gpointer data) { delete static_cast<std::shared_ptr<Page>*>(data); });
}

void Page::onProgress(WebKitWebView*, GParamSpec*, gpointer data) { static_cast<Page*>(data)->noteProgress(); }

void Page::onResourceLoadStarted(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*, gpointer data) {
    static_cast<Page*>(data)->noteProgress();
}

void Page::report(std::uint64_t id, UIWebView::Load load) {
    toView([id, load = std::move(load)](UIWebView& view) mutable { view.engineNavigationEnded(id, std::move(load)); });
}

void Page::noteSuperseding() {
    const char* uri = webkit_web_view_get_uri(web_);
    if (webkit_web_view_is_loading(web_) && uri) supersededURI_ = uri;
    else supersededURI_.clear();
}

void Page::fail(const NSError& error) {
    if (reported_) return;
    reported_ = true;
    UIWebView::Load load;
    load.error = error;
    report(activeId_, std::move(load));
    refresh();
}

void Page::finish() {
    if (reported_) return;
    reported_ = true;
    UIWebView::Load load;
    WebKitWebResource* resource = webkit_web_view_get_main_resource(web_);
    if (WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr) {
        load.statusCode = static_cast<long>(webkit_uri_response_get_status_code(response));
        if (const char* mime = webkit_uri_response_get_mime_type(response)) load.MIMEType = mime;
    }
    if (!resource) {
        report(activeId_, std::move(load));
        refresh();
        return;
    }
    struct Pending {
        std::shared_ptr<Page> page;
        std::uint64_t id;
        UIWebView::Load load;
    };
    auto* pending = new Pending{shared_from_this(), activeId_, std::move(load)};
    webkit_web_resource_get_data(
        resource, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> p(static_cast<Pending*>(data));
            gsize length = 0;
            guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result, &length, nullptr);
            if (bytes) p->load.body.assign(bytes, bytes + length);
            g_free(bytes);
            p->page->report(p->id, std::move(p->load));
            p->page->refresh();
        },
        pending);
}

gboolean Page::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer data) {
    auto* self = static_cast<Page*>(data);
    self->noteProgress();
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Nothing is downloaded: what the engine cannot show is not taken.
        if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);  // a phone's web view opens no windows
        return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (!isWebScheme(uri)) {
        if (!g_strcmp0(uri, "about:blank")) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // The load the view asked for, and the redirects of the load in progress, were already let through.
    if (self->requestedId_ && !webkit_navigation_action_is_user_gesture(action)) {
        ZDLogVerbose("Web view: loading {}", uri);
        self->activeId_ = self->requestedId_;
        self->requestedId_ = 0;
        if (self->preconnectsArrived_ == self->loadsStarted_) {
            webkit_policy_decision_use(decision);
        } else {
            ZDLogVerbose("Web view: the load waits for the network process to have its preconnect");
            self->dropWaitingDecision();
            self->waitingDecision_ = WEBKIT_POLICY_DECISION(g_object_ref(decision));
        }
        return TRUE;
    }
    if (webkit_navigation_action_is_redirect(action)) return FALSE;
    // A navigation of the page's own (a link, a form): the view's delegate decides, on the main thread.
    ZDLogVerbose("Web view: the page asks to go to {}", uri);
    g_object_ref(decision);
    auto page = self->shared_from_this();
    NSURLRequest converted = requestFrom(request);
    UIWebViewNavigationType kind = navigationType(webkit_navigation_action_get_navigation_type(action));
    auto decided = [page, decision](std::uint64_t id) {
        GtkThread::post([page, decision, id] {
            ZDLogVerbose("Web view: the page's navigation is {}", id && !page->closed_ ? "let through" : "refused");
            if (id && !page->closed_) {
                page->noteSuperseding();
                if (page->activeRequest_) g_object_unref(page->activeRequest_);
                page->activeRequest_ = nullptr;  // a page's navigation is not sent again
                page->activeId_ = id;
                page->reported_ = false;
                page->watchForStall(NSURLRequest::defaultTimeoutInterval());
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            g_object_unref(decision);
        });
    };
    DispatchQueue::main()->async([view = self->view_, converted, kind, decided] {
        if (auto v = view.lock()) v->engineNavigationRequested(converted, kind, decided);
        else decided(0);
    });
    return TRUE;
}

// The engine sends a preconnect for every load the view asks for straight to its network process, on the
// context's own connection to it, while the load itself goes there later from the page's process. A load that
// gets there first leaves the preconnect to open a second connection, whose handshake then waits for a client
// certificate that nothing asks the view for; meanwhile the engine holds back the next main-frame load to that
// origin (a form's post) until the preconnect gives up ten seconds later, cancelling the connection the post then
// takes. An answer from the network process on the context's connection, asked for once the load has started,
// comes after the preconnect got there: the load's navigation is let go only then (mostly it has come already
// by the time the page's process asks for the navigation).
void Page::startLoad(WebKitURIRequest* request) {
    webkit_web_view_load_request(web_, request);
    struct Pending {
        std::shared_ptr<Page> page;
        std::uint64_t load;
    };
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(
        webkit_web_context_get_website_data_manager(sharedContext()));
    webkit_cookie_manager_get_accept_policy(
        cookies, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            webkit_cookie_manager_get_accept_policy_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
            pending->page->preconnectArrived(pending->load);
        },
        new Pending{shared_from_this(), ++loadsStarted_});
}

void Page::preconnectArrived(std::uint64_t load) {
    preconnectsArrived_ = std::max(preconnectsArrived_, load);
    if (!waitingDecision_ || preconnectsArrived_ != loadsStarted_) return;
    WebKitPolicyDecision* decision = std::exchange(waitingDecision_, nullptr);
    webkit_policy_decision_use(decision);
    g_object_unref(decision);
}

void Page::dropWaitingDecision() {
    if (!waitingDecision_) return;
    webkit_policy_decision_ignore(waitingDecision_);
    g_object_unref(std::exchange(waitingDecision_, nullptr));
}

void Page::onLoadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Page*>(data);
    self->noteProgress();
    if (event == WEBKIT_LOAD_STARTED) self->startPending_ = false;
    const bool replacedLoads = self->startPending_;
    // The replaced load may still be cancelled after its commit; after its end nothing more comes of it.
    if (event == WEBKIT_LOAD_FINISHED || (event == WEBKIT_LOAD_COMMITTED && !replacedLoads)) self->supersededURI_.clear();
    static constexpr const char* kEvents[] = {"started", "redirected", "committed", "finished"};
    ZDLogVerbose("Web view: the load of {} {}", webkit_web_view_get_uri(web) ? webkit_web_view_get_uri(web) : "",
                 kEvents[std::clamp(static_cast<int>(event), 0, 3)]);
    if (event == WEBKIT_LOAD_COMMITTED && !replacedLoads) {
        // A page that the engine's own TLS check let through is still put to the view's handler, which may
        // hold its servers to other anchors.
        const char* uri = webkit_web_view_get_uri(web);
        GTlsCertificate* certificate = nullptr;
        GTlsCertificateFlags errors{};
        if (uri && g_ascii_strncasecmp(uri, "https://", 8) == 0 &&
            webkit_web_view_get_tls_info(web, &certificate, &errors) && certificate) {
            auto parts = partsOf(uri);
            auto trust = std::make_shared<SecTrust>(certificateChain(certificate), parts.host);
            auto answer = askHandler(self->handler(),
                                     NSURLProtectionSpace(parts.host, parts.port, "https", "",
                                                          std::string(NSURLAuthenticationMethodServerTrust), trust));
            bool accepted = answer.disposition == Disposition::DefaultHandling ||
                            answer.disposition == Disposition::ContinueWithoutCredential ||
                            (answer.disposition == Disposition::UseCredential && answer.credential &&
                             answer.credential->trust() == trust);
            if (!accepted) {
                self->fail(NSURLErrorMake(NSURLErrorServerCertificateUntrusted, uri, "the server's certificate was refused"));
                webkit_web_view_stop_loading(web);
            }
        }
    } else if (event == WEBKIT_LOAD_FINISHED) {
        // The end that follows a failure (or the attempt sent again after a certificate was accepted) is not
        // the end of the load in progress.
        if (self->skipNextFinish_) self->skipNextFinish_ = false;
        else if (!replacedLoads) self->finish();
    }
}

gboolean Page::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* self = static_cast<Page*>(data);
    self->skipNextFinish_ = true;
    // A load superseded while its connection was in progress comes back as the input/output layer's cancellation
    // rather than the engine's own, or as interrupted when its navigation was still being decided.
    const bool cancelled = error && ((error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
                                     g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
    const bool interrupted = cancelled || g_error_matches(error, WEBKIT_POLICY_ERROR,
                                                          WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    // The engine's own error says more than the code it maps to.
    auto logged = [&](LogLevel level, const char* outcome) {
        ZD_LOG_AT(level, "Web view: the load of {} {}: {} (error {} of {})", uri ? uri : "", outcome,
                  error ? error->message : "", error ? error->code : 0, error ? g_quark_to_string(error->domain) : "");
    };
    if (cancelled && self->authenticationRefused_) {
        self->authenticationRefused_ = false;
        self->fail(NSURLErrorMake(NSURLErrorUserCancelledAuthentication, uri ? uri : "", "the server's challenge was refused"));
        return TRUE;
    }
    if (interrupted && uri && !self->supersededURI_.empty() && self->supersededURI_ == uri) {
        self->supersededURI_.clear();
        logged(LogLevel::Verbose, "was replaced");
        return TRUE;  // the view has moved on to the load that replaced it
    }
    if (self->reported_) {
        logged(LogLevel::Verbose, "was given up");  // stopped, or already reported
        return TRUE;
    }
    // Before the load asked for has started, a failure of another address is the replaced load's.
    if (self->startPending_ && uri && self->activeRequest_ && g_strcmp0(webkit_uri_request_get_uri(self->activeRequest_), uri)) {
        logged(LogLevel::Verbose, "was replaced");
        return TRUE;
    }
    logged(LogLevel::Info, "failed");
    self->fail(errorFor(error, uri ? uri : ""));
    return TRUE;
}

gboolean Page::onTLSErrors(WebKitWebView*, gchar* uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                           gpointer data) {
    auto* self = static_cast<Page*>(data);
    self->noteProgress();
    auto parts = partsOf(uri);
    auto trust = std::make_shared<SecTrust>(certificateChain(certificate), parts.host);
    auto answer = askHandler(self->handler(), NSURLProtectionSpace(parts.host, parts.port, "https", "",
                                                                   std::string(NSURLAuthenticationMethodServerTrust), trust));
    // The engine already refused the chain: only an explicit acceptance of this very chain lets it through.
    bool accepted = answer.disposition == Disposition::UseCredential && answer.credential &&
                    answer.credential->trust() == trust;
    if (accepted && self->activeRequest_ && !g_strcmp0(webkit_uri_request_get_uri(self->activeRequest_), uri)) {
        webkit_web_context_allow_tls_certificate_for_host(sharedContext(), certificate, parts.host.c_str());
        self->requestedId_ = self->activeId_;
        self->skipNextFinish_ = true;
        self->startLoad(self->activeRequest_);
        return TRUE;
    }
    self->fail(NSURLErrorMake(NSURLErrorServerCertificateUntrusted, uri ? uri : "",
                              accepted ? "the server's certificate was accepted too late" : "the server's certificate is not trusted"));
    return TRUE;
}

gboolean Page::onAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
    auto* self = static_cast<Page*>(data);
    self->noteProgress();
    const auto scheme = webkit_authentication_request_get_scheme(request);
    ZDLogVerbose("Web view: the server asks for authentication ({})", static_cast<int>(scheme));
    std::string method;
    switch (scheme) {
        case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED:
            method = NSURLAuthenticationMethodClientCertificate;
            break;
        case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC: method = NSURLAuthenticationMethodHTTPBasic; break;
        case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST: method = NSURLAuthenticationMethodHTTPDigest; break;
        case WEBKIT_AUTHENTICATION_SCHEME_NTLM: method = NSURLAuthenticationMethodNTLM; break;
        case WEBKIT_AUTHENTICATION_SCHEME_NEGOTIATE: method = NSURLAuthenticationMethodNegotiate; break;
        default:
            webkit_authentication_request_cancel(request);
            return TRUE;
    }
    const char* host = webkit_authentication_request_get_host(request);
    const char* realm = webkit_authentication_request_get_realm(request);
    int port = static_cast<int>(webkit_authentication_request_get_port(request));
    auto answer = askHandler(self->handler(), NSURLProtectionSpace(host ? host : "", port, "https", realm ? realm : "", method));
    WebKitCredential* credential = nullptr;
    if (answer.disposition == Disposition::UseCredential && answer.credential) {
        if (scheme == WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED) {
            if (GTlsCertificate* identity = tlsCertificateForIdentity(*answer.credential)) {
                credential = webkit_credential_new_for_certificate(identity, WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
                g_object_unref(identity);
            }
        } else if (!answer.credential->user().empty()) {
            credential = webkit_credential_new(answer.credential->user().c_str(), answer.credential->password().c_str(),
                                               WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
        }
    }
    if (credential) {
        webkit_authentication_request_authenticate(request, credential);
        webkit_credential_free(credential);
    } else if (answer.disposition == Disposition::ContinueWithoutCredential) {
        webkit_authentication_request_authenticate(request, nullptr);
    } else {
        self->authenticationRefused_ = true;
        webkit_authentication_request_cancel(request);  // no one here to ask the user
    }
    return TRUE;
}

void Page::onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<Page*>(data);
    ZDLogError("Web view: the page's process ended ({})", reason == WEBKIT_WEB_PROCESS_CRASHED ? "it crashed"
                                                          : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                                              ? "it went over its memory limit"
                                                              : "it was ended");
    const NSError error = NSURLErrorMake(NSURLErrorUnknown, "", "the page's process ended");
    if (!self->reported_) {
        self->fail(error);
        return;
    }
    // The page was shown: it is gone now, and the view says so as for a page that failed to load.
    self->toView([error](UIWebView& view) { view.enginePageEnded(error); });
    self->refresh();
}

void Page::endProcess() {
    if (closed_ || !web_) return;
    webkit_web_view_terminate_web_process(web_);
}

void Page::resize(int width, int height) {
    if (closed_) return;
    width = std::max(width, 1);
    height = std::max(height, 1);
    gtk_widget_set_size_request(GTK_WIDGET(web_), width, height);
    // The window is never smaller than its default size: a view smaller than the first one got a page laid out
    // larger than itself, and its picture squeezed into it.
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    refresh();
}

// A picture now and one a little later, for what the page draws once it has taken the change.
void Page::refresh() {
    if (closed_) return;
    takePicture();
    if (followUpPending_) return;
    followUpPending_ = true;
    auto* keep = new std::shared_ptr<Page>(shared_from_this());
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kFollowUpPictureMs,
        [](gpointer data) -> gboolean {
            auto& page = *static_cast<std::shared_ptr<Page>*>(data);
            page->followUpPending_ = false;
            page->takePicture();
            return G_SOURCE_REMOVE;
        },
        keep, [](gpointer data) { delete static_cast<std::shared_ptr<Page>*>(data); });
}

void Page::takePicture() {
    if (closed_) return;
    if (pictureRunning_) {
        pictureAgain_ = true;
        return;
    }
    pictureRunning_ = true;
    webkit_web_view_get_snapshot(
        web_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Page>> keep(static_cast<std::shared_ptr<Page>*>(data));
            auto page = *keep;
            page->pictureRunning_ = false;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (surface && !page->closed_) {
                cairo_surface_t* image = surface;
                if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
                    cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
                    // Copied into the one layout the platform's bitmaps use.
                    double sx = 1, sy = 1;
                    cairo_surface_get_device_scale(surface, &sx, &sy);
                    int w = 0, h = 0;
                    if (cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE) {
                        w = cairo_image_surface_get_width(surface);
                        h = cairo_image_surface_get_height(surface);
                    }
                    image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(w, 1), std::max(h, 1));
                    cairo_t* cr = cairo_create(image);
                    cairo_set_source_surface(cr, surface, 0, 0);
                    cairo_paint(cr);
                    cairo_destroy(cr);
                }
                cairo_surface_flush(image);
                const int width = cairo_image_surface_get_width(image);
                const int height = cairo_image_surface_get_height(image);
                const int stride = cairo_image_surface_get_stride(image);
                const unsigned char* bytes = cairo_image_surface_get_data(image);
                std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
                for (int y = 0; y < height; ++y)
                    std::memcpy(&pixels[static_cast<std::size_t>(y) * width], bytes + static_cast<std::size_t>(y) * stride,
                                static_cast<std::size_t>(width) * 4);
                if (image != surface) cairo_surface_destroy(image);
                auto picture = CGImage::create(width, height, std::move(pixels), true);
                page->toView([picture](UIWebView& view) { view.enginePageDrawn(picture); });
            }
            if (surface) cairo_surface_destroy(surface);
            if (page->pictureAgain_) {
                page->pictureAgain_ = false;
                page->takePicture();
            }
        },
        new std::shared_ptr<Page>(shared_from_this()));
}

gboolean Page::onDamage(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Page*>(data)->drawn();
    return FALSE;
}

void Page::drawn() {
    if (closed_ || !active_ || drawnPicture_) return;
    const gint64 due = lastDrawnPicture_ + static_cast<gint64>(kDrawnPictureInterval * G_USEC_PER_SEC);
    const gint64 wait = std::max<gint64>(0, due - g_get_monotonic_time());
    drawnPicture_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(wait / 1000),
        [](gpointer data) -> gboolean {
            auto& page = *static_cast<std::shared_ptr<Page>*>(data);
            page->drawnPicture_ = 0;
            page->lastDrawnPicture_ = g_get_monotonic_time();
            page->takePicture();
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Page>(shared_from_this()), [](gpointer data) { delete static_cast<std::shared_ptr<Page>*>(data); });
}

void Page::setActive(bool active) {
    if (closed_ || active == active_) return;
    active_ = active;
    pageWindowSetActive(window_, active);
    refresh();
}

void Page::evaluate(const std::string& script, std::function<void(std::string)> answer, const char* world) {
    if (closed_) return answer({});
    auto* pending = new std::function<void(std::string)>(std::move(answer));
    webkit_web_view_evaluate_javascript(
        web_, script.c_str(), static_cast<gssize>(script.size()), world, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(std::string)>> answer(static_cast<std::function<void(std::string)>*>(data));
            std::string text;
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
                if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
                    // The page decides what its scripts answer: a long answer is dropped here, before it is copied
                    // for the main thread.
                    char* s = jsc_value_to_string(value);
                    const std::size_t length = s ? std::strlen(s) : 0;
                    if (length > UIWebView::kMaximumScriptResultBytes)
                        ZDLogError("Web view: a script answered {} bytes, past the limit of {}; the answer is dropped",
                                   length, UIWebView::kMaximumScriptResultBytes);
                    else if (s)
                        text.assign(s, length);
                    g_free(s);
                }
                g_object_unref(value);
            }
            (*answer)(std::move(text));
        },
        pending);
}

void Page::runScript(const std::string& script) {
    auto page = shared_from_this();
    evaluate(script, [page](std::string) { page->refresh(); });
}

void Page::onEditingReported(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<Page*>(data);
    if (self->closed_) return;
    const bool editing = jsc_value_to_boolean(webkit_javascript_result_get_js_value(result));
    self->toView([editing](UIWebView& view) { view.engineFocusChanged(editing); });
    self->refresh();
}

GdkEvent* Page::pointerEvent(GdkEventType type, CGPoint point) {
    GdkEvent* event = gdk_event_new(type);
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(web_));
    GdkDevice* pointer = nullptr;
    if (GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default())) pointer = gdk_seat_get_pointer(seat);
    if (type == GDK_MOTION_NOTIFY) {
        event->motion.window = GDK_WINDOW(g_object_ref(window));
        event->motion.send_event = TRUE;
        event->motion.time = GDK_CURRENT_TIME;
        event->motion.x = event->motion.x_root = point.x;
        event->motion.y = event->motion.y_root = point.y;
    } else {
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = event->button.x_root = point.x;
        event->button.y = event->button.y_root = point.y;
        event->button.button = 1;
        event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    }
    if (pointer) gdk_event_set_device(event, pointer);
    return event;
}

void Page::tap(CGPoint point) {
    if (closed_) return;
    for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = pointerEvent(type, point);
        gtk_widget_event(GTK_WIDGET(web_), event);
        gdk_event_free(event);
    }
}

void Page::wheel(CGPoint point, CGPoint delta) {
    if (closed_) return;
    GdkEvent* event = gdk_event_new(GDK_SCROLL);
    event->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(web_))));
    event->scroll.send_event = TRUE;
    event->scroll.time = GDK_CURRENT_TIME;
    event->scroll.x = event->scroll.x_root = point.x;
    event->scroll.y = event->scroll.y_root = point.y;
    event->scroll.direction = GDK_SCROLL_SMOOTH;
    event->scroll.delta_x = delta.x / kPointsPerWheelNotch;
    event->scroll.delta_y = delta.y / kPointsPerWheelNotch;
    if (GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default()))
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) gdk_event_set_device(event, pointer);
    gtk_widget_event(GTK_WIDGET(web_), event);
    gdk_event_free(event);
    refresh();
}

void Page::editingCommand(const char* command, const char* argument) {
    if (closed_) return;
    if (argument) webkit_web_view_execute_editing_command_with_argument(web_, command, argument);
    else webkit_web_view_execute_editing_command(web_, command);
    refresh();
}

void Page::insertText(const std::string& text) {
    editingCommand("InsertText", text.c_str());
    if (!text.empty()) revealCaret();
}

// The editor's command that inserts text leaves the caret where it went, in sight or not; the caret keys bring it
// into sight, as typing on the page's own keyboard does. A step there and back changes nothing else: away from the
// text's start it steps back first, at the start on first. The field's state is asked after the insertion, in
// order with it.
void Page::revealCaret() {
    auto page = shared_from_this();
    evaluate(
        kCaretStepScript,
        [page](std::string way) {
            if (page->closed_ || way.empty()) return;
            const bool backFirst = way == "b";
            page->editingCommand(backFirst ? "MoveBackward" : "MoveForward", nullptr);
            page->editingCommand(backFirst ? "MoveForward" : "MoveBackward", nullptr);
        },
        kScriptWorld);
}

void Page::copySelection(bool cut, std::function<void(std::string)> copied) {
    auto page = shared_from_this();
    evaluate(
        copyScript(cut),
        [page, cut, copied = std::move(copied)](std::string text) {
            if (cut) page->refresh();
            DispatchQueue::main()->async([copied, text = std::move(text)] { copied(text); });
        },
        kScriptWorld);
}

void Page::sendKey(guint keyval, GdkEventType type) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window_)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &count) &&
        count > 0)
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    if (GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default()))
        gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    gtk_widget_event(window_, event);
    gdk_event_free(event);
}

void Page::pressReturn() {
    if (closed_) return;
    sendKey(GDK_KEY_Return, GDK_KEY_PRESS);
    sendKey(GDK_KEY_Return, GDK_KEY_RELEASE);
    refresh();
}

// Every open page, for closing them all when the engine stops. GTK thread only.
std::vector<std::weak_ptr<Page>>& openPages() {
    static auto* pages = new std::vector<std::weak_ptr<Page>>;
    return *pages;
}

// The views of the engines made, to be told when the engine's display is lost. Main thread only.
std::vector<std::weak_ptr<UIWebView>>& engineViews() {
    static auto* views = new std::vector<std::weak_ptr<UIWebView>>;
    return *views;
}

NSError displayLostError() { return NSURLErrorMake(NSURLErrorUnknown, "", "the page engine lost its display"); }

// On the GTK thread, once its display is lost: every view with a page ends it, on the main thread. Views that get
// an engine after that are told at their first load.
void tellViewsTheDisplayIsLost() {
    DispatchQueue::main()->async([] {
        auto views = engineViews();
        for (auto& weak : views)
            if (auto view = weak.lock()) view->engineEnded(displayLostError());
    });
}

// The main thread's side: one per view, forwarding to its page on the GTK thread. Once the GTK thread has lost its
// display nothing is posted there any more (it would never run): loads end at once with that failure.
class WebKitEngine : public UIWebViewEngine {
public:
    explicit WebKitEngine(std::weak_ptr<UIWebView> view) : view_(view), page_(std::make_shared<Page>(std::move(view))) {
        auto& views = engineViews();
        std::erase_if(views, [](const std::weak_ptr<UIWebView>& v) { return v.expired(); });
        views.push_back(view_);
        post([page = page_] {
            page->create();
            auto& pages = openPages();
            std::erase_if(pages, [](const std::weak_ptr<Page>& p) { return p.expired(); });
            pages.push_back(page);
        });
    }
    ~WebKitEngine() override {
        post([page = page_] { page->close(); });
    }

    void load(std::uint64_t id, const NSURLRequest& request) override {
        if (GtkThread::displayLost()) {
            DispatchQueue::main()->async([view = view_] {
                if (auto v = view.lock()) v->engineEnded(displayLostError());
            });
            return;
        }
        GtkThread::post([page = page_, id, request] { page->load(id, request); });
    }
    void stop() override {
        post([page = page_] { page->stop(); });
    }
    std::string evaluateScript(const std::string& script) override {
        if (GtkThread::displayLost()) return {};
        // The GTK thread never waits for this one, so waiting here cannot lock the two.
        struct Answer {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<std::string> text;
        };
        auto answer = std::make_shared<Answer>();
        GtkThread::post([page = page_, script, answer] {
            page->evaluate(script, [page, answer](std::string text) {
                {
                    std::lock_guard lock(answer->mutex);
                    answer->text = std::move(text);
                }
                answer->done.notify_all();
                page->refresh();
            });
        });
        // Waited for in steps: a display lost meanwhile leaves no one to answer.
        std::unique_lock lock(answer->mutex);
        const auto deadline = std::chrono::steady_clock::now() + kScriptTimeout;
        while (!answer->text && !GtkThread::displayLost() && std::chrono::steady_clock::now() < deadline)
            answer->done.wait_for(lock, kDisplayCheckInterval);
        if (!answer->text) {
            if (!GtkThread::displayLost()) {
                // The script may still run, and would hold a processor for the rest of the session.
                ZDLogError("Web view: a script got no answer in time; the page's process is ended");
                post([page = page_] { page->endProcess(); });
            }
            return {};
        }
        return *answer->text;
    }
    void setSize(CGSize size) override {
        int width = static_cast<int>(std::lround(size.width));
        int height = static_cast<int>(std::lround(size.height));
        if (width == width_ && height == height_) return;
        width_ = width;
        height_ = height;
        post([page = page_, width, height] { page->resize(width, height); });
    }
    void tap(CGPoint point) override {
        post([page = page_, point] { page->tap(point); });
    }
    void scroll(CGPoint point, CGPoint delta) override {
        post([page = page_, script = scrollScript(point, delta)] { page->runScript(script); });
    }
    void wheel(CGPoint point, CGPoint delta) override {
        post([page = page_, point, delta] { page->wheel(point, delta); });
    }
    void setActive(bool active) override {
        post([page = page_, active] { page->setActive(active); });
    }
    void insertText(const std::string& text) override {
        post([page = page_, text] { page->insertText(text); });
    }
    void deleteBackward() override {
        post([page = page_] { page->editingCommand("DeleteBackward", nullptr); });
    }
    void deleteForward() override {
        post([page = page_] { page->editingCommand("DeleteForward", nullptr); });
    }
    void moveCaret(UITextCaretMove move) override {
        // The editor's commands for these keys; with a selection, Left and Right end it at its start and end.
        const char* command = "MoveLeft";
        switch (move) {
            case UITextCaretMove::Left: command = "MoveLeft"; break;
            case UITextCaretMove::Right: command = "MoveRight"; break;
            case UITextCaretMove::LineStart: command = "MoveToBeginningOfLine"; break;
            case UITextCaretMove::LineEnd: command = "MoveToEndOfLine"; break;
            // Within the focused field: its text is the document the editor moves in.
            case UITextCaretMove::TextStart: command = "MoveToBeginningOfDocument"; break;
            case UITextCaretMove::TextEnd: command = "MoveToEndOfDocument"; break;
            case UITextCaretMove::LineUp: command = "MoveUp"; break;
            case UITextCaretMove::LineDown: command = "MoveDown"; break;
        }
        post([page = page_, command] { page->editingCommand(command, nullptr); });
    }
    void selectAll() override {
        post([page = page_] { page->editingCommand("SelectAll", nullptr); });
    }
    void copySelection(bool cut, std::function<void(std::string)> copied) override {
        if (GtkThread::displayLost()) return copied({});
        post([page = page_, cut, copied = std::move(copied)]() mutable { page->copySelection(cut, std::move(copied)); });
    }
    void pressReturn() override {
        post([page = page_] { page->pressReturn(); });
    }
    void setChallengeHandler(ChallengeHandler handler) override { page_->setHandler(std::move(handler)); }

private:
    static void post(std::function<void()> work) {
        if (!GtkThread::displayLost()) GtkThread::post(std::move(work));
    }

    std::weak_ptr<UIWebView> view_;
    std::shared_ptr<Page> page_;
    int width_ = -1, height_ = -1;
};

bool startEngine(std::string* reason) {
    GtkThread::setDisplayLostHandler(tellViewsTheDisplayIsLost);
    if (!GtkThread::start(reason)) return false;
    // A page's caret blinks as the application's own does, whatever the desktop's settings say.
    GtkThread::post([] {
        g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time",
                     static_cast<gint>(std::lround(2 * UITextCaret::kBlinkPeriod * 1000)), nullptr);
    });
    return true;
}

std::unique_ptr<UIWebViewEngine> makeEngine(const std::shared_ptr<UIWebView>& view) {
    return std::make_unique<WebKitEngine>(view);
}

void stopEngine() {
    GtkThread::stop(
        [] {
            for (auto& weak : openPages())
                if (auto page = weak.lock()) page->close();
            openPages().clear();
            dropSpareWidgets();
        },
        30);
}

}  // namespace

}  // namespace webkit

extern "C" __attribute__((visibility("default"))) const webkit::EngineModule* zd_webkit_engine_module() {
    static const webkit::EngineModule module{webkit::kEngineModuleVersion, webkit::startEngine, webkit::makeEngine,
                                             webkit::stopEngine};
    return &module;
}
