/*
 * Builds the text of ALSA device definitions, puts it in force for the process, and watches the
 * input thread that results. A test writes samples with writeRaw, passes the path to one of the
 * device builders, joins the returned texts and hands them to useConfiguration together with the
 * name of the device to open. The link between the steps is the process environment, so this has
 * to come before ALSA is first opened. Afterwards waitFor can poll inputThreads, which reads the
 * kernel's thread list and not the audio code's own state.
 */
#include "ALSATestSupport.h"

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <gtest/gtest.h>

#include "testing/TestSupport.h"

#ifndef ZD_FAKE_SOUND_CARD_MODULE
#error "the fake sound card's module path is needed"
#endif

namespace alsatest {

namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Has no enclosing braces, so the same text serves as the body of a named device and as the nested
// slave of a plug device. What is played goes to /dev/null; only the infile matters for capture.
std::string fileBody(const std::string& rawPath) {
    return "type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n  infile " + quoted(rawPath) + "\n  format \"raw\"\n";
}

}  // namespace

std::string writeRaw(const std::vector<std::int16_t>& samples) {
    const std::string path = zdtest::makeTempFolder("alsa") + "/input.raw";
    std::ofstream out(path, std::ios::binary);
    // The size is in bytes, two to a sample: 3 samples make 6 bytes.
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    EXPECT_TRUE(out.good()) << path;
    return path;
}

std::string fileDevice(const std::string& name, const std::string& rawPath) {
    return "pcm." + name + " {\n  " + fileBody(rawPath) + "}\n";
}

std::string fileDeviceAtRate(const std::string& name, const std::string& rawPath, unsigned rate) {
    return "pcm." + name + " {\n  type plug\n  slave {\n    pcm {\n      " + fileBody(rawPath) + "    }\n    rate " +
           std::to_string(rate) + "\n  }\n}\n";
}

std::string fakeDevice(const std::string& name, const std::string& options) {
    return "pcm." + name + " {\n  type zdfake\n  " + options + "\n}\n";
}

std::string fakeControl(const std::string& name) { return "ctl." + name + " {\n  type zdfake\n}\n"; }

void useConfiguration(const std::string& definitions, const std::string& device) {
    const std::string path = zdtest::makeTempFolder("alsa") + "/asound.conf";
    std::ofstream out(path);
    const std::string module = quoted(ZD_FAKE_SOUND_CARD_MODULE);
    // ALSA_CONFIG_PATH takes the place of the default configuration file, so the system's file is
    // included first; without it its definitions would be missing. The two type lines name the
    // same module for the capture and the control side.
    out << "</usr/share/alsa/alsa.conf>\n"
        << "pcm_type.zdfake { lib " << module << " }\n"
        << "ctl_type.zdfake { lib " << module << " }\n"
        << definitions;
    // ASSERT leaves only this function: on failure both variables keep their old values and the
    // caller goes on.
    ASSERT_TRUE(out.good()) << path;
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    setenv("ZENDAROX_AUDIO_DEVICE", device.c_str(), 1);
}

namespace {

// Whether the thread has ended: a thread that has been joined may still be listed while the system winds
// it up (closes its files and the like), marked as exiting among its kernel flags (PF_EXITING).
bool ended(const std::string& task) {
    std::ifstream in(task + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The name stands in parentheses and may itself hold spaces or a parenthesis, so the last one
    // is looked for before splitting at blanks.
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return true;  // gone meanwhile
    // After the name: the state, five numbers, then the flags.
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string field;
    for (int i = 0; i < 6; ++i) fields >> field;
    unsigned long flags = 0;
    if (!(fields >> flags)) return true;
    constexpr unsigned long kExiting = 0x4;
    return (flags & kExiting) != 0;
}

}  // namespace

int inputThreads() {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    // -1 keeps an unreadable list apart from a true count of zero.
    if (!tasks) return -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(task + "/comm");
        std::string name;
        std::getline(comm, name);
        // A thread that vanishes during the loop leaves an empty name, or an empty stat that
        // ended() takes as ended; either way it is not counted.
        if (name == "audio-input" && !ended(task)) ++count;
    }
    closedir(tasks);
    return count;
}

bool waitFor(const std::function<bool()>& done, double seconds) {
    // The sum is kept in floating point, so the default of infinity is a deadline that is never
    // passed and not an integer overflow. The condition is tested before the clock, so it gets one
    // look even with 0 seconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace alsatest
