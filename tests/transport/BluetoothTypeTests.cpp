// The Bluetooth type the client tells the back end: for each state of the radio it is what a new central
// manager reads at once, and reading it neither chooses nor starts the radio (no BlueZ module mapped, no D-Bus
// thread, no call to BlueZ).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../bluetooth/BluetoothRecorder.h"
#include "BlueZTestBed.h"
#include "bluetooth/CBCentralManager.h"
#include "bluetooth/CBRadio.h"
#include "transport/HTTPClient.h"

namespace {

bool mapped(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find(name) != std::string::npos;
}

// What a central made now, as the client once made one per request, reads at once.
std::string typeOfANewCentral() {
    auto central =
        CBCentralManager::create({}, nullptr, {{std::string(CBCentralManagerOptionShowPowerAlertKey), Value(false)}});
    return HTTPClient::bluetoothTypeForState(central->state());
}

}  // namespace

TEST(BluetoothType, OverBlueZEachStateAnswersWhatANewCentralReadsWithoutStartingTheRadio) {
    auto client = HTTPClient::create();
    // Before any central, the radio is not chosen for it: BlueZ's module stays unmapped.
    ::unsetenv("ZENDAROX_BLUETOOTH");
    EXPECT_EQ(client->bluetoothType(), "Basic");
    EXPECT_FALSE(mapped("zendarox-bluez.so"));

    for (const auto& c : zdtest::radioStateCases()) {
        SCOPED_TRACE(c.name);
        zdtest::BlueZTestBed bed(zdtest::makeTempFolder("bluez"), c.bus, c.bluez);
        if (!c.bluezRuns) bed.bluez->stop();

        // No central: the radio's thread does not start and BlueZ is not asked.
        EXPECT_EQ(client->bluetoothType(), "Basic");
        EXPECT_EQ(zdtest::threadsNamed("bluez-dbus"), 0);
        if (c.bluezRuns) {
            EXPECT_TRUE(bed.bluez->calls().empty());
        }

        // A central knows the radio's state; a new one still reads the state of its creation at once.
        auto recorder = std::make_shared<bttest::Recorder>();
        auto central = CBCentralManager::create(recorder, DispatchQueue::concurrent("test.bluetooth"));
        ASSERT_TRUE(recorder->waitFor("state " + std::to_string(static_cast<long>(c.state))));
        EXPECT_EQ(client->bluetoothType(), typeOfANewCentral());
        EXPECT_EQ(client->bluetoothType(), "Basic");

        central.reset();
        EXPECT_TRUE(zdtest::runMainUntil([] { return zdtest::threadsNamed("bluez-dbus") == 0; }));
        bed.stop();
    }
    EXPECT_EQ(CBRadio::shared().name(), "bluez");
}
