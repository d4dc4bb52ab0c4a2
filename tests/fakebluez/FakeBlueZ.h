#pragma once
// FakeBlueZ: org.bluez on a private bus, with BlueZ's object tree (an ObjectManager at "/", the adapter hci0,
// devices and, while connected, their GATT services and characteristics) and BlueZ's ways: discovery with a
// filter, Connect and Disconnect with Connected and ServicesResolved, the Disconnected signal with a reason,
// ReadValue, WriteValue, StartNotify and StopNotify, Value changes for notifications and after reads, and
// BlueZ's error names for ATT errors.
//
// Each device is a CBSimulatedPeripheral, served through its respondTo... calls, so a simulated device (the
// hardware card's included) behaves over BlueZ exactly as on the simulated air. Every method call is recorded.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/CBSimulatedPeripheral.h"
#include "foundation/Value.h"

namespace zdtest {

struct FakeBlueZOptions {
    bool adapter = true;
    bool powered = true;
};

// What a device advertises besides its name and services.
struct FakeAdvertisement {
    std::int16_t rssi = -60;
    std::map<std::uint16_t, NSData> manufacturerData;
    std::map<std::string, NSData> serviceData;  // by 128-bit UUID text
};

class FakeBlueZ {
public:
    using Options = FakeBlueZOptions;
    using Advertisement = FakeAdvertisement;
    // A method call BlueZ received: the object, "Interface.Method" with the short interface name
    // ("Adapter1.StartDiscovery"), and what it carried in words.
    struct Call {
        std::string path;
        std::string method;
        std::string detail;
    };

    static constexpr const char* kAdapterPath = "/org/bluez/hci0";
    static std::string devicePath(const std::string& address);

    // Takes org.bluez on the bus. Throws std::runtime_error when it cannot.
    explicit FakeBlueZ(const std::string& busAddress, Options options = {});
    FakeBlueZ(const FakeBlueZ&) = delete;
    FakeBlueZ& operator=(const FakeBlueZ&) = delete;
    ~FakeBlueZ();
    // Answers the calls it held back with an error, leaves the bus and ends its thread.
    void stop();

    // A device in range with that address ("AA:BB:CC:DD:EE:FF"). It is announced to discovery when its
    // advertised services pass the discovery filter.
    void addDevice(const std::shared_ptr<CBSimulatedPeripheral>& device, const std::string& address,
                   Advertisement advertisement = {});
    // The device goes out of range: a connection drops with a link time-out and the object goes away.
    void removeDevice(const std::string& address);
    // The device advertises again, with that signal strength.
    void advertise(const std::string& address, std::int16_t rssi);
    // Connect to the device fails as a connection BlueZ gives up on does.
    void refuseConnections(const std::string& address, bool refuse);

    void setPowered(bool powered);
    void removeAdapter();
    // Sends a change of the adapter's Powered to false from a connection of its own (not org.bluez's owner),
    // addressed to every other client of the bus, and answers once they all have it.
    void forgePowerOff();

    std::vector<Call> calls() const;
    std::size_t callCount(const std::string& method = {}) const;
    void clearCalls();
    bool isDiscovering() const;
    // The last discovery filter, as "Transport=le UUIDs=... DuplicateData=true" (keys sorted).
    std::string discoveryFilter() const;
    bool isConnected(const std::string& address) const;
    // A client's calls BlueZ holds back, unanswered (a silent device).
    std::size_t heldCalls() const;

    struct Model;

private:
    // Runs the block on the fake's thread and waits for it.
    void sync(const std::function<void(Model&)>& block) const;

    std::shared_ptr<Model> model_;
};

}  // namespace zdtest
