// What an owner keeps (its cards and photos) is counted against a quota of the owner: a device without a user
// past its quota is answered 429 with Retry-After and stores nothing more, while another device goes on
// storing; a photo that no card refers to goes once its grace time has passed, and gives its bytes back; an
// owner's cards never pass what the application reads back in one card list.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BackendTestSupport.h"
#include "SmallDisk.h"

namespace zdtest {
// Its own namespace: the helpers' names are common in the unity batches of the other tests.
namespace owner_storage {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;
const std::string kBoundary = "Boundary-5C1D3F2A";

BackendReply upload(BackendClient& as, const std::string& picture) {
    return as.send("POST", "/apiZendarox/cards/imageCreation",
                   BackendClient::multipartBody(kBoundary, "cardImage", "photo.jpg", "image/jpeg", picture),
                   "multipart/form-data; boundary=" + kBoundary);
}

// The name of an uploaded photo in the data folder, from its address.
std::string uploadName(const BackendReply& reply) {
    const std::string address = reply.json().value("imagePath", "");
    return address.substr(address.rfind('/') + 1);
}

// The size of a file, -1 when there is none.
long long fileSize(const std::string& path) {
    struct stat about {};
    return ::stat(path.c_str(), &about) == 0 ? static_cast<long long>(about.st_size) : -1;
}

// A card list of `count` new cards, each with three texts of `letters` letters.
std::vector<nlohmann::json> longCards(const std::string& prefix, int count, std::size_t letters) {
    std::vector<nlohmann::json> cards;
    for (int i = 0; i < count; ++i) {
        nlohmann::json card = cardDictionary(prefix + "-" + std::to_string(i));
        for (const char* text : {"cardName", "cardComment", "cardNotes"}) card[text] = std::string(letters, 'n');
        cards.push_back(std::move(card));
    }
    return cards;
}

// A data folder on a 96 MiB disk; a device without a user may keep 32 MiB of cards and photos.
class OwnerQuotaTest : public BackendTest {
protected:
    OwnerQuotaTest() : OwnerQuotaTest(std::make_unique<SmallDisk>(96 * kMiB)) {}

    static constexpr std::size_t kQuota = 32 * kMiB;
    std::unique_ptr<SmallDisk> disk;

private:
    explicit OwnerQuotaTest(std::unique_ptr<SmallDisk> small)
        : BackendTest(TestBackend::Options{false, {"--device-storage-mib", "32"}, small->path()}),
          disk(std::move(small)) {}
};

// Twelve writes of one device, the largest photos and card lists of a thousand cards with long texts in turn, more
// than its quota holds: those past it are answered 429 with Retry-After, and what is stored (the photo files
// and the card list the device reads back) stays within it, full but for less than one more. Another device of
// the same address then stores a photo and a card.
TEST_F(OwnerQuotaTest, ADeviceWithoutAUserStoresWithinItsQuotaAndAnotherDeviceStoresOn) {
    if (!disk->made()) GTEST_SKIP() << disk->why();
    const std::string picture = jpegOfSize(10 * kMiB);
    std::vector<std::string> photos;
    int refused = 0;
    for (int i = 0; i < 12; ++i) {
        const BackendReply reply =
            i % 2 == 0 ? upload(client, jpegOfSize(10 * kMiB, i))
                       : createCards(client, device, longCards("list" + std::to_string(i), 1000, 1000));
        if (reply.status == 200) {
            if (i % 2 == 0) photos.push_back(uploadName(reply));
            continue;
        }
        ++refused;
        EXPECT_EQ(reply.status, 429) << i << ": " << reply.body;
        EXPECT_GE(std::atoi(reply.header("retry-after").c_str()), 1) << i;
    }
    EXPECT_GT(refused, 0);

    std::size_t stored = 0;
    for (const auto& name : photos) {
        const long long size = fileSize(backend.dataDir() + "/uploads/" + name);
        EXPECT_GT(size, 0) << name;
        stored += static_cast<std::size_t>(std::max(0LL, size));
    }
    client.setAcceptEncoding("");
    const BackendReply list = client.apiPost("/cards/actualList", {{"deviceHash", device.deviceHash}});
    ASSERT_EQ(list.status, 200) << list.body.substr(0, 300);
    stored += list.body.size();
    EXPECT_LE(stored, kQuota);
    EXPECT_GT(stored + picture.size(), kQuota);

    auto other = backend.client();
    const TestBackend::Device second = backend.registerDevice(other);
    other.setBearer(second.token);
    const BackendReply otherPhoto = upload(other, picture);
    EXPECT_EQ(otherPhoto.status, 200) << otherPhoto.body;
    const BackendReply otherCard = createCards(other, second, {cardDictionary("second-device-card")});
    EXPECT_EQ(otherCard.status, 200) << otherCard.body;
    EXPECT_EQ(upload(client, picture).status, 429);
}

// A device without a user may keep 1 MiB. Run one: two photos of 400 KiB, a card that shows the second, and a
// third photo, which finds no room. Run two, the photos' grace time a second long: the photo no card showed goes
// with its bytes, the card's stays, and the third photo is taken.
class UploadGraceTest : public BackendTest {
protected:
    UploadGraceTest() : BackendTest(TestBackend::Options{false, {"--device-storage-mib", "1"}}) {}
};

TEST_F(UploadGraceTest, APhotoNoCardRefersToGoesAfterItsGraceTimeAndGivesItsBytesBack) {
    const BackendReply unshown = upload(client, jpegOfSize(400 * kKiB, 1));
    ASSERT_EQ(unshown.status, 200) << unshown.body;
    const BackendReply shown = upload(client, jpegOfSize(400 * kKiB, 2));
    ASSERT_EQ(shown.status, 200) << shown.body;
    nlohmann::json card = cardDictionary("with-a-photo");
    card["faceSidePhoto"] = shown.json().value("imagePath", "");
    ASSERT_EQ(createCards(client, device, {card}).status, 200);
    const BackendReply third = upload(client, jpegOfSize(400 * kKiB, 3));
    ASSERT_EQ(third.status, 429) << third.body;

    const std::string uploads = backend.dataDir() + "/uploads/";
    ASSERT_GT(fileSize(uploads + uploadName(unshown)), 0);
    restartWith({"--device-storage-mib", "1", "--upload-grace-seconds", "1"});
    // Only so that a server that never removes it does not hold the test for ever.
    for (int i = 0; i < 1200 && fileSize(uploads + uploadName(unshown)) >= 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(fileSize(uploads + uploadName(unshown)), -1);
    EXPECT_EQ(fileSize(uploads + uploadName(shown)), 400 * kKiB);
    const nlohmann::json cards = actualList(client, device);
    ASSERT_EQ(cards.size(), 1u);
    const std::string address = cards[0].value("faceSidePhoto", "");
    EXPECT_EQ(client.get(address.substr(address.find("/uploads/"))).status, 200) << address;
    const BackendReply again = upload(client, jpegOfSize(400 * kKiB, 3));
    EXPECT_EQ(again.status, 200) << again.body;
}

// A device may keep 1 MiB here, a user's account 2 MiB.
class AccountQuotaTest : public BackendTest {
protected:
    AccountQuotaTest()
        : BackendTest(TestBackend::Options{false, {"--device-storage-mib", "1", "--user-storage-mib", "2"}}) {}
};

// A device keeps a photo of 700 KiB on a card, then signs in: what it kept is the user's from then on, and the
// user keeps more than a device may, up to the account's quota.
TEST_F(AccountQuotaTest, ASignedInUserKeepsWhatItsDeviceKeptWithinTheLargerQuotaOfTheAccount) {
    const BackendReply kept = upload(client, jpegOfSize(700 * kKiB, 1));
    ASSERT_EQ(kept.status, 200) << kept.body;
    nlohmann::json card = cardDictionary("kept-card");
    card["faceSidePhoto"] = kept.json().value("imagePath", "");
    ASSERT_EQ(createCards(client, device, {card}).status, 200);

    const std::string phone = "79995556677";
    ASSERT_EQ(client.apiPost("/users/authentication", {{"phoneNumber", phone}, {"smsProvider", "zendarox-sms"}}).status,
              200);
    const BackendReply signedIn = client.apiPost(
        "/users/smsCodeConfirmation",
        {{"phoneNumber", phone}, {"smsCode", backend.smsCode(phone)}, {"smsProvider", "zendarox-sms"}});
    ASSERT_EQ(signedIn.status, 200) << signedIn.body;
    client.setBearer(signedIn.json().value("token", ""));

    // 1.4 MiB: more than a device's quota.
    const BackendReply second = upload(client, jpegOfSize(700 * kKiB, 2));
    EXPECT_EQ(second.status, 200) << second.body;
    // 2.1 MiB with the device's photo: more than the account's.
    const BackendReply third = upload(client, jpegOfSize(700 * kKiB, 3));
    EXPECT_EQ(third.status, 429) << third.body;
    EXPECT_GE(std::atoi(third.header("retry-after").c_str()), 1);
}

// What the application reads back in one card list bounds an owner's cards, sent in one list or in many: the
// cards of the largest wallet, and the bytes of the reply (in the application's own test of the largest list).
TEST_F(BackendTest, AnOwnersCardsStopAtTheLargestWalletWhateverTheLists) {
    std::vector<nlohmann::json> cards;
    for (int i = 0; i < 5000; ++i) cards.push_back(cardDictionary("wallet-" + std::to_string(i)));
    ASSERT_EQ(createCards(client, device, cards).status, 200);
    const BackendReply more = createCards(client, device, {cardDictionary("one-more")});
    EXPECT_EQ(more.status, 413) << more.body;
    // A change to a card it keeps is taken.
    const BackendReply changed = createCards(client, device, {cardDictionary("wallet-7", "Другое имя")});
    EXPECT_EQ(changed.status, 200) << changed.body;
    const nlohmann::json list = actualList(client, device);
    ASSERT_EQ(list.size(), 5000u);
    std::string name;
    for (const auto& card : list)
        if (card.value("hash", "") == "wallet-7") name = card.value("cardName", "");
    EXPECT_EQ(name, "Другое имя");
}

}  // namespace
}  // namespace owner_storage
}  // namespace zdtest
