#include "graphics/UIFont.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-fontmap.h>

#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "graphics/GraphicsInternal.h"
#include "foundation/ThreadLocale.h"

namespace {

// The system's fonts with the application's mapping rules on top, and what went wrong loading the rules
// (told by the thread that first uses the configuration).
struct LoadedConfig {
    FcConfig* config = nullptr;
    std::optional<std::string> path;  // the bundle's rules; none when the bundle lacks them
    bool parsed = false;
};

std::optional<std::string> bundleConfigPath() {
    if (auto bundle = NSBundle::mainBundle()) return bundle->pathForResource("fonts", "conf", "fonts");
    return std::nullopt;
}

// Reads every configuration file and font list of the system: the slowest step of the first text.
LoadedConfig loadConfig(std::optional<std::string> path) {
    LoadedConfig loaded{FcInitLoadConfigAndFonts(), std::move(path), false};
    if (loaded.path)
        loaded.parsed = FcConfigParseAndLoad(loaded.config, reinterpret_cast<const FcChar8*>(loaded.path->c_str()), FcTrue);
    // Also the process's default: pango loads the default once more on a thread of its own (all of the
    // system's configuration files and font lists) unless one is there already.
    FcConfigSetCurrent(loaded.config);
    return loaded;
}

struct ThreadFonts {
    PangoFontMap* map = nullptr;
    PangoContext* context = nullptr;
    explicit ThreadFonts(FcConfig* config) {  // the configuration before the first map, which would load the default
        map = pango_cairo_font_map_new();
        pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 72);
        context = pango_font_map_create_context(map);
        pango_cairo_context_set_font_options(context, zdFontOptions());
        pango_cairo_context_set_resolution(context, 72);
    }
    ~ThreadFonts() {
        g_object_unref(context);
        g_object_unref(map);
    }
    ThreadFonts(const ThreadFonts&) = delete;
    ThreadFonts& operator=(const ThreadFonts&) = delete;
};

// Fonts being made on a helper thread for one thread (the one that asked), and the configuration they use.
// Never freed: the helper may still run while the process exits.
struct PreparedFonts {
    std::thread::id owner;
    std::shared_future<LoadedConfig> config;
    std::future<std::unique_ptr<ThreadFonts>> fonts;
};
std::mutex preparedMutex;
PreparedFonts* prepared = nullptr;

// Built once, shared by every thread's font map (a configuration is only read once built).
FcConfig* sharedConfig() {
    static FcConfig* config = [] {
        std::shared_future<LoadedConfig> pending;
        {
            std::lock_guard lock(preparedMutex);
            if (prepared) pending = prepared->config;
        }
        LoadedConfig loaded = pending.valid() ? pending.get() : loadConfig(bundleConfigPath());
        if (!loaded.path)
            ZDLogError("the font configuration fonts/fonts.conf is missing from the bundle; faces fall back");
        else if (!loaded.parsed)
            ZDLogError("the font configuration {} could not be loaded; faces fall back", *loaded.path);
        return loaded.config;
    }();
    return config;
}

std::unique_ptr<ThreadFonts> makeThreadFonts() {
    FcConfig* config = sharedConfig();
    std::future<std::unique_ptr<ThreadFonts>> pending;
    {
        std::lock_guard lock(preparedMutex);
        if (prepared && prepared->owner == std::this_thread::get_id() && prepared->fonts.valid())
            pending = std::move(prepared->fonts);
    }
    if (pending.valid()) return pending.get();
    return std::make_unique<ThreadFonts>(config);
}

ThreadFonts& threadFonts() {
    thread_local std::unique_ptr<ThreadFonts> fonts = makeThreadFonts();
    return *fonts;
}

const char* kSystemRegular = ".HelveticaNeueInterface-Regular";
const char* kSystemBold = ".HelveticaNeueInterface-Bold";
const char* kSystemItalic = ".HelveticaNeueInterface-Italic";

}  // namespace

const cairo_font_options_t* zdFontOptions() {
    static cairo_font_options_t* options = [] {
        cairo_font_options_t* o = cairo_font_options_create();
        // Unhinted outlines and metrics: a text measures the same at every scale it is drawn at.
        cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
        return o;
    }();
    return options;
}

PangoFontMap* zdFontMap() { return threadFonts().map; }

bool zdSomeFontHas(char32_t c) {
    // Never freed: other threads may ask while the process exits.
    static const FcCharSet* characters = [] {
        FcCharSet* all = FcCharSetCreate();
        for (FcSetName set : {FcSetSystem, FcSetApplication}) {
            FcFontSet* fonts = FcConfigGetFonts(sharedConfig(), set);
            for (int i = 0; fonts && i < fonts->nfont; ++i) {
                FcCharSet* own = nullptr;
                if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &own) == FcResultMatch) FcCharSetMerge(all, own, nullptr);
            }
        }
        return all;
    }();
    return FcCharSetHasChar(characters, static_cast<FcChar32>(c));
}
PangoContext* zdMeasuringContext() { return threadFonts().context; }

PangoFontDescription* zdFontDescription(const UIFont& font) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, font.fontName().c_str());
    pango_font_description_set_absolute_size(d, static_cast<double>(font.pointSize()) * PANGO_SCALE);
    // Both always set: a run's description goes over the paragraph's, which may be bold or italic.
    pango_font_description_set_weight(d, font.traits() & UIFont::TraitBold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, font.traits() & UIFont::TraitItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return d;
}

void UIFont::prepareInBackground(std::vector<std::shared_ptr<UIFont>> fonts) {
    std::lock_guard lock(preparedMutex);
    if (prepared) return;
    auto config = std::make_shared<std::promise<LoadedConfig>>();
    auto made = std::make_shared<std::promise<std::unique_ptr<ThreadFonts>>>();
    auto* next = new PreparedFonts{std::this_thread::get_id(), config->get_future().share(), made->get_future()};
    // The bundle is asked here: the helper touches nothing that the process's exit takes down.
    auto work = [path = bundleConfigPath(), fonts = std::move(fonts), config, made]() mutable {
        LoadedConfig loaded = loadConfig(std::move(path));
        FcConfig* shared = loaded.config;
        config->set_value(std::move(loaded));
        auto ready = std::make_unique<ThreadFonts>(shared);
        // A line in each face loads its files, shaping tables and metrics into the map's caches.
        for (const auto& font : fonts) {
            if (!font) continue;
            PangoLayout* layout = pango_layout_new(ready->context);
            PangoFontDescription* d = zdFontDescription(*font);
            pango_layout_set_font_description(layout, d);
            pango_font_description_free(d);
            pango_layout_set_text(layout, "Aa Zz Аа Яя 0123456789", -1);
            int width = 0, height = 0;
            pango_layout_get_size(layout, &width, &height);
            g_object_unref(layout);
        }
        made->set_value(std::move(ready));
    };
    try {
        std::thread([work = std::move(work)]() mutable {
            keepCLocaleOnThisThread();
            work();
        }).detach();
    } catch (const std::system_error& e) {
        ZDLogError("text layout is prepared when first needed: no helper thread ({})", e.what());
        delete next;
        return;
    }
    prepared = next;  // published under the lock, before any caller can wait on it
}

UIFont::UIFont(std::string name, CGFloat size, unsigned traits)
    : name_(std::move(name)), size_(size > 0 ? size : 12), traits_(traits) {}

std::shared_ptr<UIFont> UIFont::fontWithName(std::string_view fontName, CGFloat size) {
    if (fontName.empty()) return nullptr;
    return std::make_shared<UIFont>(std::string(fontName), size);
}

std::shared_ptr<UIFont> UIFont::systemFontOfSize(CGFloat size) { return std::make_shared<UIFont>(kSystemRegular, size); }
std::shared_ptr<UIFont> UIFont::boldSystemFontOfSize(CGFloat size) {
    return std::make_shared<UIFont>(kSystemBold, size);
}
std::shared_ptr<UIFont> UIFont::italicSystemFontOfSize(CGFloat size) {
    return std::make_shared<UIFont>(kSystemItalic, size);
}
std::shared_ptr<UIFont> UIFont::defaultFont() {
    static const auto& font = *new std::shared_ptr<UIFont>(std::make_shared<UIFont>("Helvetica", 12));  // never freed: other threads may use it during exit
    return font;
}

std::string UIFont::familyName() const {
    auto dash = name_.find('-', 1);
    return dash == std::string::npos ? name_ : name_.substr(0, dash);
}

std::shared_ptr<UIFont> UIFont::fontWithSize(CGFloat size) const { return std::make_shared<UIFont>(name_, size, traits_); }

std::shared_ptr<UIFont> UIFont::fontWithTraits(unsigned traits) const {
    return std::make_shared<UIFont>(name_, size_, traits);
}

const UIFont::Metrics& UIFont::metrics() const {
    std::call_once(metricsOnce_, [this] {
        PangoFontDescription* d = zdFontDescription(*this);
        PangoFontMetrics* m = pango_context_get_metrics(zdMeasuringContext(), d, nullptr);
        double ascent = pango_font_metrics_get_ascent(m) / double(PANGO_SCALE);
        double descent = pango_font_metrics_get_descent(m) / double(PANGO_SCALE);
        double height = pango_font_metrics_get_height(m) / double(PANGO_SCALE);
        metrics_.ascender = static_cast<CGFloat>(ascent);
        metrics_.descender = static_cast<CGFloat>(-descent);
        metrics_.lineHeight = static_cast<CGFloat>(height > 0 ? height : ascent + descent);
        pango_font_metrics_unref(m);
        pango_font_description_free(d);
    });
    return metrics_;
}

CGFloat UIFont::ascender() const { return metrics().ascender; }
CGFloat UIFont::descender() const { return metrics().descender; }
CGFloat UIFont::lineHeight() const { return metrics().lineHeight; }

std::string UIFont::resolvedFaceDescription() const {
    PangoFontDescription* d = zdFontDescription(*this);
    PangoFont* font = pango_font_map_load_font(zdFontMap(), zdMeasuringContext(), d);
    pango_font_description_free(d);
    if (!font) return {};
    PangoFontDescription* described = pango_font_describe(font);
    pango_font_description_unset_fields(described, PANGO_FONT_MASK_SIZE);
    char* text = pango_font_description_to_string(described);
    std::string out = text ? text : "";
    g_free(text);
    pango_font_description_free(described);
    g_object_unref(font);
    return out;
}

bool UIFont::isEqual(const NSObject& other) const {
    auto* o = dynamic_cast<const UIFont*>(&other);
    return o && o->name_ == name_ && o->size_ == size_ && o->traits_ == traits_;
}

std::string UIFont::description() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(size_));
    return "<UIFont " + name_ + " " + buf + "pt>";
}
