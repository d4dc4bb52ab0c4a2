#pragma once
// The audio input device behind the remote input/output unit. One input/output thread reads the input in
// cycles of a fixed number of frames and hands each cycle to every running unit's input callback. The
// thread exists while at least one unit runs; the device is open exactly as long.
//
// Two inputs exist, and one is chosen once (chooseInput), at start or when the input is first needed:
// - ALSA: the capture device named by ZENDAROX_AUDIO_DEVICE ("default" when unset), 96 kHz mono 16-bit,
//   through ALSA's plug layer when the device cannot give that natively; a cycle is one period. Overruns
//   and suspends are recovered and lose that cycle (every render of it fails); a device that goes away
//   stops the running units (starting one again opens it afresh). While it captures, the audio session's
//   route follows the card's jack controls; see AVAudioSession.h.
// - Simulated: a sample source set by hand (tests, the console's swipes). Pacing: in real time (the
//   default) a cycle is delivered every frames / sample rate seconds and the device delivers silence when
//   it has no source or its source has ended, like a quiet microphone. As fast as possible (for tests),
//   cycles follow each other at once while the source has samples; after its end the device delivers
//   nothing until a new source is set, and waitUntilInputIdle() reports that every sample was handed out.
//   The last, partial cycle of a source is padded with silence.
#include <cstdint>
#include <memory>

#include "audio/AudioToolbox.h"

class AudioSampleSource;

class AudioHardware {
public:
    enum class Pacing { RealTime, AsFastAsPossible };

    // Calls of the audio unit API that a test can make fail.
    enum class Call {
        ComponentInstanceNew,
        SetEnableIO,
        SetStreamFormat,
        SetInputCallback,
        SetShouldAllocateBuffer,
        Initialize,
        Uninitialize,
        OutputUnitStart,
        OutputUnitStop,
        Render,
    };

    enum class Input { Simulated, ALSA };

    // The input's sample rate; a stream format at another rate is refused.
    static double sampleRate();

    // Chooses the input, once: ZENDAROX_AUDIO=alsa or simulated forces one; by default ALSA when its capture
    // device opens (or answers that it is busy or refused), otherwise the simulated input, with one log
    // line. Later calls answer the first choice. Until a choice is made the input is the simulated one.
    static Input chooseInput();
    // Leaves that choice to the first need of the input: the session's route or permission asked, a unit
    // started, the input asked for, switched or given a recording. Nothing of ALSA is opened before.
    static void chooseInputWhenFirstNeeded();
    // Used by the audio layer where the input is needed: makes a choice left for then.
    static void inputNeeded();
    // The input in use.
    static Input input();
    // Switches to an input (the ALSA device named by ZENDAROX_AUDIO_DEVICE as it is now); running units
    // move to it. Not from an input callback.
    static void useInput(Input input);

    // ---- the simulated input ----

    // Replaces the simulated input's source; when another input is in use, the simulated one takes over
    // (a recording given by hand is meant to be heard). A source at another sample rate than the device's
    // is refused (false). Null: no source. The next cycle reads from the new source.
    static bool setInputSource(std::shared_ptr<AudioSampleSource> source);
    static std::shared_ptr<AudioSampleSource> inputSource();

    // Frames per input cycle (1 or more; 1024 by default). Takes effect at the next cycle of the simulated
    // input, and as the period of the ALSA device when it next opens.
    static void setFramesPerCycle(std::uint32_t frames);
    static std::uint32_t framesPerCycle();

    static void setPacing(Pacing pacing);
    static Pacing pacing();

    // As fast as possible: waits until the current source's samples have all been delivered and no cycle is
    // under way. False on time-out (real seconds), also when no unit runs to take the samples.
    static bool waitUntilInputIdle(double timeoutSeconds = 10.0);

    // Number of cycles handed out since the process started.
    static std::uint64_t cyclesDelivered();

    // The next `call` after `skip` successful ones fails with `status` (once).
    static void failCall(Call call, OSStatus status, unsigned skip = 0);
    static void clearFailures();
    // Used by the unit implementation: answers the status a call must fail with, or noErr.
    static OSStatus injectedFailure(Call call);
};
