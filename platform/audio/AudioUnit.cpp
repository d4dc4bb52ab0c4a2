// The remote input/output unit of the stand-in and the input/output thread that hands the current input
// device's cycles to every running unit.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "audio/AudioHardware.h"
#include "audio/AudioInputDevice.h"
#include "audio/AudioToolbox.h"
#include "audio/SimulatedAudioInput.h"
#include "foundation/Log.h"
#include "foundation/ThreadLocale.h"

// The description is all a component holds; the address of remoteIO, the one component here, is
// the handle callers receive and pass back.
struct OpaqueAudioComponent {
    AudioComponentDescription description;
};

// Owned by Device::units and, for a time, by the running list and local copies too, so a unit
// disposed during its callback or a stop stays alive until that is over.
struct OpaqueAudioComponentInstance {
    // Guarded by the unit lock.
    bool inputEnabled = false;   // input scope, element 1
    bool outputEnabled = true;   // output scope, element 0
    AudioStreamBasicDescription formats[2][2]{};  // [scope input/output][element]
    // While false, AudioUnitGetProperty answers with deviceFormat() instead of the empty entry.
    bool formatSet[2][2]{};
    AURenderCallbackStruct inputCallback{};
    // Lets AudioUnitRender point a buffer without data at ownBuffer; when false, such a render is
    // refused.
    bool shouldAllocateBuffer = true;
    bool initialized = false;
    // True exactly while the unit is in Device::running: whoever changes one changes the other
    // under the same hold of the lock.
    bool running = false;
    // Held by the input/output thread while it runs this unit's callback.
    std::mutex callbackMutex;
    std::vector<std::int16_t> ownBuffer;  // render target when the unit allocates its own buffer
};

namespace {

using SteadyClock = std::chrono::steady_clock;
using Instance = std::shared_ptr<OpaqueAudioComponentInstance>;

constexpr double kDeviceRate = 96000.0;
// At 96000 samples a second, 1024 frames make a cycle of about 10.7 ms.
constexpr std::uint32_t kDefaultFrames = 1024;

OpaqueAudioComponent remoteIO{{kAudioUnitType_Output, kAudioUnitSubType_RemoteIO, kAudioUnitManufacturer_Apple, 0, 0}};

struct Failure {
    AudioHardware::Call call;
    OSStatus status;
    // How many calls of this kind still succeed before the failure is handed out.
    unsigned skip;
};

// The state that the API calls and the input/output thread share under mutex. The first start
// opens the input and begins the thread, the thread takes cycles from the input and delivers them,
// and after the last stop it closes the input and ends. A unit's callbackMutex is taken before
// this mutex and not while holding it; the other order could deadlock with deliver.
struct Device {
    std::mutex mutex;
    std::condition_variable idle;  // waitUntil, the end of the thread and of a device switch
    std::unordered_map<AudioUnit, Instance> units;
    std::vector<Instance> running;
    std::shared_ptr<AudioInputDevice> input = SimulatedAudioInput::shared();
    bool inputOpen = false;
    bool switching = false;  // replaceDevice at work: starts wait
    std::uint32_t framesPerCycle = kDefaultFrames;
    std::thread thread;
    std::thread::id threadId;
    // Set before the thread is created and cleared by the thread itself as it ends; the thread
    // object stays joinable after that.
    bool threadActive = false;
    bool quit = false;
    // True while deliver has released the lock for the callbacks, so that waitUntil does not
    // report success in the middle of a cycle.
    bool cycleInFlight = false;
    std::uint64_t cycles = 0;
    // Frames delivered so far, used as the next time stamp; it runs on across stops and device
    // switches.
    std::uint64_t sampleTime = 0;
    std::vector<Failure> failures;
};

void shutdownDevice();

// The first call creates the state and registers shutdownDevice for exit; static initialisation
// makes this happen once even when threads race.
Device& device() {
    // Never destroyed: the input/output thread may outlive static destruction order otherwise.
    static Device* d = [] {
        auto* dev = new Device;
        std::atexit(shutdownDevice);
        return dev;
    }();
    return *d;
}

// The cycle the input/output thread is handing out, the unit whose callback runs, and what its render
// answers: render reads them.
thread_local OpaqueAudioComponentInstance* renderingUnit = nullptr;
thread_local const std::vector<std::int16_t>* renderingCycle = nullptr;
thread_local OSStatus renderingStatus = noErr;

// Called with the lock held. The threadActive test is needed because the system may give an ended
// thread's id to a new thread.
bool onIOThread(Device& d) { return d.threadActive && std::this_thread::get_id() == d.threadId; }

// Called with the lock held. The handle serves as a key and is not dereferenced, so an unknown or
// null one gives nullptr.
Instance lookup(Device& d, AudioUnit unit) {
    auto it = d.units.find(unit);
    return it == d.units.end() ? nullptr : it->second;
}

bool isRunning(Device& d, const Instance& u) {
    return std::find(d.running.begin(), d.running.end(), u) != d.running.end();
}

// Hands one cycle to every running unit's callback. Called with the lock held; returns with it held.
void deliver(Device& d, std::unique_lock<std::mutex>& lock, const std::vector<std::int16_t>& cycle, OSStatus status) {
    d.cycleInFlight = true;
    // A copy, because callbacks may start, stop or dispose units while the lock is released; a
    // unit started meanwhile gets its first cycle in a later round.
    std::vector<Instance> units = d.running;
    const auto frames = static_cast<std::uint32_t>(cycle.size());
    AudioTimeStamp stamp;
    // The position of the cycle's first sample: with 1024 frames per cycle the stamps run 0, 1024,
    // 2048.
    stamp.mSampleTime = static_cast<double>(d.sampleTime);
    stamp.mHostTime = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count());
    // The callbacks run without the lock, because the API calls they make take it themselves.
    lock.unlock();

    for (auto& u : units) {
        // Held until the callback has returned, which is what stopUnit and replaceDevice wait for.
        std::lock_guard inCallback(u->callbackMutex);
        AURenderCallbackStruct callback;
        {
            std::lock_guard l(d.mutex);
            // Asked again for each unit, since an earlier callback or another thread may have
            // stopped this one after the list was copied.
            if (!isRunning(d, u) || !u->inputEnabled || !u->inputCallback.inputProc) continue;
            callback = u->inputCallback;
        }
        // These three variables let AudioUnitRender work for this unit on this thread; resetting
        // them below makes a render outside the callback fail.
        renderingUnit = u.get();
        renderingCycle = &cycle;
        renderingStatus = status;
        AudioUnitRenderActionFlags flags = 0;
        // Element 1 is the input side. No buffers are passed along; the callback fetches the
        // samples through AudioUnitRender.
        callback.inputProc(callback.inputProcRefCon, &flags, &stamp, 1, frames, nullptr);
        renderingUnit = nullptr;
        renderingCycle = nullptr;
        renderingStatus = noErr;
    }
    units.clear();  // a unit disposed during its callback is freed here

    lock.lock();
    // Advanced for a cycle with lost samples too.
    d.sampleTime += frames;
    ++d.cycles;
    d.cycleInFlight = false;
    d.idle.notify_all();
}

void ioLoop(std::shared_ptr<AudioInputDevice> input) {
    keepCLocaleOnThisThread();
    Device& d = device();
    // Blocks until the starting thread lets go of the lock, by which time ensureThread has stored
    // threadId.
    std::unique_lock lock(d.mutex);
    std::vector<std::int16_t> cycle;
    for (;;) {
        if (d.running.empty() || d.quit) break;
        // May release the lock while it waits. None only asks the loop to look at the state again.
        const auto result = input->next(cycle, lock);
        if (result == AudioInputDevice::Cycle::None) continue;
        // The last unit may have stopped while next had released the lock.
        if (d.running.empty() || d.quit) break;
        // For a result other than Samples the callbacks still run, but AudioUnitRender answers
        // them with kAudioUnitErr_NoConnection.
        deliver(d, lock, cycle,
                result == AudioInputDevice::Cycle::Samples ? noErr : kAudioUnitErr_NoConnection);
        // Handled after the delivery, so that the callbacks can learn of the loss from a failing
        // render before their units stop.
        if (result == AudioInputDevice::Cycle::Gone) {
            // The units stop with their device; starting one again opens it afresh.
            for (auto& u : d.running) u->running = false;
            d.running.clear();
            break;
        }
    }
    // The device is free once no unit runs; a unit started since keeps the thread going instead.
    input->close();
    // Leaving the loop, closing the input and clearing both flags happen under one hold of the
    // lock, so a start sees either a live thread with an open device or neither.
    d.inputOpen = false;
    d.threadActive = false;
    d.idle.notify_all();
}

// Starts the input/output thread when it is not running. Called with the lock held.
void ensureThread(Device& d) {
    // Also the way out when a callback starts a unit, so the join below never makes the thread
    // wait for itself.
    if (d.threadActive) return;
    // A thread that decided to end no longer touches the device: joining it under the lock is safe.
    if (d.thread.joinable()) d.thread.join();
    d.threadActive = true;
    // The thread gets its own reference to the input and keeps using that device until it ends,
    // whatever d.input becomes.
    d.thread = std::thread(ioLoop, d.input);
    d.threadId = d.thread.get_id();
    pthread_setname_np(d.thread.native_handle(), "audio-input");  // named before the start returns
}

// Once no unit runs: waits for the input/output thread to end (closing the device), so that the device is
// free when the last stop returns. Called with the lock held, never on the input/output thread.
void settle(Device& d, std::unique_lock<std::mutex>& lock) {
    // The second condition gives up when another thread has started a unit meanwhile, because the
    // input/output thread then carries on.
    d.idle.wait(lock, [&] { return !d.threadActive || !d.running.empty(); });
    if (!d.threadActive && d.thread.joinable()) d.thread.join();
}

// Removes the unit from the running list and, unless called on the input/output thread, waits until its
// callback is no longer running and, when it was the last unit, until the device is closed. Called
// without the lock.
void stopUnit(Device& d, const Instance& u) {
    bool wait;
    {
        std::lock_guard lock(d.mutex);
        if (!u->running) return;
        u->running = false;
        d.running.erase(std::remove(d.running.begin(), d.running.end(), u), d.running.end());
        wait = !onIOThread(d);
        // The thread may be asleep in next without a time limit; unwoken, it would not notice the
        // empty list and settle would keep waiting.
        d.input->wake();
    }
    // On the input/output thread the waits below could not end: it may hold this callbackMutex
    // already, and settle would wait for the thread's own end.
    if (!wait) return;
    { std::lock_guard waitForCallback(u->callbackMutex); }
    std::unique_lock lock(d.mutex);
    // Another unit may have started since the lock was released; the device then stays open.
    if (d.running.empty()) settle(d, lock);
}

void shutdownDevice() {
    Device& d = device();
    std::unique_lock lock(d.mutex);
    // Ends the loop even if a unit is started after the list is cleared.
    d.quit = true;
    for (auto& u : d.running) u->running = false;
    d.running.clear();
    d.input->wake();
    // When exit is called from a callback, this runs on the input/output thread, which cannot wait
    // for its own end.
    if (std::this_thread::get_id() == d.thread.get_id()) return;
    settle(d, lock);
}

// Zero in the wanted description matches whatever the component has.
bool matches(std::uint32_t wanted, std::uint32_t have) { return wanted == 0 || wanted == have; }

// Accepts a single layout: 96000 samples a second, mono, packed signed 16-bit PCM. The flags must
// be equal, so one extra flag is enough for a refusal.
bool supportedFormat(const AudioStreamBasicDescription& f) {
    const AudioFormatFlags flags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    return f.mSampleRate == kDeviceRate && f.mFormatID == kAudioFormatLinearPCM && f.mFormatFlags == flags &&
           f.mBytesPerPacket == 2 && f.mFramesPerPacket == 1 && f.mBytesPerFrame == 2 && f.mChannelsPerFrame == 1 &&
           f.mBitsPerChannel == 16;
}

// Has to satisfy supportedFormat, so that a caller can read the format and set it back unchanged.
AudioStreamBasicDescription deviceFormat() {
    AudioStreamBasicDescription f;
    f.mSampleRate = kDeviceRate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    f.mBytesPerPacket = 2;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 2;
    f.mChannelsPerFrame = 1;
    f.mBitsPerChannel = 16;
    return f;
}

// Checks only the outer bounds; the callers narrow the pair for each property. Limiting elements
// to 0 and 1 keeps the indexes into formats and formatSet in range.
OSStatus checkScope(AudioUnitScope scope, AudioUnitElement element) {
    if (scope != kAudioUnitScope_Global && scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output)
        return kAudioUnitErr_InvalidScope;
    if (element > 1) return kAudioUnitErr_InvalidElement;
    return noErr;
}

}  // namespace

// ---- the unit layer's side of the devices ----

namespace audiounit {

std::mutex& mutex() { return device().mutex; }

// For callers that already hold the lock, such as a device's next; framesPerCycle() would lock the
// same mutex a second time.
std::uint32_t framesPerCycleLocked() { return device().framesPerCycle; }

void notifyIdle() { device().idle.notify_all(); }

// Called without the lock. done runs with it held and so must not take it. False means the time
// ran out before done held with no cycle in flight.
bool waitUntil(const std::function<bool()>& done, double timeoutSeconds) {
    Device& d = device();
    std::unique_lock lock(d.mutex);
    return d.idle.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] { return done() && !d.cycleInFlight; });
}

std::shared_ptr<AudioInputDevice> currentDevice() {
    Device& d = device();
    std::lock_guard lock(d.mutex);
    return d.input;
}

// Moves the running units to another device: stops them, waits for their callbacks and for the
// thread to close the old device, then opens the new one and starts them again. Called without the
// lock and not on the input/output thread, whose end it waits for.
void replaceDevice(std::shared_ptr<AudioInputDevice> next) {
    Device& d = device();
    std::unique_lock lock(d.mutex);
    // One switch at a time; a second caller then compares with the device the first one installed.
    d.idle.wait(lock, [&] { return !d.switching; });
    if (d.input == next) return;
    d.switching = true;
    std::vector<Instance> moving = d.running;
    for (auto& u : moving) u->running = false;
    d.running.clear();
    d.input->wake();
    // Released so that callbacks in progress can take it and finish.
    lock.unlock();
    for (auto& u : moving) std::lock_guard waitForCallback(u->callbackMutex);
    lock.lock();
    settle(d, lock);  // no unit can start while switching
    d.input = std::move(next);
    // With nothing to move, the new device stays closed until a start opens it.
    if (!moving.empty()) {
        // On failure inputOpen stays false, so a later AudioOutputUnitStart tries to open the
        // device again.
        if (OSStatus status = d.input->open(); status != noErr) {
            ZDLogError("Audio input: {} running audio units stay stopped (status {})", moving.size(), status);
        } else {
            d.inputOpen = true;
            for (auto& u : moving) {
                // A unit uninitialised or disposed while the lock was released must not come back.
                if (!u->initialized || d.units.find(u.get()) == d.units.end()) continue;
                u->running = true;
                d.running.push_back(u);
            }
            ensureThread(d);  // closes the device at once when none of them could run
        }
    }
    d.switching = false;
    d.idle.notify_all();
}

}  // namespace audiounit

// ---- AudioHardware: what belongs to the unit layer ----

double AudioHardware::sampleRate() { return kDeviceRate; }

// Zero becomes 1, so that a cycle is not empty. SimulatedAudioInput::next reads the value on each
// call, so a change needs no restart.
void AudioHardware::setFramesPerCycle(std::uint32_t frames) {
    Device& d = device();
    std::lock_guard lock(d.mutex);
    d.framesPerCycle = std::max<std::uint32_t>(1, frames);
}

std::uint32_t AudioHardware::framesPerCycle() {
    Device& d = device();
    std::lock_guard lock(d.mutex);
    return d.framesPerCycle;
}

std::uint64_t AudioHardware::cyclesDelivered() {
    Device& d = device();
    std::lock_guard lock(d.mutex);
    return d.cycles;
}

// Queues a failure for one later call: with skip 2, two calls of that kind succeed and the third
// returns status.
void AudioHardware::failCall(Call call, OSStatus status, unsigned skip) {
    Device& d = device();
    std::lock_guard lock(d.mutex);
    d.failures.push_back({call, status, skip});
}

void AudioHardware::clearFailures() {
    Device& d = device();
    std::lock_guard lock(d.mutex);
    d.failures.clear();
}

// Takes the lock itself, so it must be called with the lock released. Only the first entry for a
// call counts: with skip 1 and status A queued before skip 0 and status B, three calls give noErr,
// A and B.
OSStatus AudioHardware::injectedFailure(Call call) {
    Device& d = device();
    std::lock_guard lock(d.mutex);
    for (auto it = d.failures.begin(); it != d.failures.end(); ++it) {
        if (it->call != call) continue;
        if (it->skip > 0) {
            --it->skip;
            return noErr;
        }
        OSStatus status = it->status;
        d.failures.erase(it);
        return status;
    }
    return noErr;
}

// ---- the audio unit API ----

AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* inDesc) {
    // There is a single component, so a search continued from a component finds nothing more.
    if (inComponent || !inDesc) return nullptr;
    const auto& have = remoteIO.description;
    if (matches(inDesc->componentType, have.componentType) && matches(inDesc->componentSubType, have.componentSubType) &&
        matches(inDesc->componentManufacturer, have.componentManufacturer))
        return &remoteIO;
    return nullptr;
}

OSStatus AudioComponentInstanceNew(AudioComponent inComponent, AudioComponentInstance* outInstance) {
    if (!outInstance) return kAudio_ParamError;
    *outInstance = nullptr;
    if (inComponent != &remoteIO) return kAudio_ParamError;
    if (OSStatus s = AudioHardware::injectedFailure(AudioHardware::Call::ComponentInstanceNew)) return s;
    auto instance = std::make_shared<OpaqueAudioComponentInstance>();
    Device& d = device();
    std::lock_guard lock(d.mutex);
    d.units[instance.get()] = instance;
    *outInstance = instance.get();
    return noErr;
}

// Works from the unit's own callback too: deliver's copy of the list keeps the unit alive until
// the callback has returned.
OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance) {
    Device& d = device();
    Instance u;
    {
        std::lock_guard lock(d.mutex);
        u = lookup(d, inInstance);
        if (!u) return kAudio_ParamError;
    }
    stopUnit(d, u);
    std::lock_guard lock(d.mutex);
    u->initialized = false;
    d.units.erase(inInstance);
    return noErr;
}

// The arguments and the unit are checked before injectedFailure, so a call that fails there does
// not use up a queued failure. The checks particular to each property come after it.
OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void* inData, std::uint32_t inDataSize) {
    Device& d = device();
    AudioHardware::Call call;
    // Other properties are turned away here, which is why the default of the second switch can
    // only mean ShouldAllocateBuffer.
    switch (inID) {
        case kAudioOutputUnitProperty_EnableIO: call = AudioHardware::Call::SetEnableIO; break;
        case kAudioUnitProperty_StreamFormat: call = AudioHardware::Call::SetStreamFormat; break;
        case kAudioOutputUnitProperty_SetInputCallback: call = AudioHardware::Call::SetInputCallback; break;
        case kAudioUnitProperty_ShouldAllocateBuffer: call = AudioHardware::Call::SetShouldAllocateBuffer; break;
        default: return kAudioUnitErr_InvalidProperty;
    }
    if (OSStatus s = checkScope(inScope, inElement)) return s;
    if (!inData) return kAudio_ParamError;
    {
        std::lock_guard lock(d.mutex);
        if (!lookup(d, inUnit)) return kAudio_ParamError;
    }
    if (OSStatus s = AudioHardware::injectedFailure(call)) return s;

    std::lock_guard lock(d.mutex);
    // Looked up anew, because the unit may have been disposed while the lock was released for
    // injectedFailure.
    Instance u = lookup(d, inUnit);
    if (!u) return kAudio_ParamError;
    switch (inID) {
        case kAudioOutputUnitProperty_EnableIO: {
            if (inDataSize != sizeof(std::uint32_t)) return kAudioUnitErr_InvalidPropertyValue;
            // The enabled sides stay fixed from AudioUnitInitialize until AudioUnitUninitialize.
            if (u->initialized) return kAudioUnitErr_CannotDoInCurrentContext;
            std::uint32_t on;
            std::memcpy(&on, inData, sizeof on);
            if (inScope == kAudioUnitScope_Input && inElement == 1)
                u->inputEnabled = on != 0;
            else if (inScope == kAudioUnitScope_Output && inElement == 0)
                u->outputEnabled = on != 0;
            else
                return kAudioUnitErr_InvalidElement;
            return noErr;
        }
        case kAudioUnitProperty_StreamFormat: {
            if (inScope == kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
            if (inDataSize != sizeof(AudioStreamBasicDescription)) return kAudioUnitErr_InvalidPropertyValue;
            AudioStreamBasicDescription f;
            std::memcpy(&f, inData, sizeof f);
            if (!supportedFormat(f)) return kAudioUnitErr_FormatNotSupported;
            if (u->running) return kAudioUnitErr_CannotDoInCurrentContext;
            const int scope = inScope == kAudioUnitScope_Input ? 0 : 1;
            u->formats[scope][inElement] = f;
            u->formatSet[scope][inElement] = true;
            return noErr;
        }
        case kAudioOutputUnitProperty_SetInputCallback: {
            if (inScope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
            if (inDataSize != sizeof(AURenderCallbackStruct)) return kAudioUnitErr_InvalidPropertyValue;
            // Keeps the procedure and its context fixed while cycles are being delivered.
            if (u->running) return kAudioUnitErr_CannotDoInCurrentContext;
            std::memcpy(&u->inputCallback, inData, sizeof u->inputCallback);
            return noErr;
        }
        default: {  // kAudioUnitProperty_ShouldAllocateBuffer
            if (inDataSize != sizeof(std::uint32_t)) return kAudioUnitErr_InvalidPropertyValue;
            std::uint32_t on;
            std::memcpy(&on, inData, sizeof on);
            u->shouldAllocateBuffer = on != 0;
            return noErr;
        }
    }
}

// Reading works in whatever state the unit is and uses up no queued failure.
OSStatus AudioUnitGetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, void* outData, std::uint32_t* ioDataSize) {
    if (OSStatus s = checkScope(inScope, inElement)) return s;
    if (!outData || !ioDataSize) return kAudio_ParamError;
    Device& d = device();
    std::lock_guard lock(d.mutex);
    Instance u = lookup(d, inUnit);
    if (!u) return kAudio_ParamError;
    // Too small a space fails without a write; otherwise the real size is reported back, so 16
    // offered bytes return as 4 for a flag.
    auto put = [&](const void* value, std::uint32_t size) -> OSStatus {
        if (*ioDataSize < size) return kAudioUnitErr_InvalidPropertyValue;
        std::memcpy(outData, value, size);
        *ioDataSize = size;
        return noErr;
    };
    switch (inID) {
        case kAudioOutputUnitProperty_EnableIO: {
            std::uint32_t on;
            if (inScope == kAudioUnitScope_Input && inElement == 1)
                on = u->inputEnabled;
            else if (inScope == kAudioUnitScope_Output && inElement == 0)
                on = u->outputEnabled;
            else
                return kAudioUnitErr_InvalidElement;
            return put(&on, sizeof on);
        }
        case kAudioUnitProperty_StreamFormat: {
            if (inScope == kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
            const int scope = inScope == kAudioUnitScope_Input ? 0 : 1;
            AudioStreamBasicDescription f =
                u->formatSet[scope][inElement] ? u->formats[scope][inElement] : deviceFormat();
            return put(&f, sizeof f);
        }
        case kAudioOutputUnitProperty_SetInputCallback:
            if (inScope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
            return put(&u->inputCallback, sizeof u->inputCallback);
        case kAudioUnitProperty_ShouldAllocateBuffer: {
            std::uint32_t on = u->shouldAllocateBuffer;
            return put(&on, sizeof on);
        }
        default: return kAudioUnitErr_InvalidProperty;
    }
}

// Only sets the flag that AudioOutputUnitStart demands and that locks EnableIO; repeating it
// succeeds.
OSStatus AudioUnitInitialize(AudioUnit inUnit) {
    Device& d = device();
    {
        std::lock_guard lock(d.mutex);
        if (!lookup(d, inUnit)) return kAudio_ParamError;
    }
    if (OSStatus s = AudioHardware::injectedFailure(AudioHardware::Call::Initialize)) return s;
    std::lock_guard lock(d.mutex);
    Instance u = lookup(d, inUnit);
    if (!u) return kAudio_ParamError;
    u->initialized = true;
    return noErr;
}

// Stops the unit first if it runs. A queued failure returns before that and leaves the unit as it
// was.
OSStatus AudioUnitUninitialize(AudioUnit inUnit) {
    Device& d = device();
    Instance u;
    {
        std::lock_guard lock(d.mutex);
        u = lookup(d, inUnit);
        if (!u) return kAudio_ParamError;
    }
    if (OSStatus s = AudioHardware::injectedFailure(AudioHardware::Call::Uninitialize)) return s;
    stopUnit(d, u);
    std::lock_guard lock(d.mutex);
    u->initialized = false;
    return noErr;
}

OSStatus AudioOutputUnitStart(AudioUnit inUnit) {
    AudioHardware::inputNeeded();  // before the device is taken: the choice may replace it
    Device& d = device();
    {
        std::lock_guard lock(d.mutex);
        Instance u = lookup(d, inUnit);
        if (!u) return kAudio_ParamError;
        if (!u->initialized) return kAudioUnitErr_Uninitialized;
    }
    if (OSStatus s = AudioHardware::injectedFailure(AudioHardware::Call::OutputUnitStart)) return s;
    std::unique_lock lock(d.mutex);
    // A start during a switch could open the device that is being replaced.
    d.idle.wait(lock, [&] { return !d.switching; });
    Instance u = lookup(d, inUnit);
    // The unit may have been disposed or uninitialised while the lock was released, including
    // during the wait above.
    if (!u || !u->initialized) return kAudioUnitErr_Uninitialized;
    // Listing the unit twice would hand it each cycle twice.
    if (u->running) return noErr;
    // Open exactly while the input/output thread runs.
    if (!d.inputOpen) {
        // Opened before the unit is listed, so a failure leaves it stopped.
        if (OSStatus status = d.input->open(); status != noErr) return status;
        d.inputOpen = true;
    }
    u->running = true;
    d.running.push_back(u);
    // After an earlier last stop the thread may not have ended yet; it then finds this unit in the
    // list and goes on with the open device.
    ensureThread(d);
    d.input->wake();
    return noErr;
}

// Stopping a stopped unit succeeds; a queued failure leaves a running one going.
OSStatus AudioOutputUnitStop(AudioUnit inUnit) {
    Device& d = device();
    Instance u;
    {
        std::lock_guard lock(d.mutex);
        u = lookup(d, inUnit);
        if (!u) return kAudio_ParamError;
    }
    if (OSStatus s = AudioHardware::injectedFailure(AudioHardware::Call::OutputUnitStop)) return s;
    stopUnit(d, u);
    return noErr;
}

// Copies samples of the current cycle into the first buffer. It works only within the unit's own
// callback, because the rendering variables are thread-local and set just around that call.
OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                         const AudioTimeStamp* inTimeStamp, std::uint32_t inOutputBusNumber,
                         std::uint32_t inNumberFrames, AudioBufferList* ioData) {
    (void)ioActionFlags;
    if (!inTimeStamp || !ioData || ioData->mNumberBuffers < 1) return kAudio_ParamError;
    if (!renderingUnit || renderingUnit != inUnit || !renderingCycle) return kAudioUnitErr_CannotDoInCurrentContext;
    if (inOutputBusNumber != 1) return kAudioUnitErr_InvalidElement;
    // Fewer frames than the cycle holds are fine. The copy starts at the cycle's beginning, so a
    // second render in one callback gives the same samples again.
    if (inNumberFrames > renderingCycle->size()) return kAudioUnitErr_TooManyFramesToProcess;
    if (renderingStatus != noErr) return renderingStatus;  // the device lost this cycle's samples
    if (OSStatus s = AudioHardware::injectedFailure(AudioHardware::Call::Render)) return s;
    AudioBuffer& buffer = ioData->mBuffers[0];
    // Two bytes for each mono 16-bit sample: 1024 frames need 2048 bytes.
    const std::uint32_t bytes = inNumberFrames * 2;
    if (!buffer.mData) {
        bool ownBuffer;
        {
            Device& d = device();
            std::lock_guard lock(d.mutex);
            ownBuffer = renderingUnit->shouldAllocateBuffer;
        }
        if (!ownBuffer) return kAudio_ParamError;
        // The memory stays the unit's: the pointer holds until a later render resizes the buffer
        // or the unit is freed.
        renderingUnit->ownBuffer.resize(inNumberFrames);
        buffer.mData = renderingUnit->ownBuffer.data();
    } else if (buffer.mDataByteSize < bytes) {
        return kAudio_ParamError;
    }
    std::memcpy(buffer.mData, renderingCycle->data(), bytes);
    buffer.mDataByteSize = bytes;
    buffer.mNumberChannels = 1;
    return noErr;
}
