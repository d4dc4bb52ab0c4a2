#pragma once
// A sound card that exists only in ALSA's configuration, for the faults and jacks that ALSA's own software
// devices cannot show: an ALSA plugin module with a capture device type and a control device type, both
// named "zdfake". Tests link the module and drive it through these functions; ALSA loads the same module
// file (the configuration names it) and so shares its state.
//
//   pcm.NAME { type zdfake }                 capture, signed 16-bit mono at any rate, served as fast as read
//   pcm.NAME { type zdfake; realtime 1 }     ... served at the rate's pace, as a microphone is
//   pcm.NAME { type zdfake; rate 48000 }     ... at that rate only
//   pcm.NAME { type zdfake; open_error 13 }  opening fails with that error number
//   pcm.NAME { type zdfake; hw_params_error 22 }  it opens, but setting its parameters fails with that one
//   ctl.NAME { type zdfake }                 the jack controls below, with value events
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fakesoundcard {

// Replaces the jack controls (boolean card controls, by name), before a control device opens.
void setJacks(const std::vector<std::pair<std::string, bool>>& jacks);
// Plugs a jack in or out; every control device that subscribed gets a value event.
void setJack(const std::string& name, bool plugged);

// What the capture device delivers, from the start; silence after the end.
void setCaptureSamples(std::vector<std::int16_t> samples);
enum class Fault {
    Overrun,     // the reader fell behind: a period's worth of samples is lost
    Suspend,     // the system suspended: a period's worth of samples is lost
    Disconnect,  // the card went away (it is back for the next open)
};
// The fault strikes when the capture has delivered `frame` samples.
void failCaptureAt(std::uint64_t frame, Fault fault);
// ... and again at every later look at the device, as a failing card does.
void failCaptureFrom(std::uint64_t frame, Fault fault);
// Samples delivered since the capture samples were set.
std::uint64_t framesDelivered();
// Capture devices opened since the process started, and open now.
int opens();
int openNow();

}  // namespace fakesoundcard
