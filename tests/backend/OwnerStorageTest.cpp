// What an owner keeps (its cards and photos) is counted against a quota of the owner: a device without a user
// past its quota is answered 429 with Retry-After and stores nothing more, while another device goes on
// storing; a photo that no card refers to goes once its grace time has passed, and gives its bytes back; an
// owner's cards never pass what the application reads back in one card list.
#include <sqlite3.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BackendTestSupport.h"
#include "NoQuarantine.h"
#include "RawClientTest.h"
#include "SmallDisk.h"
#include "util/DownloadLimits.h"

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

// A data folder on a 24 MiB disk; a device without a user may keep 4 MiB of cards and photos.
class OwnerQuotaTest : public BackendTest {
protected:
    OwnerQuotaTest() : OwnerQuotaTest(std::make_unique<SmallDisk>(24 * kMiB)) {}

    static constexpr std::size_t kQuota = 4 * kMiB;
    std::unique_ptr<SmallDisk> disk;

private:
    explicit OwnerQuotaTest(std::unique_ptr<SmallDisk> small)
        : BackendTest(TestBackend::Options{false, {"--device-storage-mib", "4"}, small->path()}),
          disk(std::move(small)) {}
};

// Twelve writes of one device, photos of a quarter of its quota and card lists of a hundred cards with long texts
// in turn, more than its quota holds: those past it are answered 429 with Retry-After, and what is stored (the
// photo files and the card list the device reads back) stays within it, full but for less than one more photo.
// Another device of the same address then stores a photo and a card.
TEST_F(OwnerQuotaTest, ADeviceWithoutAUserStoresWithinItsQuotaAndAnotherDeviceStoresOn) {
    if (!disk->made()) GTEST_SKIP() << disk->why();
    const std::string picture = jpegOfSize(kQuota / 4);
    std::vector<std::string> photos;
    int refused = 0;
    for (int i = 0; i < 12; ++i) {
        const BackendReply reply =
            i % 2 == 0 ? upload(client, jpegOfSize(kQuota / 4, i))
                       : createCards(client, device, longCards("list" + std::to_string(i), 100, 1000));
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

// The server's clock, moved ahead by the test switch, and the photos that no card has referred to for their
// grace time by it removed at once.
void setClock(const TestBackend& backend, double ahead) {
    backend.setSwitches(nlohmann::json{{"clockOffset", ahead}}.dump());
}
int sweep(const TestBackend& backend) {
    auto admin = backend.client();
    const BackendReply reply = admin.send("POST", "/admin/sweep", "{}", "application/json");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.status == 200 ? reply.json().value("removed", -1) : -1;
}

// The path of a photo's address on the media listener.
std::string uploadPath(const std::string& address) { return address.substr(address.find("/uploads/")); }

// A card with a photo and three long texts (some 12 KB of the card list).
nlohmann::json cardWithPhoto(const std::string& hash, const std::string& photo) {
    nlohmann::json card = cardDictionary(hash);
    for (const char* text : {"cardName", "cardComment", "cardNotes"}) card[text] = std::string(4000, 'n');
    card["faceSidePhoto"] = photo;
    return card;
}

// A device without a user may keep 1 MiB; a photo no card refers to goes after 1,000 s (of the server's clock,
// which the tests move).
class LateCardListTest : public BackendTest {
protected:
    LateCardListTest()
        : BackendTest(TestBackend::Options{false, {"--device-storage-mib", "1", "--upload-grace-seconds", "1000"}}) {}
    static constexpr double kGrace = 1000;
};

// A photo whose card list finds no room is kept while the list is refused, however long past its grace time
// since it was uploaded: the refusal's Retry-After never counts on removing it, and the list, sent again within
// that time, starts the photo's grace time again. Once room is made the list is stored and the photo reads back
// whole.
TEST_F(LateCardListTest, APhotoIsKeptWhileItsCardListIsRefused) {
    const nlohmann::json other = cardWithPhoto("other", "");
    ASSERT_EQ(createCards(client, device, {other}).status, 200);
    // Room for one such card with it, not two.
    const std::string picture = jpegOfSize(kMiB - 18 * kKiB, 1);
    const BackendReply uploaded = upload(client, picture);
    ASSERT_EQ(uploaded.status, 200) << uploaded.body;
    const nlohmann::json card = cardWithPhoto("with-a-photo", uploaded.json().value("imagePath", ""));

    for (const double ahead : {0.6 * kGrace, 1.2 * kGrace, 1.8 * kGrace}) {
        const BackendReply refused = createCards(client, device, {other, card});
        ASSERT_EQ(refused.status, 429) << ahead << ": " << refused.body;
        const int retryAfter = std::atoi(refused.header("retry-after").c_str());
        EXPECT_GE(retryAfter, 1) << ahead;
        EXPECT_LT(retryAfter, 0.7 * kGrace) << ahead;
        setClock(backend, ahead);
        sweep(backend);
        EXPECT_EQ(client.get(uploadPath(uploaded.json().value("imagePath", ""))).status, 200) << ahead;
    }

    ASSERT_EQ(client.apiPost("/cards/deletion", {{"deviceHash", device.deviceHash}, {"card", other.dump()}}).status,
              200);
    const BackendReply stored = createCards(client, device, {card});
    ASSERT_EQ(stored.status, 200) << stored.body;
    const nlohmann::json list = actualList(client, device);
    ASSERT_EQ(list.size(), 1u);
    const BackendReply photo = client.get(uploadPath(list[0].value("faceSidePhoto", "")));
    EXPECT_EQ(photo.status, 200);
    EXPECT_TRUE(photo.body == picture) << photo.body.size() << " bytes";
}

// A card list that comes after its photo's grace time (the network dropped it, and the photo was removed) is
// refused 409, naming the photo, and nothing of it is stored: no card names a photo the server does not have.
// The photo uploaded again, the list is stored and the photo reads back whole.
TEST_F(LateCardListTest, ACardListNamingARemovedPhotoIsRefusedUntilThePhotoIsUploadedAgain) {
    const std::string picture = jpegOfSize(300 * kKiB, 2);
    const BackendReply uploaded = upload(client, picture);
    ASSERT_EQ(uploaded.status, 200) << uploaded.body;
    const std::string address = uploaded.json().value("imagePath", "");
    setClock(backend, kGrace + 1);
    EXPECT_EQ(sweep(backend), 1);

    const BackendReply refused = createCards(client, device, {cardWithPhoto("late", address), cardDictionary("plain")});
    ASSERT_EQ(refused.status, 409) << refused.body;
    EXPECT_EQ(refused.json().value("missingPhotos", nlohmann::json::array()), nlohmann::json::array({address}));
    EXPECT_EQ(actualList(client, device).size(), 0u);

    const BackendReply again = upload(client, picture);
    ASSERT_EQ(again.status, 200) << again.body;
    const BackendReply stored =
        createCards(client, device, {cardWithPhoto("late", again.json().value("imagePath", "")), cardDictionary("plain")});
    ASSERT_EQ(stored.status, 200) << stored.body;
    const nlohmann::json list = actualList(client, device);
    ASSERT_EQ(list.size(), 2u);
    const BackendReply photo = client.get(uploadPath(list[0].value("faceSidePhoto", "")));
    EXPECT_EQ(photo.status, 200);
    EXPECT_TRUE(photo.body == picture) << photo.body.size() << " bytes";
}

// A card list of the largest cards the server takes, every text at its limit (some 41 KB of the card list
// each), as a form's "cards" field, percent-encoded: written as text, its card's encoding made once.
std::string encodedLargestCards(const std::vector<std::string>& hashes) {
    static const std::string rest = [] {
        nlohmann::json card = cardDictionary("");
        card.erase("hash");
        for (const char* text : {"cardName", "cardComment", "cardNotes", "barcodeType", "backSidePhoto",
                                 "faceSidePhoto", "barcodeNumber", "stripeNumber", "printedNumber", "brandHash"})
            card[text] = std::string(4096, 'n');
        return BackendClient::percentEncode("\"," + card.dump().substr(1));
    }();
    std::string encoded = BackendClient::percentEncode("[");
    for (std::size_t i = 0; i < hashes.size(); ++i)
        encoded += BackendClient::percentEncode(std::string(i ? "," : "") + "{\"hash\":\"" + hashes[i]) + rest;
    return encoded + BackendClient::percentEncode("]");
}

// Fills the card list an owner may keep with the largest cards, until what the application reads back in one
// reply is refused (413): in lists of a hundred, then one by one. Answers the hashes stored.
std::set<std::string> fillToTheReplyBound(BackendClient& as, const TestBackend::Device& owner, const std::string& prefix) {
    std::set<std::string> stored;
    for (const std::size_t step : {100, 1}) {
        for (;;) {
            std::vector<std::string> hashes;
            for (std::size_t i = 0; i < step; ++i) hashes.push_back(prefix + std::to_string(stored.size() + i));
            const BackendReply reply = as.send(
                "POST", "/apiZendarox/cards/creation",
                "deviceHash=" + BackendClient::percentEncode(owner.deviceHash) + "&cards=" + encodedLargestCards(hashes),
                "application/x-www-form-urlencoded");
            if (reply.status == 413) break;
            EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 300);
            if (reply.status != 200) return stored;
            stored.insert(hashes.begin(), hashes.end());
        }
    }
    return stored;
}

// The hashes of an owner's card list as `as` reads it (its cards' texts hold letters only); the list's body in
// `body`.
std::set<std::string> listedHashes(BackendClient& as, const TestBackend::Device& owner, std::string* body = nullptr) {
    as.setAcceptEncoding("");
    const BackendReply reply = as.apiPost("/cards/actualList", {{"deviceHash", owner.deviceHash}});
    EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 300);
    std::set<std::string> hashes;
    if (reply.status != 200) return hashes;
    const std::string member = "\"hash\":\"";
    for (std::size_t at = reply.body.find(member); at != std::string::npos; at = reply.body.find(member, at)) {
        at += member.size();
        hashes.insert(reply.body.substr(at, reply.body.find('"', at) - at));
    }
    if (body) *body = reply.body;
    return hashes;
}

// A phone sign-in of the device `as` calls for; the reply's JSON.
nlohmann::json signIn(const TestBackend& backend, BackendClient& as, const TestBackend::Device& device,
                      const std::string& phone) {
    const FormFields code{{"phoneNumber", phone}, {"smsProvider", "zendarox-sms"}, {"deviceHash", device.deviceHash}};
    EXPECT_EQ(as.apiPost("/users/authentication", code).status, 200);
    FormFields confirmation = code;
    confirmation.emplace_back("smsCode", backend.smsCode(phone));
    const BackendReply reply = as.apiPost("/users/smsCodeConfirmation", confirmation);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.status == 200 ? reply.json() : nlohmann::json::object();
}

// The server's peak resident memory starts again from what it holds now (Linux's clear_refs).
void restartPeak(pid_t server) { std::ofstream("/proc/" + std::to_string(server) + "/clear_refs") << "5"; }
long residentKiB(pid_t server) {
    std::ifstream status("/proc/" + std::to_string(server) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

class MergeBoundTest : public NoQuarantine, public BackendTest {
protected:
    MergeBoundTest() { restore(); }
};

// Two devices, each with as many of the largest cards as the application reads back in one list, sign in to one
// phone number: the account takes what its bounds hold, the sign-in says what stayed with the second device,
// and nothing is lost. The user's list reads back whole within the application's reply limit, and reading it
// takes the server at most a few times the list's size of memory at its peak.
TEST_F(MergeBoundTest, TwoFullDevicesSignInToOneUserWithinItsBoundsAndNothingIsLost) {
    const std::set<std::string> first = fillToTheReplyBound(client, device, "first-");
    auto second = backend.client();
    const TestBackend::Device other = backend.registerDevice(second);
    second.setBearer(other.token);
    const std::set<std::string> secondCards = fillToTheReplyBound(second, other, "second-");
    ASSERT_GT(first.size(), 300u);
    ASSERT_EQ(secondCards.size(), first.size());

    const std::string phone = "79991112233";
    const nlohmann::json firstIn = signIn(backend, client, device, phone);
    EXPECT_FALSE(firstIn.contains("cardsLeftWithTheDevice")) << firstIn.dump();
    const nlohmann::json secondIn = signIn(backend, second, other, phone);
    auto signedIn = backend.client();
    signedIn.setBearer(secondIn.value("token", ""));
    ASSERT_FALSE(secondIn.value("token", "").empty());

    const pid_t server = backend.process().pid();
    const long before = residentKiB(server);
    restartPeak(server);
    std::string body;
    const std::set<std::string> users = listedHashes(signedIn, other, &body);
    const long peak = backend.process().peakMemoryKiB() - before;
    EXPECT_LE(body.size(), download_limits::kAPIReplyBytes);
    EXPECT_LE(peak, 4 * static_cast<long>(download_limits::kAPIReplyBytes / 1024)) << body.size() << " bytes listed";

    // The second device's own token still reads what stayed with it: every card is the user's or its.
    const std::set<std::string> leftWithTheDevice = listedHashes(second, other);
    EXPECT_EQ(secondIn.value("cardsLeftWithTheDevice", 0u), leftWithTheDevice.size()) << secondIn.dump();
    std::set<std::string> all = users;
    all.insert(leftWithTheDevice.begin(), leftWithTheDevice.end());
    EXPECT_EQ(all.size(), users.size() + leftWithTheDevice.size());
    std::set<std::string> sent = first;
    sent.insert(secondCards.begin(), secondCards.end());
    EXPECT_EQ(all, sent);
    for (const auto& hash : first) EXPECT_EQ(users.count(hash), 1u) << hash;
}

// A store written before every route kept an owner's bounds may hold more cards than one card list carries: the
// list is answered 413, its cards neither read nor sent, and a card the owner already keeps still changes.
TEST_F(BackendTest, ACardListPastTheBoundsInAStoreWrittenEarlierIsNotReadWhole) {
    ASSERT_EQ(createCards(client, device, {cardDictionary("kept")}).status, 200);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((backend.dataDir() + "/backend.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 60000);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db,
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
                           "INSERT INTO cards(owner, hash, name, comment, notes, barcode_type, barcode_changed, "
                           "back_photo, face_photo, barcode_number, stripe_number, printed_number, brand_hash, "
                           "modified_at, position, size) SELECT owner, 'early-' || i, name, comment, notes, "
                           "barcode_type, barcode_changed, back_photo, face_photo, barcode_number, stripe_number, "
                           "printed_number, brand_hash, modified_at, i, size FROM cards, n WHERE hash = 'kept'",
                           nullptr, nullptr, &error),
              SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);

    const BackendReply list = client.apiPost("/cards/actualList", {{"deviceHash", device.deviceHash}});
    EXPECT_EQ(list.status, 413) << list.body.substr(0, 300);
    EXPECT_EQ(createCards(client, device, {cardDictionary("kept", "Другое имя")}).status, 200);
    EXPECT_EQ(createCards(client, device, {cardDictionary("one-more")}).status, 413);
}

// A device without a user may keep 1 MiB here; a body that stops is answered 408 after 5 s.
class PhotoHeadTest : public RawClientTest {
protected:
    PhotoHeadTest() : RawClientTest(TestBackend::Options{false, {"--device-storage-mib", "1", "--body-seconds", "5"}}) {}
};

// The device keeps a photo of 700 KiB. A photo that cannot fit what is left is refused (429) once its body is read;
// from then on, until room may come back, a photo whose declared body cannot fit is answered 429 from its head,
// before any of it is sent, and its connection ends; one that fits is stored.
TEST_F(PhotoHeadTest, APhotoPastItsOwnersRoomIsRefusedFromItsHead) {
    ASSERT_EQ(upload(client, jpegOfSize(700 * kKiB, 1)).status, 200);
    const struct {
        std::size_t photo;
        bool headOnly;
        int status;
    } steps[] = {{500 * kKiB, false, 429}, {500 * kKiB, true, 429}, {10 * kMiB, true, 429}, {200 * kKiB, false, 200}};
    for (const auto& step : steps) {
        const std::string body =
            BackendClient::multipartBody(kBoundary, "cardImage", "photo.jpg", "image/jpeg", jpegOfSize(step.photo, 2));
        auto connection = connect("127.0.0.2", true);
        const std::string request = head("POST", "/cards/imageCreation",
                                         "Content-Type: multipart/form-data; boundary=" + kBoundary +
                                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n");
        ASSERT_TRUE(connection->send(step.headOnly ? request : request + body));
        const std::string answer = connection->readUntilFound("\r\n\r\n", 60);
        EXPECT_EQ(RawConnection::statusOf(answer), step.status) << step.photo << ": " << answer.substr(0, 300);
        if (step.status != 429) continue;
        EXPECT_NE(answer.find("Retry-After: "), std::string::npos) << answer.substr(0, 300);
        if (step.headOnly) EXPECT_TRUE(connection->closedWithin(60)) << step.photo;
    }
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
