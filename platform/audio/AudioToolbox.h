#pragma once
// The audio unit API of the stand-in: one component, the remote input/output unit, whose input element (1)
// delivers the simulated input device's samples (see AudioHardware.h) through an input callback. The
// callback runs on the device's input/output thread and pulls the cycle's samples with AudioUnitRender.
//
// Only what capture needs is here: enabling input, the stream format (linear PCM, signed 16-bit, packed,
// mono, at the device's sample rate), the input callback, the buffer-allocation switch, initialise,
// start, stop, uninitialise, dispose and render. Every call answers a status, 0 on success.
#include <cstdint>

using OSStatus = std::int32_t;
using AudioUnitPropertyID = std::uint32_t;
using AudioUnitScope = std::uint32_t;
using AudioUnitElement = std::uint32_t;
using AudioFormatID = std::uint32_t;
using AudioFormatFlags = std::uint32_t;
using AudioUnitRenderActionFlags = std::uint32_t;

inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus kAudio_ParamError = -50;
inline constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
inline constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;
inline constexpr OSStatus kAudioUnitErr_InvalidElement = -10877;
inline constexpr OSStatus kAudioUnitErr_NoConnection = -10876;
inline constexpr OSStatus kAudioUnitErr_FormatNotSupported = -10868;
inline constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
inline constexpr OSStatus kAudioUnitErr_InvalidScope = -10866;
inline constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;
inline constexpr OSStatus kAudioUnitErr_TooManyFramesToProcess = -10874;
inline constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -10851;

constexpr std::uint32_t fourCharCode(const char (&s)[5]) {
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
           (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

inline constexpr std::uint32_t kAudioUnitType_Output = fourCharCode("auou");
inline constexpr std::uint32_t kAudioUnitSubType_RemoteIO = fourCharCode("rioc");
inline constexpr std::uint32_t kAudioUnitManufacturer_Apple = fourCharCode("appl");

inline constexpr AudioFormatID kAudioFormatLinearPCM = fourCharCode("lpcm");
inline constexpr AudioFormatFlags kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr AudioFormatFlags kAudioFormatFlagIsBigEndian = 1u << 1;
inline constexpr AudioFormatFlags kAudioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr AudioFormatFlags kAudioFormatFlagIsPacked = 1u << 3;

inline constexpr AudioUnitScope kAudioUnitScope_Global = 0;
inline constexpr AudioUnitScope kAudioUnitScope_Input = 1;
inline constexpr AudioUnitScope kAudioUnitScope_Output = 2;

inline constexpr AudioUnitPropertyID kAudioUnitProperty_StreamFormat = 8;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_ShouldAllocateBuffer = 51;
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_EnableIO = 2003;
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_SetInputCallback = 2005;

struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    AudioFormatID mFormatID = 0;
    AudioFormatFlags mFormatFlags = 0;
    std::uint32_t mBytesPerPacket = 0;
    std::uint32_t mFramesPerPacket = 0;
    std::uint32_t mBytesPerFrame = 0;
    std::uint32_t mChannelsPerFrame = 0;
    std::uint32_t mBitsPerChannel = 0;
    std::uint32_t mReserved = 0;
};

struct AudioTimeStamp {
    double mSampleTime = 0;     // frames since the device started
    std::uint64_t mHostTime = 0;  // nanoseconds on the steady clock
};

struct AudioBuffer {
    std::uint32_t mNumberChannels = 0;
    std::uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};

// A list of one buffer (all that a mono, non-interleaved stream needs).
struct AudioBufferList {
    std::uint32_t mNumberBuffers = 0;
    AudioBuffer mBuffers[1];
};

using AURenderCallback = OSStatus (*)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                      const AudioTimeStamp* inTimeStamp, std::uint32_t inBusNumber,
                                      std::uint32_t inNumberFrames, AudioBufferList* ioData);

struct AURenderCallbackStruct {
    AURenderCallback inputProc = nullptr;
    void* inputProcRefCon = nullptr;
};

struct AudioComponentDescription {
    std::uint32_t componentType = 0;
    std::uint32_t componentSubType = 0;
    std::uint32_t componentManufacturer = 0;
    std::uint32_t componentFlags = 0;
    std::uint32_t componentFlagsMask = 0;
};

struct OpaqueAudioComponent;
struct OpaqueAudioComponentInstance;
using AudioComponent = OpaqueAudioComponent*;
using AudioComponentInstance = OpaqueAudioComponentInstance*;
using AudioUnit = AudioComponentInstance;

// The next component after `inComponent` (null: the first) that matches the description; null when none.
// The stand-in has one component, the remote input/output unit.
AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* inDesc);
OSStatus AudioComponentInstanceNew(AudioComponent inComponent, AudioComponentInstance* outInstance);
// Stops and uninitialises the unit if needed and frees it. From its own callback the unit is freed as soon
// as the callback returns.
OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance);

OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void* inData, std::uint32_t inDataSize);
OSStatus AudioUnitGetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, void* outData, std::uint32_t* ioDataSize);
OSStatus AudioUnitInitialize(AudioUnit inUnit);
// Stops the unit first when it runs.
OSStatus AudioUnitUninitialize(AudioUnit inUnit);
OSStatus AudioOutputUnitStart(AudioUnit inUnit);
// Returns once no callback of this unit is running any more, except when called from the unit's own
// callback. A callback must therefore never wait for a thread that may be stopping its unit.
OSStatus AudioOutputUnitStop(AudioUnit inUnit);
// Copies the current cycle's input into ioData; only from inside the unit's input callback, for element 1.
OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                         const AudioTimeStamp* inTimeStamp, std::uint32_t inOutputBusNumber,
                         std::uint32_t inNumberFrames, AudioBufferList* ioData);
