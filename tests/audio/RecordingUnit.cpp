/*
 * Sets up an Apple remote-IO unit for recording and keeps what each input cycle yields. The unit's
 * callback gets the Capture as its context, renders the input into memory of its own and appends
 * the outcome under the Capture's mutex. Then it runs the test's hook. The unit keeps the
 * Capture's address, so the Capture must outlive it.
 */
#include "RecordingUnit.h"

#include <gtest/gtest.h>

namespace {

OSStatus captureCallback(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* stamp,
                         std::uint32_t bus, std::uint32_t frames, AudioBufferList*) {
    auto& c = *static_cast<Capture*>(refCon);
    std::vector<std::int16_t> memory(frames);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = 1;
    // One channel of 16-bit samples: 512 frames take 1024 bytes.
    list.mBuffers[0].mDataByteSize = frames * 2;
    list.mBuffers[0].mData = memory.data();
    OSStatus status = AudioUnitRender(c.unit, flags, stamp, bus, frames, &list);
    {
        std::lock_guard lock(c.mutex);
        // A failed render adds no samples, but its cycle is still listed below.
        if (status == noErr) c.samples.insert(c.samples.end(), memory.begin(), memory.end());
        c.frames.push_back(frames);
        c.sampleTimes.push_back(stamp->mSampleTime);
        c.threads.push_back(std::this_thread::get_id());
        c.renders.push_back(status);
    }
    // Called after the lock is released, so the hook may use sampleCount(), which takes the same
    // mutex.
    if (c.onCycle) c.onCycle(c);
    return noErr;
}

}  // namespace

AudioStreamBasicDescription format16() {
    AudioStreamBasicDescription f;
    f.mSampleRate = 96000;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    f.mBytesPerPacket = 2;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 2;
    f.mChannelsPerFrame = 1;
    f.mBitsPerChannel = 16;
    return f;
}

AudioUnit makeRecordingUnit(Capture& capture) {
    AudioComponentDescription d{kAudioUnitType_Output, kAudioUnitSubType_RemoteIO, kAudioUnitManufacturer_Apple, 0, 0};
    AudioComponent component = AudioComponentFindNext(nullptr, &d);
    EXPECT_NE(component, nullptr);
    AudioUnit unit = nullptr;
    EXPECT_EQ(AudioComponentInstanceNew(component, &unit), noErr);
    std::uint32_t on = 1;
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &on, sizeof on), noErr);
    auto f = format16();
    // The output scope of element 1 is the side on which the unit hands recorded input to the
    // program.
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &f, sizeof f), noErr);
    AURenderCallbackStruct cb{captureCallback, &capture};
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1, &cb, sizeof cb), noErr);
    EXPECT_EQ(AudioUnitInitialize(unit), noErr);
    capture.unit = unit;
    return unit;
}

