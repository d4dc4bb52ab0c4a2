#include "audio/ALSAAudioInput.h"

#include <alloca.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "audio/ALSAJackControls.h"
#include "audio/ALSALibrary.h"
#include "audio/AVAudioSession.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"

namespace {

constexpr unsigned kRate = 96000;
constexpr int kPollTimeoutMs = 1000;
// The period a device is tried with when only asked whether it can capture.
constexpr std::uint32_t kTrialFrames = 1024;
// How often an error that keeps coming is counted in the log.
constexpr double kRepeatInterval = 10.0;

// A failing device can bring the same error at every read, thousands of times a second: an error is
// written when it comes, then only counted while it repeats; the count is written every kRepeatInterval
// seconds, and when another error or the end of the capture follows.
class RepeatedErrors {
public:
    explicit RepeatedErrors(LogLevel level) : level_(level) {}
    ~RepeatedErrors() { flush(); }

    void report(const char* file, const char* function, int line, std::string text) {
        const double now = Clock::current().monotonicNow();
        if (text == last_) {
            ++repeats_;
            if (now - toldAt_ < kRepeatInterval) return;
            write(fmt::format("{} (again {} times in {:.0f} s)", text, repeats_, now - toldAt_));
            repeats_ = 0;
            toldAt_ = now;
            return;
        }
        flush();
        file_ = file;
        function_ = function;
        line_ = line;
        write(text);
        last_ = std::move(text);
        toldAt_ = now;
    }
    // Writes the count not yet told, and forgets the error.
    void flush() {
        if (repeats_ > 0)
            write(fmt::format("{} (again {} times in {:.0f} s)", last_, repeats_, Clock::current().monotonicNow() - toldAt_));
        repeats_ = 0;
        last_.clear();
    }

private:
    void write(std::string_view text) const {
        if (Log::enabled(level_)) Log::write(level_, file_, function_, line_, text);
    }

    LogLevel level_;
    const char* file_ = "";
    const char* function_ = "";
    int line_ = 0;
    std::string last_;
    std::uint64_t repeats_ = 0;
    double toldAt_ = 0;
};

// ALSA's alloca macros, through the table: a zeroed structure of ALSA's size on the caller's stack.
#define ZD_ALSA_ALLOCA(pointer, type)                                 \
    do {                                                              \
        const std::size_t size_ = alsa().type##_sizeof();             \
        *(pointer) = static_cast<type##_t*>(alloca(size_));           \
        std::memset(*(pointer), 0, size_);                            \
    } while (0)

// An error number's text, also when ALSA's library is not there.
std::string errorText(int err) { return alsaLibrary() ? alsa().snd_strerror(err) : std::strerror(-err); }

#define ZD_LOG_REPEATED(errors, ...) (errors).report(__FILE__, __func__, __LINE__, ::fmt::format(__VA_ARGS__))

// ALSA's own complaints (a card that is not there, a name no configuration defines) go to the log rather
// than to standard error: the caller reports what matters. A device that fails at every call repeats them.
void logALSAError(const char* file, int line, const char* function, int err, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    static std::mutex mutex;
    static auto* errors = new RepeatedErrors(LogLevel::Verbose);  // never freed: ALSA may complain during exit
    std::lock_guard lock(mutex);
    ZD_LOG_REPEATED(*errors, "ALSA {}:{} {}: {}{}{}", file, line, function, text, err ? ": " : "", err ? alsa().snd_strerror(err) : "");
}

void routeALSAErrorsToTheLog() {
    static std::once_flag once;
    std::call_once(once, [] { alsa().snd_lib_error_set_handler(logALSAError); });
}

int openForCapture(snd_pcm_t*& pcm, const std::string& name) {
    pcm = nullptr;
    if (!alsaLibrary()) return -ENOENT;  // no ALSA: as if there were no such device
    routeALSAErrorsToTheLog();
    const int err = alsa().snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (err < 0) pcm = nullptr;
    return err;
}

// 96 kHz, mono, signed 16-bit in the machine's order, a period near `frames`; 0 or the error.
int configure(snd_pcm_t* pcm, bool resample, std::uint32_t frames, snd_pcm_uframes_t& period) {
    snd_pcm_hw_params_t* hw;
    ZD_ALSA_ALLOCA(&hw, snd_pcm_hw_params);
    int err;
    int dir = 0;
    snd_pcm_uframes_t size = frames;
    if ((err = alsa().snd_pcm_hw_params_any(pcm, hw)) < 0 ||
        (err = alsa().snd_pcm_hw_params_set_rate_resample(pcm, hw, resample ? 1 : 0)) < 0 ||
        (err = alsa().snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (err = alsa().snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16)) < 0 ||
        (err = alsa().snd_pcm_hw_params_set_channels(pcm, hw, 1)) < 0 ||
        (err = alsa().snd_pcm_hw_params_set_rate(pcm, hw, kRate, 0)) < 0 ||
        (err = alsa().snd_pcm_hw_params_set_period_size_near(pcm, hw, &size, &dir)) < 0)
        return err;
    // Half a second of buffer: a slow cycle (a swipe decoded inside it) must not overrun the device.
    snd_pcm_uframes_t buffer = std::max<snd_pcm_uframes_t>(4 * size, kRate / 2);
    if ((err = alsa().snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer)) < 0 || (err = alsa().snd_pcm_hw_params(pcm, hw)) < 0 ||
        (err = alsa().snd_pcm_hw_params_get_period_size(hw, &period, &dir)) < 0)
        return err;
    snd_pcm_sw_params_t* sw;
    ZD_ALSA_ALLOCA(&sw, snd_pcm_sw_params);
    if ((err = alsa().snd_pcm_sw_params_current(pcm, sw)) < 0 || (err = alsa().snd_pcm_sw_params_set_avail_min(pcm, sw, period)) < 0 ||
        (err = alsa().snd_pcm_sw_params_set_start_threshold(pcm, sw, 1)) < 0 || (err = alsa().snd_pcm_sw_params(pcm, sw)) < 0)
        return err;
    return alsa().snd_pcm_prepare(pcm);
}

// The rate nearest 96 kHz the device gives without conversion; 0 when it cannot tell.
unsigned nativeRate(snd_pcm_t* pcm) {
    snd_pcm_hw_params_t* hw;
    ZD_ALSA_ALLOCA(&hw, snd_pcm_hw_params);
    unsigned rate = kRate;
    int dir = 0;
    if (alsa().snd_pcm_hw_params_any(pcm, hw) < 0 || alsa().snd_pcm_hw_params_set_rate_resample(pcm, hw, 0) < 0 ||
        alsa().snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, &dir) < 0)
        return 0;
    return rate;
}

// How an open capture device was set up.
struct Setup {
    snd_pcm_uframes_t period = 0;
    bool converted = false;  // by ALSA's plug layer
    unsigned nativeRate = 0;  // the device's own rate nearest 96 kHz, when it told
};

// Sets the open capture device up: natively, else through its own plug layer (resampling allowed), else
// through a plug layer put in front of it, which then takes the device's place in `pcm` (null when that
// does not open). 0 or the error.
int setUpCapture(snd_pcm_t*& pcm, const std::string& name, std::uint32_t frames, Setup& setup) {
    if (configure(pcm, false, frames, setup.period) == 0) return 0;
    setup.converted = true;
    setup.nativeRate = nativeRate(pcm);
    if (configure(pcm, true, frames, setup.period) == 0) return 0;
    alsa().snd_pcm_close(pcm);
    if (int err = openForCapture(pcm, "plug:\"" + name + "\""); err < 0) return err;
    return configure(pcm, true, frames, setup.period);
}

std::string cannotSetUp(const std::string& name, int err) {
    return fmt::format("the capture device \"{}\" opens but cannot capture {} Hz mono 16-bit, even converted: {}", name,
                       kRate, errorText(err));
}

// The jack controls to follow: those named, else those of the capture device's card, else those of a
// control device named like the capture device.
std::unique_ptr<ALSAJackControls> findJacks(const std::string& controlName, snd_pcm_t* pcm, const std::string& deviceName,
                                            bool events) {
    if (!controlName.empty()) return ALSAJackControls::open(controlName, events);
    if (pcm) {
        snd_pcm_info_t* info;
        ZD_ALSA_ALLOCA(&info, snd_pcm_info);
        if (alsa().snd_pcm_info(pcm, info) == 0 && alsa().snd_pcm_info_get_card(info) >= 0)
            return ALSAJackControls::open("hw:" + std::to_string(alsa().snd_pcm_info_get_card(info)), events);
    }
    return ALSAJackControls::open(deviceName, events);
}

}  // namespace

struct ALSAAudioInput::Capture {
    snd_pcm_t* pcm = nullptr;
    snd_pcm_uframes_t period = 0;
    std::unique_ptr<ALSAJackControls> jacks;
    int wakeFd = -1;
    std::vector<std::int16_t> buffer;
    std::size_t fill = 0;
    std::optional<AudioSessionRoute> routeToReport;
    RepeatedErrors errors{LogLevel::Error};  // of the input/output thread

    ~Capture() {
        if (pcm) alsa().snd_pcm_close(pcm);
        if (wakeFd >= 0) ::close(wakeFd);
    }
};

ALSAAudioInput::ALSAAudioInput(std::string deviceName, std::string controlName)
    : deviceName_(std::move(deviceName)), controlName_(std::move(controlName)) {}

ALSAAudioInput::~ALSAAudioInput() = default;

int ALSAAudioInput::probe(const std::string& deviceName) {
    snd_pcm_t* pcm = nullptr;
    const int err = openForCapture(pcm, deviceName);
    if (pcm) alsa().snd_pcm_close(pcm);
    return err;
}

OSStatus ALSAAudioInput::open() {
    auto capture = std::make_unique<Capture>();
    if (int err = openForCapture(capture->pcm, deviceName_); err < 0) {
        ZDLogError("Audio input: cannot open the capture device \"{}\": {}", deviceName_, errorText(err));
        return kAudioUnitErr_NoConnection;
    }
    Setup setup;
    if (int err = setUpCapture(capture->pcm, deviceName_, audiounit::framesPerCycleLocked(), setup); err < 0) {
        ZDLogError("Audio input: {}", cannotSetUp(deviceName_, err));
        return kAudioUnitErr_NoConnection;
    }
    capture->period = setup.period;
    if (setup.converted)
        ZDLogInfo("Audio input: \"{}\" cannot capture {} Hz mono 16-bit natively{}; ALSA's plug layer converts",
                  deviceName_, kRate, setup.nativeRate ? fmt::format(" (it runs at {} Hz)", setup.nativeRate) : std::string());
    capture->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (capture->wakeFd < 0) {
        ZDLogError("Audio input: no event descriptor for the capture thread: {}", std::strerror(errno));
        return kAudioUnitErr_NoConnection;
    }
    capture->buffer.assign(capture->period, 0);
    capture->jacks = findJacks(controlName_, capture->pcm, deviceName_, true);
    if (capture->jacks) {
        capture->routeToReport = capture->jacks->route();
    } else {
        capture->routeToReport = AudioSessionRoute{true, false, deviceName_};
    }
    ZDLogInfo("Audio input: capturing from \"{}\" in cycles of {} frames{}", deviceName_, capture->period,
              capture->jacks ? ", following its jack controls" : "");
    capture_ = std::move(capture);
    capturing_ = true;
    return noErr;
}

void ALSAAudioInput::close() {
    capturing_ = false;
    capture_.reset();
}

void ALSAAudioInput::wake() {
    if (!capture_) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(capture_->wakeFd, &one, sizeof one);
}

void ALSAAudioInput::reportRoute(const AudioSessionRoute& route) {
    AVAudioSession::sharedInstance()->deviceRouteChanged(route);
}

AudioInputDevice::Cycle ALSAAudioInput::next(std::vector<std::int16_t>& cycle, std::unique_lock<std::mutex>& lock) {
    Capture& c = *capture_;
    lock.unlock();
    // Route changes are posted here, on the input/output thread, with no lock held: observers may stop units.
    if (c.routeToReport) reportRoute(*std::exchange(c.routeToReport, std::nullopt));
    if (c.jacks && c.jacks->takeEvents()) reportRoute(c.jacks->route());

    Cycle result = Cycle::Samples;
    while (c.fill < c.period) {
        // Some software devices (a file device past its end) report frames they never wrote: those are quiet.
        std::fill(c.buffer.begin() + static_cast<long>(c.fill), c.buffer.end(), std::int16_t{0});
        snd_pcm_sframes_t n = alsa().snd_pcm_readi(c.pcm, c.buffer.data() + c.fill, c.period - c.fill);
        if (n > 0) {
            c.fill += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0 || n == -EAGAIN) {
            std::vector<pollfd> fds{{c.wakeFd, POLLIN, 0}};
            const int count = std::max(alsa().snd_pcm_poll_descriptors_count(c.pcm), 0);
            fds.resize(1 + static_cast<std::size_t>(count));
            fds.resize(1 + static_cast<std::size_t>(std::max(
                               alsa().snd_pcm_poll_descriptors(c.pcm, fds.data() + 1, static_cast<unsigned>(count)), 0)));
            const std::size_t firstJack = fds.size();
            if (c.jacks)
                for (const auto& fd : c.jacks->pollDescriptors()) fds.push_back(fd);
            if (::poll(fds.data(), fds.size(), kPollTimeoutMs) < 0 && errno != EINTR) {
                ZD_LOG_REPEATED(c.errors, "Audio input: waiting for the capture device failed: {}", std::strerror(errno));
                result = Cycle::Gone;
                break;
            }
            if (fds[0].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto got = ::read(c.wakeFd, &count, sizeof count);
                result = Cycle::None;  // a unit stopped: the thread looks whether any still runs
                break;
            }
            if (std::any_of(fds.begin() + static_cast<long>(firstJack), fds.end(), [](const pollfd& p) { return p.revents != 0; }) &&
                c.jacks->takeEvents())
                reportRoute(c.jacks->route());
            continue;
        }
        if (n == -EINTR) continue;
        if (n == -EPIPE || n == -ESTRPIPE) {
            const int recovered = alsa().snd_pcm_recover(c.pcm, static_cast<int>(n), 1);
            if (recovered == 0) {
                ZD_LOG_REPEATED(c.errors, "Audio input: {} on \"{}\", recovered; the cycle's samples are lost",
                                n == -EPIPE ? "overrun" : "suspend", deviceName_);
                result = Cycle::Lost;
                break;
            }
            n = recovered;
        }
        ZD_LOG_REPEATED(c.errors, "Audio input: the capture device \"{}\" went away: {}", deviceName_,
                        errorText(static_cast<int>(n)));
        reportRoute(AudioSessionRoute{});
        result = Cycle::Gone;
        break;
    }
    lock.lock();
    switch (result) {
        case Cycle::None: return result;
        case Cycle::Samples:
            cycle.swap(c.buffer);
            c.buffer.resize(c.period);
            break;
        default: cycle.assign(c.period, 0); break;
    }
    c.fill = 0;
    return result;
}

bool ALSAAudioInput::recordingAllowed() {
    if (capturing_) return true;
    const int err = probe(deviceName_);
    return err != -EACCES && err != -EPERM;
}

std::optional<AudioSessionRoute> ALSAAudioInput::route() {
    if (capturing_) return std::nullopt;
    return lookAtRoute();
}

AudioSessionRoute ALSAAudioInput::lookAtRoute() {
    snd_pcm_t* pcm = nullptr;
    const int err = openForCapture(pcm, deviceName_);
    auto jacks = findJacks(controlName_, pcm, deviceName_, false);
    int setUp = 0;
    if (pcm) {
        Setup setup;
        setUp = setUpCapture(pcm, deviceName_, kTrialFrames, setup);
        if (pcm) alsa().snd_pcm_close(pcm);
    }
    // Nothing to tell a headset by: a device that is there counts as one.
    AudioSessionRoute route = jacks ? jacks->route() : AudioSessionRoute{err == 0 || err == -EBUSY, false, deviceName_};
    // A device that cannot be set up would capture nothing: no reader counts as plugged into it.
    if (setUp < 0 && route.headsetMicrophone) {
        ZDLogError("Audio input: {}; it counts as no headset microphone", cannotSetUp(deviceName_, setUp));
        route.headsetMicrophone = false;
    }
    return route;
}
