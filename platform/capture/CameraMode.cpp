/*
 * Turns GStreamer caps text into a list of camera modes, ranks them, and writes the pipeline text
 * for the winner. Parsing goes structure by structure: sizes, rates and formats are reduced to
 * plain numbers and strings, so ranking and pipeline text work without calling GStreamer. Ranking
 * first settles on one frame rate per mode, then compares modes pairwise by fixed keys. Only
 * parsing depends on the loaded library, which is why it has to pass ensureGStreamer before its
 * first gst() call.
 */
#include "capture/CameraMode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "capture/CaptureFrameSource.h"
#include "capture/GStreamerLibrary.h"

namespace {

// GStreamer's GST_VALUE_HOLDS_ macros read its type variables, which are not bound here; its type functions are.
bool gstValueHolds(const GValue* v, GType (*type)()) { return v && G_VALUE_TYPE(v) == type(); }

constexpr int kMaxWidth = 1280, kMaxHeight = 720;
constexpr double kWantedRate = 30;
// Rates from here up count as about 30 frames a second (PAL cameras give 25).
constexpr double kSmoothRate = 24;

// A size field: a number, or the value nearest to the limit in a range (stepwise sizes).
std::optional<int> sizeField(const GstStructure* s, const char* field, int limit) {
    const GValue* v = gst().gst_structure_get_value(s, field);
    if (!v) return std::nullopt;
    // A fixed size is returned even above the limit; the ranking deals with sizes that are too
    // big.
    if (G_VALUE_HOLDS_INT(v)) return g_value_get_int(v);
    // With limit 1280, a range of 160 to 1920 gives 1280, while 1920 to 3840 gives 1920 and later
    // counts as not fitting.
    if (gstValueHolds(v, gst().gst_int_range_get_type))
        return std::clamp(limit, gst().gst_value_get_int_range_min(v), gst().gst_value_get_int_range_max(v));
    return std::nullopt;
}

// A denominator of zero or less yields 0, which the callers treat as no usable rate.
double fps(std::pair<int, int> rate) { return rate.second > 0 ? double(rate.first) / rate.second : 0; }

void addRate(const GValue* v, std::vector<std::pair<int, int>>& rates) {
    if (gstValueHolds(v, gst().gst_fraction_get_type)) {
        std::pair<int, int> r{gst().gst_value_get_fraction_numerator(v), gst().gst_value_get_fraction_denominator(v)};
        if (fps(r) > 0) rates.push_back(r);
    } else if (gstValueHolds(v, gst().gst_value_list_get_type)) {
        // Each list entry goes through the same function, so a list may mix single fractions and
        // ranges.
        for (guint i = 0; i < gst().gst_value_list_get_size(v); ++i) addRate(gst().gst_value_list_get_value(v, i), rates);
    } else if (gstValueHolds(v, gst().gst_fraction_range_get_type)) {
        const GValue* lo = gst().gst_value_get_fraction_range_min(v);
        const GValue* hi = gst().gst_value_get_fraction_range_max(v);
        std::pair<int, int> low{gst().gst_value_get_fraction_numerator(lo), gst().gst_value_get_fraction_denominator(lo)};
        std::pair<int, int> high{gst().gst_value_get_fraction_numerator(hi), gst().gst_value_get_fraction_denominator(hi)};
        // A range is reduced to the rates that can matter: 5/1 to 60/1 holds 30 and adds only
        // 30/1. For 5/1 to 25/1 both ends are added, and candidate() later picks 25. A low end of
        // 0/1 is dropped.
        if (fps(low) <= kWantedRate && kWantedRate <= fps(high)) {
            rates.push_back({int(kWantedRate), 1});
        } else {
            if (fps(low) > 0) rates.push_back(low);
            if (fps(high) > 0) rates.push_back(high);
        }
    }
}

// Accepts a single string or a list of strings. Without a format field the result is empty, so a
// raw structure then adds no modes.
std::vector<std::string> formats(const GstStructure* s) {
    std::vector<std::string> out;
    const GValue* v = gst().gst_structure_get_value(s, "format");
    if (!v) return out;
    if (G_VALUE_HOLDS_STRING(v)) {
        out.emplace_back(g_value_get_string(v));
    } else if (gstValueHolds(v, gst().gst_value_list_get_type)) {
        for (guint i = 0; i < gst().gst_value_list_get_size(v); ++i) {
            const GValue* f = gst().gst_value_list_get_value(v, i);
            if (G_VALUE_HOLDS_STRING(f)) out.emplace_back(g_value_get_string(f));
        }
    }
    return out;
}

struct Candidate {
    ChosenCameraMode chosen;
    bool fits;
    bool smooth;
    long area;
    double rateDistance;
};

// Picks the rate nearest to 30 and computes the ranking keys. Without rates the pair stays 0/0,
// which makes the mode not smooth and puts its distance at 30.
Candidate candidate(const CameraMode& mode) {
    std::pair<int, int> best{0, 0};
    for (auto r : mode.rates) {
        double d = std::abs(fps(r) - kWantedRate), bestD = std::abs(fps(best) - kWantedRate);
        // The first rate is taken unconditionally: a lone 120/1 is 90 away from 30, farther than
        // the empty 0/0, and would otherwise lose to it. On a tie the faster wins, so 35 beats 25.
        if (best.second == 0 || d < bestD || (d == bestD && fps(r) > fps(best))) best = r;
    }
    return {{mode, best},
            mode.width <= kMaxWidth && mode.height <= kMaxHeight,
            fps(best) >= kSmoothRate,
            long(mode.width) * mode.height,
            best.second ? std::abs(fps(best) - kWantedRate) : kWantedRate};
}

// Whether a is the better mode to run.
bool better(const Candidate& a, const Candidate& b) {
    if (a.fits != b.fits) return a.fits;
    if (a.fits) {
        // Smoothness outranks size here: 640x480 at 30 beats 1280x720 at 10.
        if (a.smooth != b.smooth) return a.smooth;
        if (a.area != b.area) return a.area > b.area;
    } else {
        // Too big either way: the least to scale down.
        if (a.area != b.area) return a.area < b.area;
        if (a.smooth != b.smooth) return a.smooth;
    }
    if (a.rateDistance != b.rateDistance) return a.rateDistance < b.rateDistance;
    // Raw frames cost no decoding.
    return !a.chosen.mode.jpeg && b.chosen.mode.jpeg;
}

}  // namespace

std::vector<CameraMode> cameraModesFromCaps(const std::string& text) {
    std::vector<CameraMode> modes;
    if (!ensureGStreamer(nullptr)) return modes;
    // The caps are owned here until the unref below; the structures, features and strings read
    // from them are borrowed.
    GstCaps* caps = gst().gst_caps_from_string(text.c_str());
    if (!caps) return modes;
    for (guint i = 0; i < gst().gst_caps_get_size(caps); ++i) {
        // Frames in system memory only: other memory needs elements of its own.
        GstCapsFeatures* features = gst().gst_caps_get_features(caps, i);
        if (features && !gst().gst_caps_features_is_any(features) &&
            !gst().gst_caps_features_is_equal(features, *gst().gst_caps_features_memory_system_memory))
            continue;
        const GstStructure* s = gst().gst_caps_get_structure(caps, i);
        const char* name = gst().gst_structure_get_name(s);
        const bool jpeg = std::strcmp(name, "image/jpeg") == 0;
        if (!jpeg && std::strcmp(name, "video/x-raw") != 0) continue;
        auto width = sizeField(s, "width", kMaxWidth), height = sizeField(s, "height", kMaxHeight);
        // A structure without a usable size is dropped whole.
        if (!width || !height || *width <= 0 || *height <= 0) continue;
        std::vector<std::pair<int, int>> rates;
        if (const GValue* v = gst().gst_structure_get_value(s, "framerate")) addRate(v, rates);
        if (jpeg) {
            modes.push_back({true, {}, *width, *height, rates});
        } else {
            // One mode per format: a structure listing two raw formats gives two modes with the
            // same size and rates.
            for (auto& f : formats(s)) modes.push_back({false, f, *width, *height, rates});
        }
    }
    gst().gst_mini_object_unref(GST_MINI_OBJECT_CAST(caps));
    return modes;
}

std::optional<ChosenCameraMode> chooseCameraMode(const std::vector<CameraMode>& modes) {
    std::optional<Candidate> best;
    for (const auto& mode : modes) {
        // A raw mode without a format name could not be written into the pipeline's caps.
        if (mode.width <= 0 || mode.height <= 0 || (!mode.jpeg && mode.format.empty())) continue;
        Candidate c = candidate(mode);
        // Only a strictly better mode replaces the current one, so among equals the earliest in
        // the list stays.
        if (!best || better(c, *best)) best = c;
    }
    if (!best) return std::nullopt;
    return best->chosen;
}

// A raw YUY2 mode gives "video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1"; a JPEG
// mode has no format field and ends in " ! jpegdec".
std::string cameraModePipeline(const ChosenCameraMode& chosen) {
    const CameraMode& m = chosen.mode;
    std::string caps = m.jpeg ? "image/jpeg" : "video/x-raw,format=" + m.format;
    caps += ",width=" + std::to_string(m.width) + ",height=" + std::to_string(m.height);
    // A mode without a rate leaves the field out rather than asking for 0/0.
    if (chosen.rate.second > 0)
        caps += ",framerate=" + std::to_string(chosen.rate.first) + "/" + std::to_string(chosen.rate.second);
    return m.jpeg ? caps + " ! jpegdec" : caps;
}
