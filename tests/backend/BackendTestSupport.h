#pragma once
// What the back-end tests share: a fixture with a running server and one registered device, and builders
// for card dictionaries as the application writes them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestBackend.h"

namespace zdtest {

// A card dictionary with the fourteen members the application writes.
inline nlohmann::json cardDictionary(const std::string& hash, const std::string& name = "Карта",
                                     const std::string& brand = "", double updatedAgo = 0) {
    return nlohmann::json{{"hash", hash},           {"cardName", name},       {"cardComment", ""},
                          {"cardNotes", ""},        {"barcodeType", "EAN13"}, {"barcodeChanged", false},
                          {"backSidePhoto", ""},    {"faceSidePhoto", ""},    {"barcodeNumber", "2000000000015"},
                          {"stripeNumber", ""},     {"printedNumber", ""},    {"brandHash", brand},
                          {"updatedAgo", updatedAgo}, {"card_structure_version", 1.0}};
}

// The bytes of a picture of the seed data.
inline std::string seedPicture(const std::string& name) {
    std::ifstream in(std::string(ZD_BACKEND_SEED_DIR) + "/images/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A JPEG as far as the server looks (its first bytes), of `bytes` bytes, each seed's other than the others'.
inline std::string jpegOfSize(std::size_t bytes, int seed = 0) {
    std::string picture = "\xFF\xD8\xFF\xE0";
    picture.reserve(bytes);
    for (std::size_t k = picture.size(); k < bytes; ++k) picture += static_cast<char>((k * 31 + seed) % 251);
    return picture;
}

// The application sends its JSON fields pretty-printed.
inline std::string cardsText(const std::vector<nlohmann::json>& cards) {
    return nlohmann::json(cards).dump(2);
}

class BackendTest : public ::testing::Test {
protected:
    explicit BackendTest(TestBackend::Options options = {}) : backend(options) {}

    void SetUp() override {
        device = backend.registerDevice(client);
        client.setBearer(device.token);
    }

    // The back end started again with these arguments, and the client connected to it as the same device.
    void restartWith(std::vector<std::string> arguments) {
        backend.restart(std::move(arguments));
        client = backend.client();
        client.setBearer(device.token);
    }

    nlohmann::json stats() {
        auto admin = backend.client();
        return admin.get("/admin/stats").json();
    }

    // "/cards/creation" with the given cards, as the application sends it.
    BackendReply createCards(BackendClient& as, const TestBackend::Device& owner,
                             const std::vector<nlohmann::json>& cards) {
        return as.apiPost("/cards/creation", {{"deviceHash", owner.deviceHash}, {"cards", cardsText(cards)}});
    }

    nlohmann::json actualList(BackendClient& as, const TestBackend::Device& owner) {
        auto reply = as.apiPost("/cards/actualList", {{"deviceHash", owner.deviceHash}});
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json().at("actualList");
    }

    TestBackend backend;
    BackendClient client = backend.client();
    TestBackend::Device device;
};

class TestModeBackendTest : public BackendTest {
protected:
    TestModeBackendTest() : BackendTest(TestBackend::Options{true}) {}
};

}  // namespace zdtest
