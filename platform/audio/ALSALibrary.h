#pragma once
// Inside the audio layer: ALSA's library, opened when the capture device or its controls are first used rather
// than at the program's start. Included only by the sources that talk to ALSA.
#include <alsa/asoundlib.h>

#include <initializer_list>

#define ZD_ALSA_FUNCTIONS(X)                                                                                         \
    X(snd_strerror) X(snd_lib_error_set_handler)                                                                     \
    X(snd_pcm_open) X(snd_pcm_close) X(snd_pcm_prepare) X(snd_pcm_readi) X(snd_pcm_recover)                          \
    X(snd_pcm_poll_descriptors) X(snd_pcm_poll_descriptors_count) X(snd_pcm_info) X(snd_pcm_info_sizeof)             \
    X(snd_pcm_info_get_card) X(snd_pcm_hw_params) X(snd_pcm_hw_params_sizeof) X(snd_pcm_hw_params_any)               \
    X(snd_pcm_hw_params_get_period_size) X(snd_pcm_hw_params_set_access) X(snd_pcm_hw_params_set_buffer_size_near)   \
    X(snd_pcm_hw_params_set_channels) X(snd_pcm_hw_params_set_format) X(snd_pcm_hw_params_set_period_size_near)     \
    X(snd_pcm_hw_params_set_rate) X(snd_pcm_hw_params_set_rate_near) X(snd_pcm_hw_params_set_rate_resample)         \
    X(snd_pcm_sw_params) X(snd_pcm_sw_params_sizeof) X(snd_pcm_sw_params_current) X(snd_pcm_sw_params_set_avail_min) \
    X(snd_pcm_sw_params_set_start_threshold)                                                                         \
    X(snd_ctl_open) X(snd_ctl_close) X(snd_ctl_poll_descriptors) X(snd_ctl_poll_descriptors_count) X(snd_ctl_read)   \
    X(snd_ctl_subscribe_events) X(snd_ctl_elem_read) X(snd_ctl_elem_id_malloc) X(snd_ctl_elem_id_free)               \
    X(snd_ctl_elem_list) X(snd_ctl_elem_list_malloc) X(snd_ctl_elem_list_free) X(snd_ctl_elem_list_alloc_space)      \
    X(snd_ctl_elem_list_free_space) X(snd_ctl_elem_list_get_count) X(snd_ctl_elem_list_get_used)                     \
    X(snd_ctl_elem_list_get_id) X(snd_ctl_elem_list_get_interface) X(snd_ctl_elem_list_get_name)                     \
    X(snd_ctl_elem_value_malloc) X(snd_ctl_elem_value_free) X(snd_ctl_elem_value_set_id)                             \
    X(snd_ctl_elem_value_get_boolean) X(snd_ctl_event_malloc) X(snd_ctl_event_free) X(snd_ctl_event_get_type)        \
    X(snd_ctl_event_elem_get_mask) X(snd_ctl_event_elem_get_name)

// The functions of libasound the audio layer calls, bound by name.
struct ALSALibrary {
#define ZD_ALSA_MEMBER(name) decltype(&::name) name = nullptr;
    ZD_ALSA_FUNCTIONS(ZD_ALSA_MEMBER)
#undef ZD_ALSA_MEMBER
};

// The process's libasound, opened at the first call (later calls wait for that one); nullptr when it cannot be
// opened, which is logged once: the capture device then counts as missing.
const ALSALibrary* alsaLibrary();
// Where a caller has made sure the library is there.
inline const ALSALibrary& alsa() { return *alsaLibrary(); }

// For tests: the library names the next open tries (the usual one when empty), and forgetting the library
// opened so far. Only while nothing uses ALSA.
void reopenALSALibraryForTesting(std::initializer_list<const char*> names = {});
