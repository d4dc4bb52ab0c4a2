#include "graphics/UIFont.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-fontmap.h>

#include <cstdio>
#include <mutex>

#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "graphics/GraphicsInternal.h"

namespace {

// The system's fonts with the application's mapping rules on top; built once, shared by every thread's
// font map (a configuration is only read once built).
FcConfig* sharedConfig() {
    static FcConfig* config = [] {
        FcConfig* c = FcInitLoadConfigAndFonts();
        std::optional<std::string> path;
        if (auto bundle = NSBundle::mainBundle()) path = bundle->pathForResource("fonts", "conf", "fonts");
        if (!path) {
            ZDLogError("the font configuration fonts/fonts.conf is missing from the bundle; faces fall back");
        } else if (!FcConfigParseAndLoad(c, reinterpret_cast<const FcChar8*>(path->c_str()), FcTrue)) {
            ZDLogError("the font configuration {} could not be loaded; faces fall back", *path);
        }
        // Also the process's default: pango loads the default once more on a thread of its own (all of the
        // system's configuration files and font lists) unless one is there already.
        FcConfigSetCurrent(c);
        return c;
    }();
    return config;
}

struct ThreadFonts {
    PangoFontMap* map = nullptr;
    PangoContext* context = nullptr;
    ThreadFonts() {
        FcConfig* config = sharedConfig();  // before the first map, which would start loading the default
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
};

ThreadFonts& threadFonts() {
    thread_local ThreadFonts fonts;
    return fonts;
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
PangoContext* zdMeasuringContext() { return threadFonts().context; }

PangoFontDescription* zdFontDescription(const UIFont& font) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, font.fontName().c_str());
    pango_font_description_set_absolute_size(d, static_cast<double>(font.pointSize()) * PANGO_SCALE);
    if (font.traits() & UIFont::TraitBold) pango_font_description_set_weight(d, PANGO_WEIGHT_BOLD);
    if (font.traits() & UIFont::TraitItalic) pango_font_description_set_style(d, PANGO_STYLE_ITALIC);
    return d;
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
