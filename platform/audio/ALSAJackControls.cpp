/*
 * Finds the jack elements of one ALSA control device by their names and turns their state into an
 * AudioSessionRoute. open() collects the matching elements once into the Handle; route() reads
 * their values afresh at each call, while pollDescriptors() and takeEvents() let a polling caller
 * learn when to call route() again. A read error in takeEvents() marks the handle as gone, after
 * which route() reports nothing plugged in and there are no descriptors left to poll.
 */
#include "audio/ALSAJackControls.h"

#include "audio/ALSALibrary.h"


namespace {

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

struct ElemIdDeleter {
    void operator()(snd_ctl_elem_id_t* id) const { alsa().snd_ctl_elem_id_free(id); }
};
using ElemId = std::unique_ptr<snd_ctl_elem_id_t, ElemIdDeleter>;

struct Jack {
    ElemId id;
    std::string name;
    ALSAJackControls::Kind kind;
};

}  // namespace

struct ALSAJackControls::Handle {
    snd_ctl_t* ctl = nullptr;
    std::vector<Jack> jacks;
    bool gone = false;
    // Also runs on the early returns of open(), so a device that opened but has no usable jack is
    // closed again there. ctl is null when the opening itself failed.
    ~Handle() {
        if (ctl) alsa().snd_ctl_close(ctl);
    }
};

// The order of the tests matters: "Headset Mic Jack" contains both words and must count as a
// microphone alone, while "Headset Jack" falls through to the second test and counts as both.
ALSAJackControls::Kind ALSAJackControls::kindOf(std::string_view name) {
    constexpr std::string_view suffix = " Jack";
    if (name.size() < suffix.size() || name.substr(name.size() - suffix.size()) != suffix) return {};
    // Phantom jacks stand for fixed parts (the built-in microphone, the speakers) and always read plugged.
    if (contains(name, "Phantom") || name.substr(0, 8) == "Internal") return {};
    if (contains(name, "Mic")) return {true, false};
    if (contains(name, "Headset")) return {true, true};
    if (contains(name, "Headphone")) return {false, true};
    return {};
}

std::unique_ptr<ALSAJackControls> ALSAJackControls::open(const std::string& name, bool events) {
    if (!alsaLibrary()) return nullptr;
    auto handle = std::make_unique<Handle>();
    if (alsa().snd_ctl_open(&handle->ctl, name.c_str(), events ? SND_CTL_NONBLOCK : 0) < 0) {
        handle->ctl = nullptr;
        return nullptr;
    }
    snd_ctl_elem_list_t* list = nullptr;
    if (alsa().snd_ctl_elem_list_malloc(&list) < 0) return nullptr;
    // The first listing only learns how many elements there are; the second fills the space
    // allocated for that number.
    if (alsa().snd_ctl_elem_list(handle->ctl, list) == 0 &&
        alsa().snd_ctl_elem_list_alloc_space(list, alsa().snd_ctl_elem_list_get_count(list)) == 0 &&
        alsa().snd_ctl_elem_list(handle->ctl, list) == 0) {
        for (unsigned i = 0; i < alsa().snd_ctl_elem_list_get_used(list); ++i) {
            if (alsa().snd_ctl_elem_list_get_interface(list, i) != SND_CTL_ELEM_IFACE_CARD) continue;
            std::string element = alsa().snd_ctl_elem_list_get_name(list, i);
            Kind kind = kindOf(element);
            if (!kind.microphone && !kind.headphones) continue;
            snd_ctl_elem_id_t* id = nullptr;
            if (alsa().snd_ctl_elem_id_malloc(&id) < 0) continue;
            alsa().snd_ctl_elem_list_get_id(list, i, id);
            handle->jacks.push_back({ElemId(id), std::move(element), kind});
        }
    }
    alsa().snd_ctl_elem_list_free_space(list);
    alsa().snd_ctl_elem_list_free(list);
    if (handle->jacks.empty()) return nullptr;
    if (events && alsa().snd_ctl_subscribe_events(handle->ctl, 1) < 0) return nullptr;
    return std::unique_ptr<ALSAJackControls>(new ALSAJackControls(std::move(handle)));
}

ALSAJackControls::ALSAJackControls(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

ALSAJackControls::~ALSAJackControls() = default;

AudioSessionRoute ALSAJackControls::route() {
    AudioSessionRoute route;
    if (handle_->gone) return route;
    bool microphoneJack = false;
    snd_ctl_elem_value_t* value = nullptr;
    if (alsa().snd_ctl_elem_value_malloc(&value) < 0) return route;
    for (const auto& jack : handle_->jacks) {
        // Noted before the value is read, so a microphone jack that is unplugged or unreadable
        // still rules out the headset guess after the loop.
        microphoneJack = microphoneJack || jack.kind.microphone;
        alsa().snd_ctl_elem_value_set_id(value, jack.id.get());
        if (alsa().snd_ctl_elem_read(handle_->ctl, value) < 0 || !alsa().snd_ctl_elem_value_get_boolean(value, 0)) continue;
        if (jack.kind.microphone && !route.headsetMicrophone) {
            route.headsetMicrophone = true;
            // kindOf() accepted the name, so the five characters are there to cut: "Headset Mic
            // Jack" becomes "Headset Mic". The first plugged microphone jack gives the name.
            route.microphoneName = jack.name.substr(0, jack.name.size() - 5);  // without " Jack"
        }
        route.headphones = route.headphones || jack.kind.headphones;
    }
    alsa().snd_ctl_elem_value_free(value);
    if (!microphoneJack && route.headphones) {
        route.headsetMicrophone = true;
        route.microphoneName = "Headset Microphone";
    }
    return route;
}

std::vector<pollfd> ALSAJackControls::pollDescriptors() {
    std::vector<pollfd> fds;
    if (handle_->gone) return fds;
    const int count = alsa().snd_ctl_poll_descriptors_count(handle_->ctl);
    if (count <= 0) return fds;
    fds.resize(static_cast<std::size_t>(count));
    const int filled = alsa().snd_ctl_poll_descriptors(handle_->ctl, fds.data(), static_cast<unsigned>(count));
    // Keeps only the entries that were filled in; a negative error number leaves the list empty.
    fds.resize(static_cast<std::size_t>(std::max(filled, 0)));
    return fds;
}

bool ALSAJackControls::takeEvents() {
    if (handle_->gone) return false;
    snd_ctl_event_t* event = nullptr;
    if (alsa().snd_ctl_event_malloc(&event) < 0) return false;
    bool changed = false;
    for (;;) {
        // The loop ends when the queue is empty, which relies on the non-blocking handle that
        // open() makes with events; a blocking one would wait here.
        const int got = alsa().snd_ctl_read(handle_->ctl, event);
        if (got == 0 || got == -EAGAIN) break;
        if (got < 0) {
            // The card went away: nothing is plugged in any more, and there is nothing left to follow.
            handle_->gone = true;
            // Counts as a change so that the caller reads the route once more and finds it empty.
            changed = true;
            break;
        }
        if (alsa().snd_ctl_event_get_type(event) != SND_CTL_EVENT_ELEM) continue;
        const unsigned mask = alsa().snd_ctl_event_elem_get_mask(event);
        // The remove mask has all its bits set rather than one flag of its own, so it is compared
        // whole. Events that touch neither the value nor the element's existence are passed over.
        if (mask != SND_CTL_EVENT_MASK_REMOVE && !(mask & SND_CTL_EVENT_MASK_VALUE)) continue;
        const Kind kind = kindOf(alsa().snd_ctl_event_elem_get_name(event));
        if (kind.microphone || kind.headphones) changed = true;
    }
    alsa().snd_ctl_event_free(event);
    return changed;
}
