// Cards between the device and the back end: an edited card with its photo, a signed-in user's cards merged
// back, a deleted card gone on both sides, the largest list the back end keeps read back whole.
#include "E2ETestSupport.h"
#include "store/ZDBrand.h"
#include "store/ZDSpecialOffer.h"
#include "util/NSURL+Resource.h"

namespace {

using namespace e2e;

// Built with its length: the photo holds a NUL byte, where a C string would end it.
using namespace std::string_literals;
const std::string kPhoto = "\xFF\xD8\xFF\xE0\x00\x10JFIF a photo of a card"s;

std::string writePhoto(const std::string& name) {
    auto& fm = NSFileManager::defaultManager();
    fm.writeAtomically(NSFileManager::joinPath(fm.libraryDirectory(), name), std::string_view(kPhoto));
    return name;
}

class CardFlowsTest : public EndToEndTest {};

TEST_F(CardFlowsTest, AnEditedCardReachesTheServerWithItsPhoto) {
    NSError error;
    ASSERT_TRUE(manager->fetchBundleBrandsAndReturnError(&error));
    auto edited = addCard("7E1C2C0A-card", "Зелёная корзина");
    edited->setFaceImage(writePhoto("7E1C2C0A-face.jpg"));
    edited->setBrand(mainContext->fetchBrands(1, NSPredicate::predicateWithFormat("identifier == %@", {Value("green-basket")}))[0]);
    saveContext(mainContext);

    ASSERT_TRUE(synchronize());
    const std::string address = *edited->faceImage();
    EXPECT_EQ(address.rfind(backend.mediaOrigin() + "/uploads/", 0), 0u);
    EXPECT_EQ(edited->originState(), DataEntityOriginIddle);
    // The uploaded bytes are in the resource cache under the new address, without a download.
    auto cached = cachedResourcePath(*NSURL::URLWithString(address));
    ASSERT_TRUE(cached);
    EXPECT_EQ(NSFileManager::defaultManager().stringContentsAtPath(*cached), kPhoto);

    auto cards = serverCards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]["hash"], "7E1C2C0A-card");
    EXPECT_EQ(cards[0]["cardName"], "Зелёная корзина");
    EXPECT_EQ(cards[0]["faceSidePhoto"], address);
    EXPECT_EQ(cards[0]["brandHash"], "green-basket");
    EXPECT_EQ(stats()["uploads"], 1);

    // The brand's offer now names the card and is shown.
    onWorker([&] { manager->fetchSpecialOffers(); });
    auto offer = std::dynamic_pointer_cast<ZDSpecialOffer>(
        fetchObject(mainContext, ZDSpecialOffer::entityName, ValueDictionary{{"identifier", "green-basket-points"}}));
    ASSERT_TRUE(offer);
    EXPECT_FALSE(offer->removed());

    // A second run uploads nothing again.
    ASSERT_TRUE(synchronize());
    EXPECT_EQ(stats()["uploads"], 1);
}

// A photo whose upload the back end removes after 1,000 s of its clock (which the test moves) while no card names it.
class LateCardListTest : public EndToEndTest {
protected:
    LateCardListTest() : EndToEndTest(zdtest::TestBackend::Options{false, {"--upload-grace-seconds", "1000"}}) {}
};

// A card's photo is uploaded and its card list does not get through; by the next run the upload's grace time has
// passed and the back end has removed it. That run's list is refused for naming it, and the application uploads
// the photo again from the file it kept and sends the list again: the card is stored, its photo reads back whole.
TEST_F(LateCardListTest, APhotoRemovedBeforeItsCardListCameIsUploadedAgainAndReadsBackWhole) {
    auto late = addCard("late-card", "Аптека");
    late->setFaceImage(writePhoto("late-face.jpg"));
    saveContext(mainContext);
    backend.setSwitches(R"({"faults": {"/cards/creation": 503}})");
    EXPECT_FALSE(synchronize());
    const std::string first = late->faceImage().value_or("");
    ASSERT_EQ(first.rfind(backend.mediaOrigin() + "/uploads/", 0), 0u) << first;

    backend.setSwitches(R"({"faults": {}, "clockOffset": 1001})");
    ASSERT_EQ(admin.send("POST", "/admin/sweep", "{}", "application/json").json().value("removed", 0), 1);
    EXPECT_EQ(admin.get(first.substr(first.find("/uploads/"))).status, 404);

    ASSERT_TRUE(synchronize());
    auto cards = serverCards();
    ASSERT_EQ(cards.size(), 1u);
    const std::string stored = cards[0].value("faceSidePhoto", "");
    EXPECT_NE(stored, first);
    EXPECT_EQ(late->faceImage(), stored);
    const auto photo = admin.get(stored.substr(stored.find("/uploads/")));
    EXPECT_EQ(photo.status, 200);
    EXPECT_EQ(photo.body, kPhoto);
}

TEST_F(CardFlowsTest, ASignedInUsersCardsAreMergedBack) {
    const std::string phone = "79991112233";
    // Another phone of the same user already keeps two cards on the server.
    auto other = backend.client();
    auto otherDevice = backend.registerDevice(other);
    other.setBearer(otherDevice.token);
    ASSERT_EQ(other.apiPost("/users/authentication", {{"phoneNumber", phone}, {"smsProvider", "zendarox"}}).status, 200);
    auto signedIn = other.apiPost("/users/smsCodeConfirmation",
                                  {{"phoneNumber", phone}, {"smsCode", backend.smsCode(phone)}, {"smsProvider", "zendarox"}});
    ASSERT_EQ(signedIn.status, 200) << signedIn.body;
    other.setBearer(signedIn.json()["token"].get<std::string>());
    nlohmann::json remote = nlohmann::json::array();
    for (auto [hash, name, stripe] : {std::tuple{"remote-1", "Кино", ""}, std::tuple{"remote-2", "АЗС", ";4242?"}})
        remote.push_back({{"hash", hash}, {"cardName", name}, {"stripeNumber", stripe}, {"barcodeNumber", ""},
                          {"updatedAgo", 0}, {"card_structure_version", 1}});
    ASSERT_EQ(other.apiPost("/cards/creation", {{"cards", remote.dump()}}).status, 200);

    // This device keeps one card of its own, then the user signs in here too.
    addCard("local-1", "Аптека");
    onWorker([&] {
        manager->requestAnonymousToken();
        auto asked = manager->authenticatePhone(phone);
        EXPECT_EQ(asked->smsCodeLength, 4);
        manager->confirmPhone(phone, "RU", backend.smsCode(phone));
    });
    EXPECT_EQ(defaults()->authStatus(), AuthorizationStatus::Authorized);

    ASSERT_TRUE(synchronize());
    for (auto identifier : {"remote-1", "remote-2", "local-1"}) EXPECT_TRUE(card(identifier)) << identifier;
    EXPECT_EQ(card("remote-1")->name(), "Кино");
    EXPECT_TRUE(defaults()->magnetEnabled());
    EXPECT_TRUE(defaults()->barcodeCardInserted());
    EXPECT_EQ(serverCards().size(), 3u);
}

// A signed-in user's cards, each with a name, comment and notes as long as a card takes (4,096 letters), sent
// from another client in lists until the back end takes no more (it answers 413 once they would pass what the
// application reads back): the application's synchronisation reads all of them back, each whole.
TEST_F(CardFlowsTest, TheLargestCardListTheServerKeepsIsReadBackWhole) {
    const std::string phone = "79993334455";
    onWorker([&] {
        manager->requestAnonymousToken();
        manager->authenticatePhone(phone);
        manager->confirmPhone(phone, "RU", backend.smsCode(phone));
    });
    ASSERT_EQ(defaults()->authStatus(), AuthorizationStatus::Authorized);
    auto owner = backend.client();
    owner.setBearer(*defaults()->serviceToken());

    const std::string text(4096, 'n');
    std::size_t stored = 0;
    long refusal = 0;
    for (std::size_t batch : {200, 20, 5, 1}) {
        while (stored + batch <= 5000) {
            nlohmann::json cards = nlohmann::json::array();
            for (std::size_t i = stored; i < stored + batch; ++i)
                cards.push_back({{"hash", "long-" + std::to_string(i)}, {"cardName", text}, {"cardComment", text},
                                 {"cardNotes", text}, {"barcodeNumber", "2000000000015"}, {"updatedAgo", 0},
                                 {"card_structure_version", 1}});
            const auto reply = owner.apiPost("/cards/creation", {{"cards", cards.dump()}});
            if (reply.status != 200) {
                refusal = reply.status;
                break;
            }
            stored += batch;
        }
    }
    EXPECT_EQ(refusal, 413);
    ASSERT_GT(stored, 1000u);

    // Some 16 MB of cards to merge into the store: the limit is only so that a run that never ends does not hold
    // the test for ever.
    bool synchronized = false;
    onWorker([&] { synchronized = manager->synchronizeCards(); }, 600);
    ASSERT_TRUE(synchronized);
    EXPECT_EQ(mainContext->fetchCards().size(), stored);
    for (std::size_t i : {std::size_t(0), stored - 1}) {
        auto kept = card("long-" + std::to_string(i));
        ASSERT_TRUE(kept) << i;
        EXPECT_EQ(kept->name(), text) << i;
        EXPECT_EQ(kept->notes(), text) << i;
    }
}

TEST_F(CardFlowsTest, ADeletedCardIsGoneOnBothSides) {
    addCard("keep", "Остаётся");
    auto doomed = addCard("doomed", "Удаляется");
    ASSERT_TRUE(synchronize());
    ASSERT_EQ(serverCards().size(), 2u);

    doomed->setOriginState(DataEntityOriginDeleted);
    saveContext(mainContext);
    ASSERT_TRUE(synchronize());
    EXPECT_FALSE(card("doomed"));
    auto cards = serverCards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]["hash"], "keep");
}

}  // namespace
