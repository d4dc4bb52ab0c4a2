#pragma once
// BlueZTestBed: a private bus with the fake BlueZ on it, and this process's Bluetooth pointed at it. The radio
// is chosen once per process, so a test builds the bed before its first central.
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FakeBlueZ.h"
#include "PrivateBus.h"
#include "bluetooth/CBCentralManager.h"

namespace zdtest {

struct BlueZTestBed {
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<FakeBlueZ> bluez;

    explicit BlueZTestBed(const std::string& folder, PrivateBus::Options busOptions = {},
                          FakeBlueZ::Options options = {}) {
        bus = std::make_unique<PrivateBus>(folder, busOptions);
        ::setenv("ZENDAROX_BLUETOOTH", "bluez", 1);
        ::setenv("ZENDAROX_BLUETOOTH_BUS", bus->address().c_str(), 1);
        bluez = std::make_unique<FakeBlueZ>(bus->address(), options);
    }
    ~BlueZTestBed() { stop(); }

    void stop() {
        if (bluez) bluez->stop();
        if (bus) bus->stop();
    }
};

// What a radio's state follows (the adapter, BlueZ itself, the bus's policy), and the state each setting gives.
struct RadioStateCase {
    const char* name;
    PrivateBusOptions bus;
    FakeBlueZOptions bluez;
    bool bluezRuns;
    CBManagerState state;
};
inline const std::vector<RadioStateCase>& radioStateCases() {
    static const std::vector<RadioStateCase> cases{
        {"powered adapter", {}, {true, true}, true, CBManagerStatePoweredOn},
        {"adapter off", {}, {true, false}, true, CBManagerStatePoweredOff},
        {"no adapter", {}, {false, false}, true, CBManagerStateUnsupported},
        {"no BlueZ", {}, {}, false, CBManagerStateUnsupported},
        {"bus policy refuses BlueZ", {true}, {}, true, CBManagerStateUnauthorized},
    };
    return cases;
}

// The names of this process's threads.
inline std::vector<std::string> threadNames() {
    std::vector<std::string> out;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            out.push_back(name);
        }
        ::closedir(tasks);
    }
    return out;
}

inline int threadsNamed(const std::string& name) {
    int count = 0;
    for (auto& n : threadNames()) count += n == name;
    return count;
}

}  // namespace zdtest
