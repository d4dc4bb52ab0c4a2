/*
 * Builds GStreamer pipeline descriptions as text, starting none itself, and inspects the process's
 * threads through Linux's /proc. The thread functions build on each other: one reads the names,
 * the next filters them, the last polls that filter until it finds nothing.
 */
#include "PipelineSupport.h"

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace zdtest {

std::string stillFileSource(const std::string& path) {
    return "filesrc location=\"" + path + "\" ! decodebin ! imagefreeze";
}

std::string failingSource() { return failingAfter("videotestsrc is-live=true"); }

std::string failingAfter(const std::string& pipeline) {
    // At 10 frames a second, five buffers take about 0.5 s before identity raises its error.
    return pipeline + " ! video/x-raw,framerate=10/1 ! identity error-after=5";
}

void useCamera(const std::string& choice) { setenv("ZENDAROX_CAMERA", choice.c_str(), 1); }

std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            // A thread may end before its comm is opened; its name then stays empty and matches
            // neither GStreamer pattern.
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

std::vector<std::string> gstreamerThreads() {
    std::vector<std::string> found;
    for (auto& name : threadNames())
        if (name.find(':') != std::string::npos || name.rfind("pool-", 0) == 0) found.push_back(name);
    return found;
}

bool gstreamerThreadsEnd(double timeoutSeconds) {
    // Counted in double, so an infinite timeout gives a deadline that never passes.
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!gstreamerThreads().empty()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace zdtest
