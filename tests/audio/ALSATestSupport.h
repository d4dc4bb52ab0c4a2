#pragma once
// What tests of the ALSA input share: a private ALSA configuration with software capture devices (ALSA's
// file plugin reading a raw file, the fake sound card of FakeSoundCard.h), and a look at the input thread.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace alsatest {

// The samples as a raw file (signed 16-bit, machine order) in the test's sandbox; its path.
std::string writeRaw(const std::vector<std::int16_t>& samples);

// Configuration text of a capture device reading the raw file through ALSA's file plugin (over the null
// device, which is as fast as it is read).
std::string fileDevice(const std::string& name, const std::string& rawPath);
// ... of that device behind a plug layer whose device side runs at `rate`: the file holds samples at it.
std::string fileDeviceAtRate(const std::string& name, const std::string& rawPath, unsigned rate);
// ... of a capture device and of a control device of the fake sound card; `options` go inside the braces.
std::string fakeDevice(const std::string& name, const std::string& options = "");
std::string fakeControl(const std::string& name);

// Writes the system's configuration plus `definitions` into the sandbox, points ALSA at it
// (ALSA_CONFIG_PATH) and the audio input at `device` (ZENDAROX_AUDIO_DEVICE). Before anything opens ALSA.
void useConfiguration(const std::string& definitions, const std::string& device);

// This process's audio input threads that have not ended (a thread that has been joined counts as ended).
int inputThreads();

// Polls until `done` holds, however long that takes, or (a wait that shows it does not) for `seconds` of real
// time; false when it did not hold.
bool waitFor(const std::function<bool()>& done, double seconds = std::numeric_limits<double>::infinity());

}  // namespace alsatest
