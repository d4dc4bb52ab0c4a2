#pragma once
// GStreamer's functions, bound by name from its libraries when a camera first starts (the screens shown at
// start use none), for the capture library's own files; GStreamer's headers stay behind this one. GLib's and
// GObject's functions, which the drawing libraries bring anyway, are called directly. GStreamer's casting
// macros that call its type functions (GST_BIN and the like) are not used: their objects are cast plainly.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <memory>
#include <string>

class SharedLibrary;

#define ZD_GST_CORE_FUNCTIONS(X) \
    X(gst_bin_get_by_name) X(gst_bin_iterate_recurse) X(gst_buffer_extract) X(gst_buffer_get_size) \
    X(gst_bus_set_sync_handler) X(gst_caps_features_is_any) X(gst_caps_features_is_equal) \
    X(gst_caps_from_string) X(gst_caps_get_features) X(gst_caps_get_size) X(gst_caps_get_structure) \
    X(gst_caps_to_string) X(gst_element_factory_make) X(gst_element_get_bus) X(gst_element_get_factory) \
    X(gst_element_get_static_pad) X(gst_element_set_state) X(gst_fraction_get_type) \
    X(gst_fraction_range_get_type) X(gst_init_check) X(gst_int_range_get_type) X(gst_iterator_free) \
    X(gst_iterator_next) X(gst_message_parse_error) X(gst_message_parse_warning) X(gst_mini_object_unref) \
    X(gst_object_ref_sink) X(gst_object_unref) X(gst_pad_add_probe) X(gst_pad_get_parent_element) \
    X(gst_pad_query_caps) X(gst_parse_launch) X(gst_sample_get_buffer) X(gst_sample_get_caps) \
    X(gst_structure_get_name) X(gst_structure_get_value) X(gst_value_get_fraction_denominator) \
    X(gst_value_get_fraction_numerator) X(gst_value_get_fraction_range_max) X(gst_value_get_fraction_range_min) \
    X(gst_value_get_int_range_max) X(gst_value_get_int_range_min) X(gst_value_list_get_size) \
    X(gst_value_list_get_type) X(gst_value_list_get_value)
#define ZD_GST_APP_FUNCTIONS(X) X(gst_app_sink_pull_sample) X(gst_app_sink_set_callbacks)
#define ZD_GST_VIDEO_FUNCTIONS(X) X(gst_video_frame_map) X(gst_video_frame_unmap) X(gst_video_info_from_caps)

struct GStreamerFunctions {
    std::shared_ptr<SharedLibrary> core, app, video;
#define ZD_GST_MEMBER(name) decltype(&::name) name = nullptr;
    ZD_GST_CORE_FUNCTIONS(ZD_GST_MEMBER)
    ZD_GST_APP_FUNCTIONS(ZD_GST_MEMBER)
    ZD_GST_VIDEO_FUNCTIONS(ZD_GST_MEMBER)
#undef ZD_GST_MEMBER
    // GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY.
    GstCapsFeatures** gst_caps_features_memory_system_memory = nullptr;
};

// The functions, loaded by the first call; use them only after ensureGStreamer has succeeded.
const GStreamerFunctions& gst();
// Why the libraries did not load; empty when they did.
const std::string& gstreamerLoadFailure();
