// Loaded into the engine's page processes. A page keeps the header fields it was loaded with on its own
// requests (subresources, forms, links) to its https origin, and loses them on every other request: another
// host or port, plain http, or a redirect that leaves the origin. The engine sends the fields per page, in
// memory; nothing here writes or logs them.
#include <webkit2/webkit-web-extension.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "HeaderFieldsMessage.h"

namespace {

struct PageFields {
    std::string origin;
    std::vector<std::pair<std::string, std::string>> fields;
};

// By page id. The process's main thread only, as are all the signals below.
std::map<guint64, PageFields>& pages() {
    static auto* table = new std::map<guint64, PageFields>;
    return *table;
}

// "host:port" of an https address, "" for anything else.
std::string httpsOrigin(const char* uri) {
    std::string origin;
    if (GUri* parsed = g_uri_parse(uri ? uri : "", G_URI_FLAGS_NONE, nullptr)) {
        const char* scheme = g_uri_get_scheme(parsed);
        const char* host = g_uri_get_host(parsed);
        if (scheme && host && *host && g_ascii_strcasecmp(scheme, "https") == 0) {
            char* lower = g_ascii_strdown(host, -1);
            const int port = g_uri_get_port(parsed);
            origin = std::string(lower) + ":" + std::to_string(port < 0 ? 443 : port);
            g_free(lower);
        }
        g_uri_unref(parsed);
    }
    return origin;
}

void takeTable(GVariant* table) {
    pages().clear();
    if (!table || !g_variant_is_of_type(table, G_VARIANT_TYPE(ZD_HEADER_FIELDS_TYPE))) return;
    GVariantIter* entries = nullptr;
    g_variant_get(table, ZD_HEADER_FIELDS_TYPE, &entries);
    guint64 page = 0;
    const char* uri = nullptr;
    GVariantIter* fields = nullptr;
    while (g_variant_iter_loop(entries, "(t&sa{ss})", &page, &uri, &fields)) {
        PageFields entry{httpsOrigin(uri), {}};
        const char* name = nullptr;
        const char* value = nullptr;
        while (g_variant_iter_loop(fields, "{&s&s}", &name, &value)) entry.fields.emplace_back(name, value);
        if (!entry.origin.empty()) pages()[page] = std::move(entry);
    }
    g_variant_iter_free(entries);
}

gboolean onSendRequest(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
    auto found = pages().find(webkit_web_page_get_id(page));
    if (found == pages().end()) return FALSE;
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    if (!headers) return FALSE;
    const bool own = httpsOrigin(webkit_uri_request_get_uri(request)) == found->second.origin;
    for (const auto& [name, value] : found->second.fields) {
        if (own) soup_message_headers_replace(headers, name.c_str(), value.c_str());
        else soup_message_headers_remove(headers, name.c_str());
    }
    return FALSE;
}

void onPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "send-request", G_CALLBACK(onSendRequest), nullptr);
}

gboolean onMessage(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), ZD_HEADER_FIELDS_MESSAGE) != 0) return FALSE;
    takeTable(webkit_user_message_get_parameters(message));
    return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant* data) {
    takeTable(const_cast<GVariant*>(data));
    g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
    g_signal_connect(extension, "user-message-received", G_CALLBACK(onMessage), nullptr);
}
