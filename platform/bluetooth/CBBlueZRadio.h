#pragma once
// CBBlueZRadio: the radio through BlueZ on the system D-Bus (for tests, the bus at ZENDAROX_BLUETOOTH_BUS).
// It follows org.bluez's object tree (through its ObjectManager and signals, only from the name's owner):
// the first adapter gives the centrals' state (present and Powered: on or off; no adapter or no BlueZ:
// unsupported; a bus policy refusing us: unauthorised), its devices become the peripherals, and discovery
// runs, filtered by transport and services, while some central scans. Every D-Bus call has a time limit.
//
// All D-Bus work happens on one thread (DBusEventLoop), which runs while some central exists. It is built into
// the BlueZ module (CBBlueZModule.h) and reaches centrals and peripherals only through the host.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/CBBlueZModule.h"
#include "bluetooth/CBRadio.h"
#include "bluetooth/DBusEventLoop.h"

namespace sdbus {
class Error;
class Message;
class MethodCall;
class MethodReply;
class Variant;
}  // namespace sdbus

class CBBlueZDevice;

class CBBlueZRadio : public CBRadio {
public:
    // Time limits of the D-Bus calls, in seconds.
    static constexpr double kCallTimeout = 5;      // the object tree, the adapter, notification switches
    static constexpr double kGattTimeout = 8;      // reads and writes
    static constexpr double kConnectTimeout = 20;  // Connect, and the services being resolved after it

    // Whether org.bluez owns its name on that bus; asks with a time limit of a second.
    static bool isAvailable(const std::string& address);

    explicit CBBlueZRadio(CBBlueZHost& host);
    ~CBBlueZRadio() override;

    // CBRadio
    std::string name() const override { return "bluez"; }
    void attach(const std::shared_ptr<CBCentralManager>& central) override;
    void detach(const CBCentralManager* central) override;
    void startScan(const std::shared_ptr<CBCentralManager>& central,
                   const std::optional<std::vector<CBUUID>>& serviceUUIDs, bool allowDuplicates) override;
    void stopScan(const CBCentralManager* central) override;
    std::shared_ptr<CBRemoteDevice> deviceWithIdentifier(const NSUUID& identifier) override;

    // For the devices. post: from any thread; the others on the loop thread.
    void post(std::function<void()> block);
    std::uint64_t after(double seconds, std::function<void()> block);
    void cancel(std::uint64_t timer);
    // An asynchronous call to org.bluez with a time limit; the handler gets the reply, or null and the error.
    using ReplyHandler = std::function<void(sdbus::MethodReply* reply, const sdbus::Error* error)>;
    void call(const std::string& path, const char* interface, const char* method,
              const std::function<void(sdbus::MethodCall&)>& arguments, double timeout, ReplyHandler handler);
    CBManagerState state() const { return state_.load(); }
    CBBlueZHost& host() const { return host_; }

    struct Bus;

private:
    struct Scan {
        std::weak_ptr<CBCentralManager> central;
        std::optional<std::vector<CBUUID>> serviceUUIDs;
        bool allowDuplicates = false;
    };
    struct Filter {
        std::vector<std::string> uuids;
        bool duplicates = false;
        bool operator==(const Filter&) const = default;
    };

    std::vector<std::shared_ptr<CBCentralManager>> centrals() const;
    std::vector<std::shared_ptr<CBBlueZDevice>> devices() const;
    // On the loop thread.
    void setUp();
    void tearDown();
    void queryOwner();
    void loadTree();
    void signalReceived(sdbus::Message& message);
    void ownerChanged(sdbus::Message& message);
    using Interfaces = std::map<std::string, std::map<std::string, sdbus::Variant>>;
    void interfacesAdded(const std::string& path, const Interfaces& interfaces);
    void interfacesRemoved(const std::string& path, const std::vector<std::string>& interfaces);
    void propertiesChanged(const std::string& path, sdbus::Message& message);
    void forgetTree();
    void updateState();
    void publishState(CBManagerState state);
    void updateDiscovery();
    void reportAdvertisement(const std::shared_ptr<CBBlueZDevice>& device);
    void reportAdvertisements(CBCentralManager& central);
    std::shared_ptr<CBBlueZDevice> deviceForObject(const std::string& path) const;

    CBBlueZHost& host_;
    DBusEventLoop loop_;
    std::atomic<CBManagerState> state_;

    // Held while the loop starts or stops for the first or the last central.
    std::mutex lifecycleMutex_;
    mutable std::mutex centralsMutex_;
    std::vector<std::weak_ptr<CBCentralManager>> centrals_;
    std::vector<const CBCentralManager*> attached_;

    mutable std::mutex devicesMutex_;
    std::map<std::string, std::shared_ptr<CBBlueZDevice>> devices_;  // by object path, kept for good

    // Loop thread only.
    std::unique_ptr<Bus> bus_;
    std::string owner_;  // org.bluez's unique name: signals from anyone else are ignored
    bool treeLoaded_ = false;
    bool accessDenied_ = false;
    bool unreachable_ = false;
    std::string adapterPath_;
    bool adapterPowered_ = false;
    std::map<const CBCentralManager*, Scan> scans_;
    bool discovering_ = false;
    std::optional<Filter> appliedFilter_;
};
