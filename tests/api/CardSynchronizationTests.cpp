// Card synchronisation against a scripted back end: the stages, what each failure stops, photos, the merge.
#include <thread>

#include "ApiTestSupport.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSFileManager.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ZDCard.h"
#include "util/NSURL+Resource.h"

using namespace apitest;

namespace {

// Each test scripts the back end's answers, stores cards in the main context, runs
// synchronizeCards on a worker and then checks the requests received and the state the cards are
// left in. A run goes through its stages in order: deletions, photo uploads, the card list, view
// reports and, with a signed-in phone, the merge with the server's list. A stage that fails
// normally ends the run, and the cards keep their state so that a later run can send them again.
// Card changes are saved before a run starts, and tests with several runs change the scripted
// answers between them.
const std::string kJPEG = "\xFF\xD8\xFF\xE0 a tiny photo";

class CardSynchronizationTest : public ApiTest {
protected:
    // The base set-up goes first because it starts the server and opens the store that the rest
    // needs. With a token stored, a run needs no token request. Deletion and creation succeed by
    // default; a later reply for the same path takes the place of the earlier one. Uploads, view
    // reports and the merge list have no default, so a test that reaches them scripts them itself.
    void SetUp() override {
        ApiTest::SetUp();
        storeToken("t");
        defaults()->setDeviceIdentifier(std::string("dev-1"));
        for (auto path : {"/cards/deletion", "/cards/creation"}) reply(path, json(""));
    }
    // Saves at once, so a run can start right after it. The returned object belongs to the main
    // context, and tests read a run's results through it; setters called on it afterwards need
    // another saveContext before the run.
    std::shared_ptr<ZDCard> addCard(const std::string& identifier, std::int32_t state, std::int32_t order = 0) {
        auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(mainContext, ZDCard::entityName));
        card->setIdentifier(identifier);
        card->setOriginState(state);
        card->setOrder(order);
        saveContext(mainContext);
        return card;
    }
    // Fetches afresh and gives null when no such card is stored, which is how tests see that a
    // card was removed or came from the server.
    std::shared_ptr<ZDCard> card(const std::string& identifier) {
        return mainContext->fetchCard(ValueDictionary{{"identifier", identifier}});
    }
    // The result is read as soon as onWorker returns, so this relies on onWorker waiting until the
    // run has ended.
    bool synchronize() {
        bool result = false;
        onWorker([&] { result = manager->synchronizeCards(); });
        return result;
    }
    // Returns the bare name, not the full path, because a card's photo field names a file within
    // the library directory. The files all hold the same bytes, so an upload can be compared with
    // kJPEG whichever file it came from.
    static std::string writePhoto(const std::string& name) {
        auto& fm = NSFileManager::defaultManager();
        fm.writeAtomically(NSFileManager::joinPath(fm.libraryDirectory(), name), std::string_view(kJPEG));
        return name;
    }
    // The "cards" field of a request, parsed.
    static ValueArray sentCards(const zdtest::ReceivedRequest& r) {
        auto parsed = NSJSONSerialization::JSONObjectWithData(param(r, "cards"));
        return parsed && parsed->isArray() ? *parsed->arrayPtr() : ValueArray{};
    }
};

// An empty store makes no request at all, yet the run counts as done: the date is set and the
// notification is posted with the manager as its object.
TEST_F(CardSynchronizationTest, NothingToSendStillCompletesTheRun) {
    NotificationRecorder synchronized(CardsSynchronizedNotification);
    EXPECT_TRUE(synchronize());
    EXPECT_TRUE(server.received().empty());
    EXPECT_TRUE(defaults()->cardSynchronizationDate().has_value());
    ASSERT_EQ(synchronized.count(), 1u);
    EXPECT_EQ(synchronized.objects()[0].get(), manager.get());
}

TEST_F(CardSynchronizationTest, WithoutATokenNothingIsSentAndTheRunFails) {
    // An empty token makes the run ask for an anonymous one first. The 503 refuses that, so the
    // modified card is never sent and stays modified for another run.
    storeToken("");
    addCard("card", DataEntityOriginModified);
    reply("/users/anonymousAuthentication", json("{}", 503));
    NotificationRecorder synchronized(CardsSynchronizedNotification);
    EXPECT_FALSE(synchronize());
    EXPECT_EQ(server.received().size(), 1u);  // the token request alone
    EXPECT_FALSE(defaults()->cardSynchronizationDate().has_value());
    EXPECT_EQ(synchronized.count(), 0u);
    EXPECT_EQ(card("card")->originState(), DataEntityOriginModified);
}

TEST_F(CardSynchronizationTest, ARefusedDeletionStopsEveryLaterStage) {
    // Two cards are marked as deleted and one request is counted, so the refusal is not followed
    // by another try in the same run. Both stay in the store with their mark, which is what lets
    // the second run below send them.
    addCard("gone-1", DataEntityOriginDeleted);
    addCard("gone-2", DataEntityOriginDeleted);
    addCard("live", DataEntityOriginModified);
    reply("/cards/deletion", json("{}", 500));
    NotificationRecorder synchronized(CardsSynchronizedNotification);
    EXPECT_FALSE(synchronize());
    EXPECT_EQ(count("/cards/deletion"), 1u);
    EXPECT_EQ(count("/cards/creation"), 0u);
    EXPECT_EQ(card("gone-1")->originState(), DataEntityOriginDeleted);
    EXPECT_EQ(card("gone-2")->originState(), DataEntityOriginDeleted);
    EXPECT_EQ(card("live")->originState(), DataEntityOriginModified);
    EXPECT_FALSE(defaults()->cardSynchronizationDate().has_value());
    EXPECT_EQ(synchronized.count(), 0u);

    // The same cards now meet a back end that accepts. The deleted ones leave the store after that
    // acceptance, not before, and the live card reaches the creation stage and becomes idle.
    reply("/cards/deletion", json(""));
    EXPECT_TRUE(synchronize());
    EXPECT_FALSE(card("gone-1"));
    EXPECT_FALSE(card("gone-2"));
    EXPECT_EQ(card("live")->originState(), DataEntityOriginIddle);
    // The first request is the refused one, so the last is taken to look at the accepted deletion.
    auto deletion = received("/cards/deletion").back();
    EXPECT_EQ(param(deletion, "deviceHash"), "dev-1");
    EXPECT_NE(param(deletion, "card").find("\"hash\""), std::string::npos);
}

TEST_F(CardSynchronizationTest, OnlyPhotoFilesOfTheDeviceAreUploadedAndReplacedByTheirAddress) {
    // The orders 2, 1 and 3 differ from the order of insertion, so the list checked at the end
    // shows sorting by order: "second", "first", "third".
    auto first = addCard("first", DataEntityOriginModified, 2);
    first->setFaceImage(writePhoto("face-1.jpg"));
    // No such file exists. The card is sent all the same and keeps the name.
    first->setBackImage(std::string("missing.jpg"));
    auto second = addCard("second", DataEntityOriginModified, 1);
    // A name with a path in it is not uploaded, although it ends in the name of a file that does
    // exist.
    second->setFaceImage(std::string("../Library/face-1.jpg"));
    // Already a web address, so there is nothing to upload.
    second->setBackImage(std::string("https://media.example/known.jpg"));
    auto third = addCard("third", DataEntityOriginModified, 3);
    // The file exists and is named as a JPEG, but its bytes are no picture. The content decides,
    // not the extension.
    NSFileManager::defaultManager().writeAtomically(
        NSFileManager::joinPath(NSFileManager::defaultManager().libraryDirectory(), "damaged.jpg"), std::string_view("not a picture"));
    third->setFaceImage(std::string("damaged.jpg"));
    saveContext(mainContext);
    const std::string address = "https://media.example/uploads/abc.jpg";
    reply("/cards/imageCreation", json(R"({"imagePath": ")" + address + "\"}"));

    EXPECT_TRUE(synchronize());
    auto uploads = received("/cards/imageCreation");
    // Five photo values are set on the three cards and one upload results: the face of "first".
    ASSERT_EQ(uploads.size(), 1u);
    ASSERT_EQ(uploads[0].parts.size(), 1u);
    EXPECT_EQ(uploads[0].parts[0].name, "cardImage");
    EXPECT_EQ(uploads[0].parts[0].fileName, "face-1.jpg");
    EXPECT_EQ(uploads[0].parts[0].content, kJPEG);

    EXPECT_EQ(first->faceImage(), address);
    EXPECT_EQ(first->backImage(), "missing.jpg");  // kept for a later run; no run fails for it
    EXPECT_EQ(second->faceImage(), "../Library/face-1.jpg");
    EXPECT_EQ(third->faceImage(), "damaged.jpg");
    // The uploaded bytes are kept in the resource cache under the new address. The removed-photo
    // test below depends on this copy once the original file is gone.
    auto cached = cachedResourcePath(*NSURL::URLWithString(address));
    ASSERT_TRUE(cached);
    EXPECT_EQ(NSFileManager::defaultManager().stringContentsAtPath(*cached), kJPEG);

    // The creation carries the new address, the cards in their order.
    auto cards = sentCards(received("/cards/creation").at(0));
    // The size is asserted before indexing. Index 1 is "first", whose order is 2, and its photo is
    // already the address, so the uploads come before the list is built.
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0]["hash"], Value("second"));
    EXPECT_EQ(cards[1]["faceSidePhoto"], Value(address));
    EXPECT_EQ(first->originState(), DataEntityOriginIddle);
}

// One answer has an address that is not a web one, the other has no imagePath at all. Either way
// the card keeps its file name and the list is not sent. The second pass adds another card with
// the same identifier, so the check goes through the object just made and not through a fetch,
// which could find either.
TEST_F(CardSynchronizationTest, AnUploadAnsweredWithoutAWebAddressFails) {
    for (auto answer : {R"({"imagePath": "file:///etc/passwd"})", R"({"other": 1})"}) {
        auto c = addCard("card", DataEntityOriginModified);
        c->setFaceImage(writePhoto("face.jpg"));
        saveContext(mainContext);
        reply("/cards/imageCreation", json(answer));
        EXPECT_FALSE(synchronize()) << answer;
        EXPECT_EQ(c->faceImage(), "face.jpg");
        EXPECT_EQ(count("/cards/creation"), 0u);
    }
}

// The back end answers 429 with Retry-After (the owner's room is spent for now) to the photo's upload or to the
// card list: the run fails and loses nothing, and a later run, which the back end takes, sends what it refused
// (the photo again, or the list with the photo's address already known) and stores the card as sent.
struct RefusedForNow {
    // Becomes the last part of the test's name through the generator below, so it must be letters
    // and digits as GoogleTest requires.
    const char* name;
    const char* path;     // the call answered 429
    std::size_t uploads;  // photo uploads of both runs
};

// The fixture already derives from the GoogleTest base class, so the parameter comes in through
// WithParamInterface and not through TestWithParam, which would bring in that base twice.
class RefusedForNowTest : public CardSynchronizationTest, public ::testing::WithParamInterface<RefusedForNow> {};

TEST_P(RefusedForNowTest, WhatTheServerRefusesForNowIsSentByALaterRunAndNothingIsLost) {
    const RefusedForNow& c = GetParam();
    auto edited = addCard("edited", DataEntityOriginModified);
    edited->setFaceImage(writePhoto("face.jpg"));
    saveContext(mainContext);
    const std::string address = "https://media.example/uploads/abc.jpg";
    reply("/cards/imageCreation", json(R"({"imagePath": ")" + address + "\"}"));
    // Must follow the upload's good answer above: when the photo is the refused call, this
    // replaces that answer. When the list is refused, it replaces the default from SetUp and the
    // upload still succeeds.
    reply(c.path, json(R"({"status": 429, "error": "no room"})", 429, {{"Retry-After", "3600"}}));

    EXPECT_FALSE(synchronize());
    EXPECT_EQ(edited->originState(), DataEntityOriginModified);
    EXPECT_FALSE(defaults()->cardSynchronizationDate().has_value());
    // A refused photo stops the run before the list, so the file name stays and no list is
    // counted. With a refused list the upload is already done, and its address stays on the card
    // although the run fails.
    const bool photoRefused = std::string(c.path) == "/cards/imageCreation";
    EXPECT_EQ(edited->faceImage(), photoRefused ? "face.jpg" : address);
    EXPECT_EQ(count("/cards/creation"), photoRefused ? 0u : 1u);

    // Restores the good answer to the refused call alone; the other call's answer still stands.
    reply(c.path, c.path == std::string("/cards/creation") ? json("") : json(R"({"imagePath": ")" + address + "\"}"));
    EXPECT_TRUE(synchronize());
    EXPECT_EQ(edited->originState(), DataEntityOriginIddle);
    EXPECT_EQ(edited->faceImage(), address);
    // Counts both runs. A refused photo is sent twice, 1 + 1 = 2. With a refused list the second
    // run finds a web address on the card and uploads nothing, 1 + 0 = 1.
    EXPECT_EQ(count("/cards/imageCreation"), c.uploads);
    const ValueArray sent = sentCards(received("/cards/creation").back());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["hash"], Value("edited"));
    EXPECT_EQ(sent[0]["faceSidePhoto"], Value(address));
}

INSTANTIATE_TEST_SUITE_P(Calls, RefusedForNowTest,
                         ::testing::Values(RefusedForNow{"ThePhoto", "/cards/imageCreation", 2},
                                           RefusedForNow{"TheCardList", "/cards/creation", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A card list comes after its photo's upload was removed by the back end (the list of an earlier run did not get
// through, and the upload's grace time went by): the back end refuses it 409, naming the photo. The run gives the
// card its photo again, uploads it and sends the list again: from the file it was uploaded from, or else from the
// copy the resource cache keeps; without either, the card goes without the photo rather than naming none that is.
struct RemovedPhoto {
    const char* name;
    // Whether face.jpg is still in the library directory when the second run starts.
    bool fileKept;
    // Whether the copy cached under the first address is still there when the second run starts.
    bool cacheKept;
    std::size_t uploads;  // of both runs
};

class RemovedPhotoTest : public CardSynchronizationTest, public ::testing::WithParamInterface<RemovedPhoto> {};

// The first run uploads the photo and then fails at the list with 503, which leaves the card
// holding an address the back end will later call missing. The copies are removed between the
// runs, so the second run has to work with what is left.
TEST_P(RemovedPhotoTest, ACardListNamingARemovedPhotoUploadsItAgainFromWhatThePhoneKeeps) {
    const RemovedPhoto& c = GetParam();
    auto late = addCard("late", DataEntityOriginModified);
    late->setFaceImage(writePhoto("face.jpg"));
    saveContext(mainContext);
    const std::string removed = "https://media.example/uploads/0123456789abcdef0123456789abcdef.jpg";
    const std::string again = "https://media.example/uploads/fedcba9876543210fedcba9876543210.jpg";
    reply("/cards/imageCreation", json(R"({"imagePath": ")" + removed + "\"}"));
    reply("/cards/creation", json(R"({"status": 503})", 503));
    EXPECT_FALSE(synchronize());
    // Asserted, since the rest of the test means nothing unless the card holds the address that
    // the 409 will name.
    ASSERT_EQ(late->faceImage(), removed);

    auto& fm = NSFileManager::defaultManager();
    if (!c.fileKept) fm.removeItemAtPath(NSFileManager::joinPath(fm.libraryDirectory(), "face.jpg"));
    // The path is used without a check, so this relies on the first run having cached the upload.
    if (!c.cacheKept) fm.removeItemAtPath(*cachedResourcePath(*NSURL::URLWithString(removed)));
    reply("/cards/imageCreation", json(R"({"imagePath": ")" + again + "\"}"));
    // The answer depends on how many lists came in since this route was set: the first gets 409
    // naming the photo, later ones succeed. The shared atomic counter keeps one count however the
    // handler is copied and whichever thread calls it.
    auto lists = std::make_shared<std::atomic<int>>(0);
    server.route("POST", servicePath("/cards/creation"), [lists, removed](const zdtest::ReceivedRequest&) {
        return ++*lists == 1 ? json(R"({"status": 409, "missingPhotos": [")" + removed + "\"]}", 409) : json("");
    });
    EXPECT_TRUE(synchronize());
    // The first run always makes one upload. The second adds another when the file or the cached
    // copy is left, giving 2, and none otherwise, giving 1.
    EXPECT_EQ(count("/cards/imageCreation"), c.uploads);
    if (c.uploads == 2) EXPECT_EQ(received("/cards/imageCreation").back().parts.at(0).content, kJPEG);
    // Without a copy the card's photo is unset, not left at the dead address, and the list then
    // carries an empty text for it.
    const std::optional<std::string> photo = c.uploads == 2 ? std::optional(again) : std::nullopt;
    EXPECT_EQ(late->faceImage(), photo);
    EXPECT_EQ(late->originState(), DataEntityOriginIddle);
    const ValueArray sent = sentCards(received("/cards/creation").back());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["faceSidePhoto"], Value(photo.value_or("")));
}

// The first two cases leave exactly one source each, so neither can pass by way of the other.
INSTANTIATE_TEST_SUITE_P(Copies, RemovedPhotoTest,
                         ::testing::Values(RemovedPhoto{"TheUploadedFile", true, false, 2},
                                           RemovedPhoto{"TheCachedCopy", false, true, 2},
                                           RemovedPhoto{"None", false, false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The back end refuses the card list for good (413: more than it keeps for one owner; 429 with a wait of days: the
// owner's room spent). The person is told once, however many runs meet it, until a list is stored; the run answers
// false, yet reports the views of the cards the back end holds and merges its list, which the refused cards do not
// go along with: a card changed here keeps its change, and one the list lacks is not removed. A wait of a minute is
// no refusal for good: nothing is told, and the run stops there.
struct RefusedForGood {
    const char* name;
    int status;
    // Seconds, as in the HTTP header; an empty text means that the header is not sent.
    const char* retryAfter;
    const char* reason;  // "" when it is told nothing
};

class RefusedForGoodTest : public CardSynchronizationTest, public ::testing::WithParamInterface<RefusedForGood> {};

TEST_P(RefusedForGoodTest, IsToldOnceAndTheViewsAndTheMergeStillRun) {
    const RefusedForGood& c = GetParam();
    // An empty reason marks the case in which nobody is told, and from it follow the expectations
    // for the views and the merge too.
    const bool forGood = *c.reason != '\0';
    // With a phone set the run goes on to ask for the server's list; without one it does not.
    defaults()->setAuthPhone("79990001122");
    auto viewed = addCard("viewed", DataEntityOriginIddle);
    viewed->setUnsentViewsCount(2);
    auto changed = addCard("changed", DataEntityOriginModified);
    changed->setName(std::string("Изменённая здесь"));
    // Missing from the server's list below. A normal merge would remove such a card, so its
    // survival shows that refused cards are left out of the merge.
    auto added = addCard("added", DataEntityOriginModified);
    saveContext(mainContext);
    std::vector<std::pair<std::string, std::string>> headers;
    if (*c.retryAfter) headers.emplace_back("Retry-After", c.retryAfter);
    reply("/cards/creation", json(R"({"status": )" + std::to_string(c.status) + "}", c.status, headers));
    reply("/cards/viewed/visited", json(""));
    // Tries three cases: "viewed" takes the server's name, "changed" comes with an older name that
    // must not replace the local one, and "from-server" is new to the store.
    reply("/cards/actualList", json(R"({"actualList": [
        {"hash": "viewed", "cardName": "Просмотренная"}, {"hash": "changed", "cardName": "Прежняя"},
        {"hash": "from-server", "cardName": "С сервера"}]})"));
    NotificationRecorder refusals(CardsRefusedNotification);

    // Each run sends the list again, so creations count 1 and then 2, while the notifications stay
    // at 1 for a refusal for good.
    for (int run = 0; run < 2; ++run) {
        EXPECT_FALSE(synchronize()) << run;
        EXPECT_EQ(refusals.count(), forGood ? 1u : 0u) << run;
        EXPECT_EQ(count("/cards/creation"), run + 1u);
    }
    EXPECT_FALSE(defaults()->cardSynchronizationDate().has_value());
    if (forGood) {
        ASSERT_FALSE(refusals.userInfos().empty());
        EXPECT_EQ(refusals.userInfos()[0][std::string(CardsRefusalReasonKey)], Value(std::string(c.reason)));
        // One report for two runs: the first clears the unsent count of 2, so the second has
        // nothing to report.
        EXPECT_EQ(count("/cards/viewed/visited"), 1u);
        EXPECT_EQ(viewed->unsentViewsCount(), 0);
        ASSERT_EQ(count("/cards/actualList"), 2u);
        // After a refusal for good the server's list is asked for without the local cards, unlike
        // the normal merge, which sends them along.
        EXPECT_EQ(param(received("/cards/actualList").back(), "cards"), "<none>");
        ASSERT_TRUE(card("from-server"));
        EXPECT_EQ(card("viewed")->name(), "Просмотренная");
        EXPECT_EQ(changed->name(), "Изменённая здесь");
        ASSERT_TRUE(card("added"));
        EXPECT_EQ(card("added")->originState(), DataEntityOriginModified);
    } else {
        EXPECT_EQ(count("/cards/viewed/visited"), 0u);
        EXPECT_EQ(count("/cards/actualList"), 0u);
    }

    // A list stored again: told again at the next refusal for good.
    reply("/cards/creation", json(""));
    EXPECT_TRUE(synchronize());
    // No card is edited before this run. The list is sent for idle cards as well, so the refusal
    // is met again, and the list stored just before allows a second notification.
    reply("/cards/creation", json(R"({"status": )" + std::to_string(c.status) + "}", c.status, headers));
    EXPECT_FALSE(synchronize());
    EXPECT_EQ(refusals.count(), forGood ? 2u : 0u);
}

// The waits of 60 and 604860 seconds (a week and a minute) fall on either side of where a wait
// begins to count as a refusal for good; the tests do not fix that limit.
INSTANTIATE_TEST_SUITE_P(Refusals, RefusedForGoodTest,
                         ::testing::Values(RefusedForGood{"TooManyCards", 413, "", "tooManyCards"},
                                           RefusedForGood{"NoRoomForAWeek", 429, "604860", "noRoom"},
                                           RefusedForGood{"NoRoomForAMinute", 429, "60", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A card's views go to a path that holds its identifier, and the count returns to zero once the
// report is accepted. "unviewed" has none to send and gets no request.
TEST_F(CardSynchronizationTest, UnsentViewsAreReportedAfterTheCreation) {
    auto viewed = addCard("viewed", DataEntityOriginIddle);
    viewed->setUnsentViewsCount(3);
    addCard("unviewed", DataEntityOriginIddle);
    saveContext(mainContext);
    reply("/cards/viewed/visited", json(""));
    EXPECT_TRUE(synchronize());
    auto reports = received("/cards/viewed/visited");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(param(reports[0], "viewsCount"), "3");
    EXPECT_EQ(viewed->unsentViewsCount(), 0);
    EXPECT_EQ(count("/cards/unviewed/visited"), 0u);

    viewed->setUnsentViewsCount(1);
    saveContext(mainContext);
    // A refused report fails the run and keeps the count at 1, so the view is not lost.
    reply("/cards/viewed/visited", json("{}", 404));
    EXPECT_FALSE(synchronize());
    EXPECT_EQ(viewed->unsentViewsCount(), 1);
}

TEST_F(CardSynchronizationTest, ASignedInUsersCardsAreMergedFromTheServersList) {
    defaults()->setAuthPhone("79990001122");
    addCard("kept", DataEntityOriginIddle);
    // Modified, so it goes out with the creation first; it is still removed later, when the
    // server's list does not name it.
    addCard("stale", DataEntityOriginModified);
    // Without the list nothing is merged and nothing deleted.
    reply("/cards/actualList", json(R"({"cards": []})"));
    EXPECT_TRUE(synchronize());
    EXPECT_TRUE(card("stale"));
    auto merge = received("/cards/actualList").at(0);
    // The request for the list carries both stored cards.
    EXPECT_EQ(sentCards(merge).size(), 2u);
    EXPECT_EQ(param(merge, "deviceHash"), "dev-1");

    // "from-server" comes first and so gets order 1, "kept" gets its new name, and "stale" is not
    // named and goes. The stripe and barcode numbers are what turn on the two flags checked below.
    reply("/cards/actualList", json(R"({"actualList": [
        {"hash": "from-server", "cardName": "Новая", "stripeNumber": ";1234?", "barcodeNumber": "460"},
        {"hash": "kept", "cardName": "Обновлённая", "barcodeNumber": "461"}]})"));
    EXPECT_TRUE(synchronize());
    EXPECT_FALSE(card("stale"));
    ASSERT_TRUE(card("from-server"));
    EXPECT_EQ(card("from-server")->order(), 1);
    EXPECT_EQ(card("kept")->name(), "Обновлённая");
    EXPECT_TRUE(defaults()->magnetEnabled());
    EXPECT_TRUE(defaults()->barcodeCardInserted());
    EXPECT_TRUE(Log::capturedContains("received deleted cards '[\"stale\"]'"));
    EXPECT_TRUE(Log::capturedContains(R"(received actual cards '["from-server", "kept"]')"));

    // The same list again: the barcode flag is already set, so its message is still logged once
    // over all the runs.
    EXPECT_TRUE(synchronize());
    EXPECT_EQ(capturedCount("At least one card with barcode was inserted"), 1u);
}

// An empty identifier is a real one here: the card must match a server entry without a hash. If
// the two did not match, each merge would delete the stored card and insert another.
TEST_F(CardSynchronizationTest, TheCardWithTheEmptyIdentifierIsMergedNotMadeAnew) {
    defaults()->setAuthPhone("79990001122");
    auto card = addCard("", DataEntityOriginModified);
    card->setName(std::string("Без номера"));
    card->setViewsCount(3);
    saveContext(mainContext);
    auto cards = [&] { return mainContext->fetchCards(); };

    // The back end lists the card without a hash; each run merges it into the same stored card.
    for (int views : {4, 6}) {
        // The views go from 3 to 4 and then to 6, so each pass shows that the server's value was
        // written to the card and not merely left there.
        reply("/cards/actualList", json(R"({"actualList": [{"cardName": "Без номера", "views": )" +
                                        std::to_string(views) + "}]}"));
        ASSERT_TRUE(synchronize()) << views;
        EXPECT_FALSE(card->isDeleted()) << views;
        EXPECT_EQ(card->managedObjectContext().get(), mainContext.get()) << views;
        ASSERT_EQ(cards().size(), 1u) << views;
        // The same object is expected, not an equal one, which rules out a delete followed by an
        // insert.
        EXPECT_EQ(cards()[0].get(), card.get()) << views;
        EXPECT_EQ(card->viewsCount(), views);
        EXPECT_EQ(card->originState(), DataEntityOriginIddle);
        EXPECT_TRUE(Log::capturedContains("received deleted cards '[]'")) << views;
    }
    EXPECT_EQ(sentCards(received("/cards/actualList").back()).at(0)["hash"], Value(""));
}

TEST_F(CardSynchronizationTest, RunsNeverOverlap) {
    addCard("card", DataEntityOriginModified);
    // The handler raises the first counter while it works, and the second keeps the highest value
    // seen. Runs that overlapped would bring it to 2 or more.
    std::atomic<int> running{0}, most{0};
    server.route("POST", servicePath("/cards/creation"), [&](const zdtest::ReceivedRequest&) {
        int now = ++running;
        most = std::max(most.load(), now);
        // Holds each request open long enough for another run to arrive meanwhile, if nothing kept
        // it waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        --running;
        return json("");
    });
    // The three threads are started and joined on the worker. Joining them on the main thread
    // would block the main queue, which the store needs during a run.
    onWorker([&] {
        std::vector<std::thread> runs;
        for (int i = 0; i < 3; ++i) runs.emplace_back([&] { manager->synchronizeCards(); });
        for (auto& t : runs) t.join();
    });
    // Three runs give three lists, though the card is idle after the first: waiting runs are
    // neither dropped nor joined into one.
    EXPECT_EQ(count("/cards/creation"), 3u);
    EXPECT_EQ(most.load(), 1);
}

}  // namespace
