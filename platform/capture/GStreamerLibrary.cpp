/*
 * Opens the three GStreamer libraries and fills one table of function pointers, which the capture
 * code calls through. The first call of gst() or gstreamerLoadFailure() does the loading, and both
 * then read the same stored result. A failure leaves a reason in that result, so callers check the
 * reason before they use the table.
 */
#include "capture/GStreamerLibrary.h"

#include "capture/CaptureFrameSource.h"
#include "foundation/SharedLibrary.h"

namespace {

struct LibraryNames {
    std::string core = "libgstreamer-1.0.so.0", app = "libgstapp-1.0.so.0", video = "libgstvideo-1.0.so.0";
};

LibraryNames& libraryNames() {
    static LibraryNames names;
    return names;
}

struct Loaded {
    GStreamerFunctions functions;
    std::string failure;
};

const Loaded& loaded() {
    // Kept to the end of the process: GStreamer's threads may outlive every object of ours.
    static const Loaded* const once = [] {
        auto* l = new Loaded;
        GStreamerFunctions& g = l->functions;
        const LibraryNames& names = libraryNames();
        std::string error;
        // Opening stops at the first library that fails, so error keeps that library's reason.
        auto open = [&](std::shared_ptr<SharedLibrary>& library, const std::string& name) {
            library = SharedLibrary::open({name.c_str()}, &error);
            return library != nullptr;
        };
        bool bound = open(g.core, names.core) && open(g.app, names.app) && open(g.video, names.video);
        if (bound) {
// Each macro looks up one name and stores its address in the member of that name; after the first
// failure, bound short-circuits the remaining lookups.
#define ZD_GST_BIND_CORE(name) bound = bound && g.core->bind(g.name, #name);
#define ZD_GST_BIND_APP(name) bound = bound && g.app->bind(g.name, #name);
#define ZD_GST_BIND_VIDEO(name) bound = bound && g.video->bind(g.name, #name);
            ZD_GST_CORE_FUNCTIONS(ZD_GST_BIND_CORE)
            ZD_GST_APP_FUNCTIONS(ZD_GST_BIND_APP)
            ZD_GST_VIDEO_FUNCTIONS(ZD_GST_BIND_VIDEO)
#undef ZD_GST_BIND_CORE
#undef ZD_GST_BIND_APP
#undef ZD_GST_BIND_VIDEO
            g.gst_caps_features_memory_system_memory =
                static_cast<GstCapsFeatures**>(g.core->symbol("_gst_caps_features_memory_system_memory"));
            bound = bound && g.gst_caps_features_memory_system_memory;
            if (!bound) error = "its libraries lack functions this program calls";
        }
        if (!bound) l->failure = error.empty() ? std::string("its libraries do not open") : error;
        return l;
    }();
    return *once;
}

}  // namespace

const GStreamerFunctions& gst() { return loaded().functions; }

const std::string& gstreamerLoadFailure() { return loaded().failure; }

// Has an effect only before the first gst() or gstreamerLoadFailure(), because the names are read
// once, while loading.
void setGStreamerLibraryNamesForTesting(std::string core, std::string app, std::string video) {
    libraryNames() = {std::move(core), std::move(app), std::move(video)};
}
