// The fake sound card's ALSA plugin module: a capture device (an I/O plugin) and a control device (an
// external control plugin). See FakeSoundCard.h.
#include "FakeSoundCard.h"

#include <alsa/asoundlib.h>
#include <alsa/control_external.h>
#include <alsa/pcm_external.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

namespace {

struct Control;

// The state that the devices and the test functions share. The mutex guards all of it, because
// ALSA may call in from a capture thread while a test changes jacks or samples. What belongs to
// one open device lives in Capture or Control instead.
struct Card {
    std::mutex mutex;
    // A jack's index here is also its control key: controlFind returns it and controlRead takes it
    // back.
    std::vector<std::pair<std::string, bool>> jacks;
    // The open control devices, not owned here. Each is added at the end of its opening and taken
    // out by controlClose before it is deleted.
    std::vector<Control*> controls;
    std::vector<std::int16_t> samples;
    // It belongs to the card, not to the open device, so closing and reopening goes on from here.
    // setCaptureSamples sets it back to zero.
    std::uint64_t position = 0;  // next sample to deliver
    // The position from which the fault is due, and its kind. Empty when nothing is due.
    std::optional<std::pair<std::uint64_t, fakesoundcard::Fault>> fault;
    bool faultRepeats = false;
    int opens = 0;
    int openNow = 0;
};

Card& card() {
    static auto* c = new Card;  // never freed: ALSA may close devices during exit
    return *c;
}

// Adds one to an event descriptor's counter, which makes the descriptor readable.
void signal(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

// One read takes the whole count of an event or timer descriptor, so it is no longer readable. The
// descriptors are opened non-blocking, so reading an empty one returns at once.
void drain(int fd) {
    std::uint64_t count;
    [[maybe_unused]] auto n = ::read(fd, &count, sizeof count);
}

// ---- the capture device ----

struct Capture {
    snd_pcm_ioplug_t io{};
    bool realTime = false;
    int hwParamsError = 0;  // setting the parameters fails with it
    // As fast as read: an event descriptor that is always readable. In real time: a timer that fires once
    // a period.
    int fd = -1;
    // The origin of the real-time clock, set by prepare and again by start.
    std::chrono::steady_clock::time_point started;
    // Frames made available and frames handed over since the last prepare. Their difference is
    // what waits in the ring buffer, and both restart at zero while the card's position does not.
    std::uint64_t produced = 0;
    std::uint64_t consumed = 0;
};

// Starts or stops the periodic timer. Switching it off leaves the specification all zero, which is
// how timerfd_settime disarms a timer.
void armTimer(Capture* c, bool on) {
    if (!c->realTime) return;
    itimerspec spec{};
    if (on && c->io.rate > 0) {
        // A period of 480 frames at 48000 Hz gives 10,000,000 ns, so zero whole seconds and
        // 10,000,000 ns below.
        const long ns = static_cast<long>(1e9 * static_cast<double>(c->io.period_size) / c->io.rate);
        spec.it_interval = {ns / 1000000000, ns % 1000000000};
        // The first expiry needs a value of its own: a zero it_value would disarm the timer
        // whatever the interval is.
        spec.it_value = spec.it_interval;
    }
    timerfd_settime(c->fd, 0, &spec, nullptr);
}

int captureStart(snd_pcm_ioplug_t* io) {
    auto* c = static_cast<Capture*>(io->private_data);
    c->started = std::chrono::steady_clock::now();
    armTimer(c, true);
    return 0;
}

int captureStop(snd_pcm_ioplug_t* io) {
    armTimer(static_cast<Capture*>(io->private_data), false);
    return 0;
}

// Passes on the descriptor's events. The timer has to be read here, or it would stay readable and
// polling would return without waiting. The event descriptor is left unread on purpose, since it
// should stay readable.
int captureRevents(snd_pcm_ioplug_t* io, struct pollfd* fds, unsigned int nfds, unsigned short* revents) {
    auto* c = static_cast<Capture*>(io->private_data);
    *revents = nfds > 0 ? fds[0].revents : 0;
    if (c->realTime && (*revents & POLLIN)) drain(c->fd);
    return 0;
}

// Tells ALSA how far the device has written into the ring buffer. A due fault is handled first,
// then new frames are produced by the clock or on demand. No sample is copied here;
// captureTransfer does that.
snd_pcm_sframes_t capturePointer(snd_pcm_ioplug_t* io) {
    auto* c = static_cast<Capture*>(io->private_data);
    if (io->buffer_size == 0) return 0;  // asked before the parameters are set
    Card& k = card();
    std::lock_guard lock(k.mutex);
    // Compared with >= because the position moves in steps. With a fault at 1000 and reads of 480,
    // it is not due at 960 and strikes at 1440.
    if (k.fault && k.position >= k.fault->first) {
        const auto fault = k.fault->second;
        if (!k.faultRepeats) k.fault.reset();
        switch (fault) {
            case fakesoundcard::Fault::Overrun:
                // Moving the position without delivering anything is what loses the samples.
                k.position += io->period_size;
                // ALSA takes -EPIPE from the pointer callback as an overrun. Nothing is produced
                // on this path.
                return -EPIPE;
            case fakesoundcard::Fault::Suspend:
                k.position += io->period_size;
                // The state alone carries this fault: the function goes on and still returns a
                // position.
                snd_pcm_ioplug_set_state(io, SND_PCM_STATE_SUSPENDED);
                break;
            case fakesoundcard::Fault::Disconnect:
                // Unlike the other two faults, this one leaves the position where it is, so no
                // samples are skipped.
                snd_pcm_ioplug_set_state(io, SND_PCM_STATE_DISCONNECTED);
                break;
        }
    }
    if (c->realTime) {
        // What the time since the start brings, short of filling the buffer.
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - c->started).count();
        const auto due = static_cast<std::uint64_t>(elapsed * io->rate);
        // Production stops one period short of a full buffer, because a full ring would have the
        // same remainder as an empty one. With a buffer of 1920, a period of 480 and nothing
        // consumed, 2400 frames due become 1440. The outer max keeps the position from moving
        // back.
        c->produced = std::max(c->produced, std::min(due, c->consumed + io->buffer_size - io->period_size));
    } else if (c->produced - c->consumed < io->period_size) {
        // As fast as read: a period is ready whenever less than one is.
        c->produced += io->period_size;
    }
    // ALSA wants the place in the ring, not the total: 2400 frames in a buffer of 1920 give 480.
    return static_cast<snd_pcm_sframes_t>(c->produced % io->buffer_size);
}

// Copies the card's next samples into the buffer area that ALSA names, and moves on both the
// card's position and this device's consumed count. The latter lets capturePointer produce more.
snd_pcm_sframes_t captureTransfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                                  snd_pcm_uframes_t size) {
    auto* c = static_cast<Capture*>(io->private_data);
    Card& k = card();
    std::lock_guard lock(k.mutex);
    // ALSA gives `first` and `step` in bits. For packed 16-bit mono, an offset of 100 frames is
    // 100 * 16 / 8 = 200 bytes.
    auto* base = static_cast<char*>(areas[0].addr) + (areas[0].first + offset * areas[0].step) / 8;
    for (snd_pcm_uframes_t i = 0; i < size; ++i) {
        // Past the end the sample is zero, but the position still counts on, so faults can also be
        // placed in the silence.
        const std::int16_t sample = k.position < k.samples.size() ? k.samples[k.position] : 0;
        std::memcpy(base + i * areas[0].step / 8, &sample, sizeof sample);
        ++k.position;
    }
    c->consumed += size;
    return static_cast<snd_pcm_sframes_t>(size);
}

// The ring starts empty again, while the card's position stays. A reader that prepares anew after
// an overrun therefore continues behind the lost samples.
int capturePrepare(snd_pcm_ioplug_t* io) {
    auto* c = static_cast<Capture*>(io->private_data);
    c->produced = c->consumed = 0;
    c->started = std::chrono::steady_clock::now();
    return 0;
}

int captureResume(snd_pcm_ioplug_t* io) { return snd_pcm_ioplug_set_state(io, SND_PCM_STATE_RUNNING); }

// The option holds a positive error number and ALSA expects a negative one: 22 becomes -22, and
// the default 0 means success.
int captureHwParams(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t*) {
    return -static_cast<Capture*>(io->private_data)->hwParamsError;
}

// The ioplug structure is a member of Capture, so this ends its life too. It also runs when the
// opening function gives up through snd_pcm_ioplug_delete.
int captureClose(snd_pcm_ioplug_t* io) {
    auto* c = static_cast<Capture*>(io->private_data);
    ::close(c->fd);
    delete c;
    std::lock_guard lock(card().mutex);
    --card().openNow;
    return 0;
}

// Starts from a zeroed structure, so callbacks that are not named stay null. It has static
// lifetime because the devices keep a pointer to it.
const snd_pcm_ioplug_callback_t captureCallbacks = [] {
    snd_pcm_ioplug_callback_t cb{};
    cb.start = captureStart;
    cb.stop = captureStop;
    cb.pointer = capturePointer;
    cb.transfer = captureTransfer;
    cb.prepare = capturePrepare;
    cb.hw_params = captureHwParams;
    cb.resume = captureResume;
    cb.poll_revents = captureRevents;
    cb.close = captureClose;
    return cb;
}();

// ---- the control device ----

struct Control {
    snd_ctl_ext_t ext{};
    int fd = -1;  // readable while events wait
    bool subscribed = false;
    // Names of changed jacks, oldest first, one entry for each event.
    std::deque<std::string> events;
};

int controlCount(snd_ctl_ext_t*) {
    std::lock_guard lock(card().mutex);
    return static_cast<int>(card().jacks.size());
}

int controlList(snd_ctl_ext_t*, unsigned int offset, snd_ctl_elem_id_t* id) {
    std::lock_guard lock(card().mutex);
    if (offset >= card().jacks.size()) return -EINVAL;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_CARD);
    snd_ctl_elem_id_set_name(id, card().jacks[offset].first.c_str());
    return 0;
}

// The first jack of that name wins if there are duplicates.
snd_ctl_ext_key_t controlFind(snd_ctl_ext_t*, const snd_ctl_elem_id_t* id) {
    std::lock_guard lock(card().mutex);
    const auto& jacks = card().jacks;
    const std::string name = snd_ctl_elem_id_get_name(id);
    for (std::size_t i = 0; i < jacks.size(); ++i)
        if (jacks[i].first == name) return i;
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

// The key is ignored because the jacks are all alike: one read-only boolean.
int controlAttribute(snd_ctl_ext_t*, snd_ctl_ext_key_t, int* type, unsigned int* access, unsigned int* count) {
    *type = SND_CTL_ELEM_TYPE_BOOLEAN;
    *access = SND_CTL_EXT_ACCESS_READ;
    *count = 1;
    return 0;
}

int controlRead(snd_ctl_ext_t*, snd_ctl_ext_key_t key, long* value) {
    std::lock_guard lock(card().mutex);
    // setJacks may have shortened the list since ALSA got this key.
    if (key >= card().jacks.size()) return -EINVAL;
    *value = card().jacks[key].second ? 1 : 0;
    return 0;
}

void controlSubscribe(snd_ctl_ext_t* ext, int subscribe) {
    std::lock_guard lock(card().mutex);
    static_cast<Control*>(ext->private_data)->subscribed = subscribe != 0;
}

// Hands over one event and returns 1, or -EAGAIN when none is left. The descriptor is drained only
// on an empty queue, so it stays readable while names wait. Checking and draining under one lock
// matters: an event queued in between would lose its wake-up.
int controlEvent(snd_ctl_ext_t* ext, snd_ctl_elem_id_t* id, unsigned int* mask) {
    auto* c = static_cast<Control*>(ext->private_data);
    std::lock_guard lock(card().mutex);
    if (c->events.empty()) {
        drain(c->fd);
        return -EAGAIN;
    }
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_CARD);
    snd_ctl_elem_id_set_name(id, c->events.front().c_str());
    c->events.pop_front();
    *mask = SND_CTL_EVENT_MASK_VALUE;
    return 1;
}

// The device leaves the card's list under the lock before it is freed, so setJack cannot reach a
// deleted one.
void controlClose(snd_ctl_ext_t* ext) {
    auto* c = static_cast<Control*>(ext->private_data);
    {
        std::lock_guard lock(card().mutex);
        auto& controls = card().controls;
        controls.erase(std::remove(controls.begin(), controls.end(), c), controls.end());
    }
    ::close(c->fd);
    delete c;
}

const snd_ctl_ext_callback_t controlCallbacks = [] {
    snd_ctl_ext_callback_t cb{};
    cb.close = controlClose;
    cb.elem_count = controlCount;
    cb.elem_list = controlList;
    cb.find_elem = controlFind;
    cb.get_attribute = controlAttribute;
    cb.read_integer = controlRead;
    cb.subscribe_events = controlSubscribe;
    cb.read_event = controlEvent;
    return cb;
}();

// The options of a device's configuration: integers by name; false on an unknown one.
bool readOptions(snd_config_t* conf, std::initializer_list<std::pair<const char*, long*>> options) {
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0) continue;
        // Entries that say nothing about how this device behaves, so they are not counted as
        // unknown options.
        if (!std::strcmp(id, "comment") || !std::strcmp(id, "type") || !std::strcmp(id, "hint")) continue;
        bool known = false;
        // A known name whose value is not an integer leaves `known` false and is refused as well.
        // Options that are absent keep the caller's defaults.
        for (auto& [name, value] : options)
            if (!std::strcmp(id, name)) known = snd_config_get_integer(n, value) == 0;
        if (!known) return false;
    }
    return true;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(zdfake) {
    (void)root;
    long openError = 0;
    long rate = 0;
    long realTime = 0;
    long hwParamsError = 0;
    if (!readOptions(conf, {{"open_error", &openError}, {"rate", &rate}, {"realtime", &realTime},
                            {"hw_params_error", &hwParamsError}}))
        return -EINVAL;
    // With open_error 13 this returns -13 before anything is allocated, and opens() does not count
    // the attempt.
    if (openError > 0) return static_cast<int>(-openError);
    if (stream != SND_PCM_STREAM_CAPTURE) return -EINVAL;
    auto* c = new Capture;
    c->realTime = realTime != 0;
    c->hwParamsError = static_cast<int>(hwParamsError);
    // The event descriptor starts at 1 and is never read, so it is readable from the start. The
    // timer stays disarmed until captureStart.
    c->fd = c->realTime ? timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC) : eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);
    c->io.version = SND_PCM_IOPLUG_VERSION;
    c->io.name = "Fake capture";
    c->io.callback = &captureCallbacks;
    c->io.private_data = c;
    c->io.poll_fd = c->fd;
    c->io.poll_events = POLLIN;
    // Until this succeeds the descriptor and the object are freed here. Afterwards captureClose
    // does it.
    if (int err = snd_pcm_ioplug_create(&c->io, name, stream, mode); err < 0) {
        ::close(c->fd);
        delete c;
        return err;
    }
    {
        std::lock_guard lock(card().mutex);
        ++card().opens;
        ++card().openNow;  // closing it, also below, counts it down
    }
    // Memory-mapped access too: a plug layer converting the rate reads the device that way.
    const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
    // captureTransfer writes 16-bit samples and looks at the first channel area alone, hence this
    // one format and a single channel.
    const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE};
    // A given rate of 48000 makes both limits 48000. Without one the range is 8000 to 192000.
    const auto low = static_cast<unsigned int>(rate > 0 ? rate : 8000);
    const auto high = static_cast<unsigned int>(rate > 0 ? rate : 192000);
    int err;
    // The minimum of two periods is needed: real-time production leaves one period of the buffer
    // free, so with a single period nothing would ever become ready.
    if ((err = snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_ACCESS, 2, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 1)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_RATE, low, high)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0) {
        // This closes the device through captureClose, which frees `c`, so `c` must not be touched
        // afterwards.
        snd_pcm_ioplug_delete(&c->io);
        return err;
    }
    *pcmp = c->io.pcm;
    return 0;
}
SND_PCM_PLUGIN_SYMBOL(zdfake)

SND_CTL_PLUGIN_DEFINE_FUNC(zdfake) {
    (void)root;
    // With an empty option list, an entry other than comment, type or hint makes the opening fail.
    if (!readOptions(conf, {})) return -EINVAL;
    auto* c = new Control;
    // It starts at 0, so it is not readable until setJack signals it.
    c->fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    c->ext.version = SND_CTL_EXT_VERSION;
    c->ext.card_idx = -1;
    std::strcpy(c->ext.id, "Fake");
    std::strcpy(c->ext.driver, "Fake");
    std::strcpy(c->ext.name, "Fake card");
    std::strcpy(c->ext.longname, "Fake sound card for tests");
    std::strcpy(c->ext.mixername, "Fake");
    c->ext.poll_fd = c->fd;
    c->ext.callback = &controlCallbacks;
    c->ext.private_data = c;
    if (int err = snd_ctl_ext_create(&c->ext, name, mode); err < 0) {
        ::close(c->fd);
        delete c;
        return err;
    }
    *handlep = c->ext.handle;
    // Added last, so setJack sees only devices that opened fully.
    std::lock_guard lock(card().mutex);
    card().controls.push_back(c);
    return 0;
}
SND_CTL_PLUGIN_SYMBOL(zdfake)

}  // extern "C"

namespace fakesoundcard {

// Sends no events, and keys that ALSA already holds now index the new list.
void setJacks(const std::vector<std::pair<std::string, bool>>& jacks) {
    std::lock_guard lock(card().mutex);
    card().jacks = jacks;
}

// The event goes out even if the state did not change or no jack has this name. Devices that have
// not subscribed get nothing, also not later.
void setJack(const std::string& name, bool plugged) {
    std::lock_guard lock(card().mutex);
    for (auto& jack : card().jacks)
        if (jack.first == name) jack.second = plugged;
    for (auto* c : card().controls) {
        if (!c->subscribed) continue;
        c->events.push_back(name);
        signal(c->fd);
    }
}

// A pending fault stays set, and its frame now counts from the new start.
void setCaptureSamples(std::vector<std::int16_t> samples) {
    std::lock_guard lock(card().mutex);
    card().samples = std::move(samples);
    card().position = 0;
}

// Replaces a fault that is still pending. If the position is already past `frame`, it strikes the
// next time ALSA asks for the pointer.
void failCaptureAt(std::uint64_t frame, Fault fault) {
    std::lock_guard lock(card().mutex);
    card().fault = std::make_pair(frame, fault);
    card().faultRepeats = false;
}

void failCaptureFrom(std::uint64_t frame, Fault fault) {
    std::lock_guard lock(card().mutex);
    card().fault = std::make_pair(frame, fault);
    card().faultRepeats = true;
}

// Counts the silence after the end and the periods that faults skipped too.
std::uint64_t framesDelivered() {
    std::lock_guard lock(card().mutex);
    return card().position;
}

// Includes devices whose parameter setup failed afterwards.
int opens() {
    std::lock_guard lock(card().mutex);
    return card().opens;
}

int openNow() {
    std::lock_guard lock(card().mutex);
    return card().openNow;
}

}  // namespace fakesoundcard
