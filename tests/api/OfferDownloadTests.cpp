// Offer categories and special offers mapped into the store; likes, shares and deep links.
#include "ApiTestSupport.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPredicate.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ZDCard.h"
#include "store/ZDCardOffer.h"
#include "store/ZDOfferCategory.h"
#include "store/ZDOnlineOffer.h"
#include "store/ZDSpecialOffer.h"
#include "store/ZDUntetherOffer.h"

using namespace apitest;

namespace {

// The position in the array becomes the order. The first hash is a number and is stored as the
// text "7"; the second category has no colour and an itemsCount that is no number, which is read
// as 0.
const char* kCategories = R"({"categories": [
    {"hash": 7, "name": "Еда", "cellColor": "#FF0000", "itemsCount": 3},
    {"hash": "fun", "name": "Досуг", "itemsCount": "many"}]})";

// Each entry stands for one case: a card offer for a held card, one for a card nobody here holds,
// the special and online kinds, an entry carrying two parts, a like still waiting on the phone,
// and an entry without a hash. Seven entries therefore make six stored offers.
const char* kOffers = R"({"specialOffers": [
    {"hash": "o-card", "type": "card", "categories": ["7", "missing"], "createdAt": 978307200, "expireAt": 2000000000.25,
     "title": "Скидка", "liked": true,
     "card": {"cards": ["card-1"], "kelvoOffers": ["k1", "k2"], "bannerImage": "b.png"}},
    {"hash": "o-nobody", "type": "card", "categories": [], "createdAt": 1, "expireAt": 2000000000,
     "card": {"cards": ["someone-else"]}},
    {"hash": "o-special", "type": "special", "categories": ["fun"], "createdAt": 1, "expireAt": 2000000000,
     "special": {"deeplink": "https://example.org/x", "contentImage": "c.png"}},
    {"hash": "o-online", "type": "online", "categories": ["fun", "7"], "createdAt": 1, "expireAt": 2000000000,
     "online": {"deeplink": "https://shop.example.org"}},
    {"hash": "o-both", "type": "card", "categories": [], "createdAt": 1, "expireAt": 2000000000,
     "card": {}, "special": {"deeplink": "https://example.org/y"}},
    {"hash": "o-pending", "type": "special", "categories": [], "createdAt": 1, "expireAt": 2000000000, "liked": true,
     "special": {}},
    {"type": "special", "categories": [], "createdAt": 1, "expireAt": 2000000000, "special": {}}]})";

// serve scripts the two lists, the tests run a download, and the helpers read the outcome back
// from the main context. LikesTest builds on the same helpers.
class OfferDownloadTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        storeToken("t");
    }
    // Collects every stored object of one entity, so the tests can count parts that no offer
    // refers to any more as well as those in use.
    template <class T>
    std::vector<std::shared_ptr<T>> all() {
        std::vector<std::shared_ptr<T>> out;
        for (auto& o : fetchObjects(mainContext, T::entityName))
            if (auto t = std::dynamic_pointer_cast<T>(o)) out.push_back(t);
        return out;
    }
    // Gives null when the offer is not stored, which the tests use to check that it was pruned.
    std::shared_ptr<ZDSpecialOffer> offer(const std::string& identifier) {
        return std::dynamic_pointer_cast<ZDSpecialOffer>(
            fetchObject(mainContext, ZDSpecialOffer::entityName, ValueDictionary{{"identifier", identifier}}));
    }
    std::shared_ptr<ZDOfferCategory> category(const std::string& identifier) {
        return std::dynamic_pointer_cast<ZDOfferCategory>(
            fetchObject(mainContext, ZDOfferCategory::entityName, ValueDictionary{{"identifier", identifier}}));
    }
    // A card offer is judged by the cards in the store, so a test has to put the card there before
    // the download.
    void addCard(const std::string& identifier) {
        auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(mainContext, ZDCard::entityName));
        card->setIdentifier(identifier);
        saveContext(mainContext);
    }
    // Sets both replies because one fetch asks for both lists, the categories first and then the
    // offers that refer to them.
    void serve(const std::string& categories, const std::string& offers) {
        reply("/offerCategories/actualList", json(categories), "GET");
        reply("/specialOffers/actualList", json(offers), "GET");
    }
};

TEST_F(OfferDownloadTest, DownloadMapsBothListsIntoTheStore) {
    addCard("card-1");
    // A like the server has not taken yet.
    auto pending = std::dynamic_pointer_cast<ZDSpecialOffer>(insertObject(mainContext, ZDSpecialOffer::entityName));
    pending->setIdentifier(std::string("o-pending"));
    pending->setChanged(true);
    // The opposite of the "liked": true in the server's entry, so that afterwards it is plain
    // which of the two values won.
    pending->setLiked(false);
    saveContext(mainContext);
    serve(kCategories, kOffers);
    NotificationRecorder received(SpecialOffersReceivedNotification);

    EXPECT_EQ(errorOf([&] { manager->fetchSpecialOffers(); }).code, 0);

    auto food = category("7");
    ASSERT_TRUE(food);
    EXPECT_EQ(food->order(), 0);
    EXPECT_EQ(food->name(), "Еда");
    EXPECT_EQ(food->itemsCount(), 3);
    EXPECT_EQ(category("fun")->order(), 1);
    EXPECT_EQ(category("fun")->itemsCount(), 0);
    EXPECT_FALSE(category("fun")->cellColor().has_value());

    auto card = offer("o-card");
    ASSERT_TRUE(card);
    // 978307200 is the first moment of 2001 in Unix time, the reference date NSDate counts from,
    // so the stored value is 0.
    EXPECT_EQ(card->createdAt(), 0.0);
    // The same shift gives 2000000000.25 - 978307200 = 1021692800.25; the fraction of a second is
    // kept.
    EXPECT_DOUBLE_EQ(card->expireAt(), 2000000000.25 - NSDate::kSince1970);
    EXPECT_TRUE(card->liked());
    // The entry names "7" and "missing". No category is stored under the second, so it is skipped
    // and the offer is kept with one category.
    ASSERT_EQ(card->categories().size(), 1u);
    EXPECT_EQ(card->categories()[0], food);
    ASSERT_TRUE(card->cardOffer());
    EXPECT_EQ(card->cardOffer()->cardIdentifiers(), "card-1");
    EXPECT_EQ(card->cardOffer()->brandOfferIdentifiers(), "k1,k2");
    EXPECT_FALSE(card->removed());
    // The offer is stored but marked removed, because its one card, "someone-else", is not on this
    // phone.
    EXPECT_TRUE(offer("o-nobody")->removed());
    // The entry has no kelvoOffers, and that gives an empty string here, not an absent value.
    EXPECT_EQ(offer("o-nobody")->cardOffer()->brandOfferIdentifiers(), "");

    EXPECT_EQ(offer("o-special")->untetherOffer()->deeplink(), "https://example.org/x");
    EXPECT_EQ(offer("o-online")->onlineOffer()->deeplink(), "https://shop.example.org");
    EXPECT_EQ(offer("o-online")->categories().size(), 2u);
    // The entry carries both a card and a special part. Its type, "card", decides which one is
    // stored.
    EXPECT_TRUE(offer("o-both")->cardOffer());
    EXPECT_FALSE(offer("o-both")->untetherOffer());
    EXPECT_FALSE(offer("o-pending")->liked());  // the phone's like stays until it is sent
    EXPECT_EQ(all<ZDSpecialOffer>().size(), 6u);  // the one without an identifier is left out

    EXPECT_TRUE(defaults()->specialOffersPullDate().has_value());
    ASSERT_EQ(received.count(), 1u);
    // The notification is posted without an object, so an observer cannot filter it by sender.
    EXPECT_EQ(received.objects()[0], nullptr);
}

TEST_F(OfferDownloadTest, AFetchReplacesAnOffersKindAndPrunesWhatTheServerNoLongerLists) {
    serve(kCategories, kOffers);
    EXPECT_EQ(errorOf([&] { manager->fetchSpecialOffers(); }).code, 0);
    // A like without the changed mark has nothing left to send, and it does not protect the offer
    // from being pruned.
    auto liked = offer("o-card");
    liked->setLiked(true);
    saveContext(mainContext);

    // Against the first download, category "7" is gone, "o-nobody" turns from a card offer into a
    // special one, "o-online" stays with a new link, and the other offers are no longer listed.
    serve(R"({"categories": [{"hash": "fun"}]})", R"({"specialOffers": [
        {"hash": "o-nobody", "type": "special", "categories": ["fun", "7"], "createdAt": 1, "expireAt": 2,
         "special": {"deeplink": "https://example.org/z"}},
        {"hash": "o-online", "type": "online", "categories": [], "createdAt": 1, "expireAt": 2,
         "online": {"deeplink": "https://shop.example.org/2"}}]})");
    EXPECT_EQ(errorOf([&] { manager->fetchSpecialOffers(); }).code, 0);

    EXPECT_EQ(all<ZDSpecialOffer>().size(), 2u);  // the liked one is gone too
    EXPECT_FALSE(offer("o-card"));
    EXPECT_EQ(all<ZDOfferCategory>().size(), 1u);
    auto switched = offer("o-nobody");
    EXPECT_FALSE(switched->cardOffer());  // no stale card part beside the new one
    // The first download marked this offer removed for want of its card. The mark has to go when
    // the offer is no longer tied to a card.
    EXPECT_FALSE(switched->removed());
    // The entry still names "7", but that category was pruned in the same fetch, so "fun" is the
    // one left.
    EXPECT_EQ(switched->categories().size(), 1u);
    EXPECT_EQ(all<ZDOnlineOffer>().size(), 1u);
    // Counted over the whole store, so a card part left behind by a pruned or switched offer would
    // be found.
    EXPECT_EQ(all<ZDCardOffer>().size(), 0u);
    EXPECT_EQ(all<ZDUntetherOffer>().size(), 1u);
}

TEST_F(OfferDownloadTest, FailuresStopTheDownloadWhereTheyHappen) {
    NotificationRecorder received(SpecialOffersReceivedNotification);
    // A category list that is not there: nothing changes and the offers are not asked for.
    serve(R"({"categories": {"hash": 1}})", kOffers);
    NSError error = errorOf([&] { manager->fetchSpecialOffers(); });
    EXPECT_EQ(error.code, ServiceUnexpectedDataFormat);
    EXPECT_EQ(error.localizedDescription(), "Unexpected data format");
    EXPECT_EQ(count("/specialOffers/actualList"), 0u);
    EXPECT_TRUE(all<ZDOfferCategory>().empty());

    // The offers fail after the categories: the categories stay, nothing else moves.
    serve(kCategories, "");
    reply("/specialOffers/actualList", json("{}", 500), "GET");
    error = errorOf([&] { manager->fetchSpecialOffers(); });
    // A failing status comes back here in the service's own domain, with the status in its text,
    // while fetchCitiesList reports one in the URL error domain.
    EXPECT_EQ(error.domain, ServiceErrorDomain);
    EXPECT_EQ(error.code, ServiceInternalFailure);
    EXPECT_EQ(error.localizedDescription(), "internal server error (500)");
    EXPECT_EQ(all<ZDOfferCategory>().size(), 2u);
    // The categories were stored, yet the download does not count as done: no pull date is set and
    // no observer is told, in either of the two failures.
    EXPECT_FALSE(defaults()->specialOffersPullDate().has_value());
    EXPECT_EQ(received.count(), 0u);
}

// The changed mark says that a like still has to be sent. The tests follow when it is cleared:
// after delivery or a final refusal, but not after a passing failure.
class LikesTest : public OfferDownloadTest {
protected:
    std::shared_ptr<ZDSpecialOffer> pendingOffer(const std::string& identifier, bool liked) {
        auto o = std::dynamic_pointer_cast<ZDSpecialOffer>(insertObject(mainContext, ZDSpecialOffer::entityName));
        o->setIdentifier(identifier);
        o->setLiked(liked);
        o->setChanged(true);
        saveContext(mainContext);
        return o;
    }
};

TEST_F(LikesTest, AnonymousLikesStayOnThePhone) {
    pendingOffer("a", true);
    bool pushed = false;
    onWorker([&] { pushed = manager->pushSpecialOffers(); });
    // With no phone number set nothing is sent, and that is a success, not a failure. The mark
    // stays on the offer, so the like is not lost.
    EXPECT_TRUE(pushed);
    EXPECT_TRUE(server.received().empty());
    EXPECT_TRUE(offer("a")->changed());
}

TEST_F(LikesTest, SignedInLikesAreSentUntilOneIsRefused) {
    defaults()->setAuthPhone("79990001122");
    pendingOffer("a", true);
    // Taking a like back is a change as well and is sent too, as "0".
    pendingOffer("b", false);
    reply("/specialOffers/a/like", json(""));
    reply("/specialOffers/b/like", json(""));
    bool pushed = false;
    onWorker([&] { pushed = manager->pushSpecialOffers(); });
    EXPECT_TRUE(pushed);
    EXPECT_EQ(param(received("/specialOffers/a/like")[0], "liked"), "1");
    EXPECT_EQ(param(received("/specialOffers/b/like")[0], "liked"), "0");
    EXPECT_FALSE(offer("a")->changed());
    EXPECT_FALSE(offer("b")->changed());

    // From here on the requests are counted afresh. "a" and "b" have lost their marks, so "c" and
    // "d" are the likes left to send.
    server.clearReceived();
    pendingOffer("c", true);
    pendingOffer("d", true);
    reply("/specialOffers/c/like", json("{}", 500));
    // Both offers are refused, so the count of one request below holds whichever of them goes
    // first.
    reply("/specialOffers/d/like", json("{}", 500));
    bool synchronized = true;
    onWorker([&] { synchronized = manager->synchronizeSpecialOffers(); });
    EXPECT_FALSE(synchronized);
    EXPECT_EQ(server.received().size(), 1u);  // the first refusal stops the push and the download
    EXPECT_TRUE(offer("c")->changed());
    EXPECT_TRUE(offer("d")->changed());
}

TEST_F(LikesTest, ALikeRefusedForGoodIsDroppedAndTheDownloadGoesOn) {
    defaults()->setAuthPhone("79990001122");
    pendingOffer("gone", true);
    pendingOffer("kept", false);
    // The empty lists matter at the end of the test. The loop pushes without downloading, so both
    // offers stay in the store through all its rounds.
    serve(R"({"categories": []})", R"({"specialOffers": []})");
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // dropped means the refusal is final: the mark is cleared, the push goes on to the next offer
    // and reports success. Otherwise the mark stays and the push stops there. A 403 is final
    // unless its headers say that no requests remain: with 3 remaining the like is dropped, with 0
    // it is kept.
    struct Case {
        int status;
        Headers headers;
        bool dropped;
    } cases[] = {{404, {}, true},
                 {410, {}, true},
                 {422, {}, true},
                 {400, {}, true},
                 {403, {}, true},
                 {403, {{"X-RateLimit-Remaining", "3"}}, true},
                 {500, {}, false},
                 {503, {}, false},
                 {408, {}, false},
                 {429, {}, false},
                 {423, {}, false},
                 // The back end's rate limit: the like is taken once the limit resets.
                 {403, {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "60"}}, false}};
    for (const auto& c : cases) {
        const std::string label = std::to_string(c.status) + (c.headers.empty() ? "" : " " + c.headers[0].second);
        server.clearReceived();
        // Earlier rounds may have cleared either mark, so both are set again before each push.
        offer("gone")->setChanged(true);
        offer("kept")->setChanged(true);
        saveContext(mainContext);
        reply("/specialOffers/gone/like", json(R"({"error": "no such offer"})", c.status, c.headers));
        reply("/specialOffers/kept/like", json(""));
        bool pushed = !c.dropped;
        onWorker([&] { pushed = manager->pushSpecialOffers(); });
        EXPECT_EQ(pushed, c.dropped) << label;
        EXPECT_EQ(offer("gone")->changed(), !c.dropped) << label;
        // This also fixes the order of the push: "gone" goes before "kept". If it went second, a
        // passing refusal would find "kept" already sent.
        EXPECT_EQ(count("/specialOffers/kept/like"), c.dropped ? 1u : 0u) << label;
    }

    // The refusal no longer stalls the offers: the download runs and prunes the offer the server dropped.
    offer("gone")->setChanged(true);
    saveContext(mainContext);
    // "kept" still bears its mark from the last round, which ended in a passing refusal, and its
    // path still accepts the like. The push can therefore finish, and the download follows.
    reply("/specialOffers/gone/like", json("{}", 404));
    bool synchronized = false;
    onWorker([&] { synchronized = manager->synchronizeSpecialOffers(); });
    EXPECT_TRUE(synchronized);
    EXPECT_EQ(count("/specialOffers/actualList"), 1u);
    EXPECT_FALSE(offer("gone"));
}

TEST_F(LikesTest, DeepLinkAndSharing) {
    auto o = pendingOffer("offer-1", false);
    auto c = std::dynamic_pointer_cast<ZDOfferCategory>(insertObject(mainContext, ZDOfferCategory::entityName));
    c->setIdentifier(std::string("cat-1"));
    saveContext(mainContext);

    reply("/specialOffers/deeplink", json(R"({"other": 1})"));
    std::pair<bool, std::string> link;
    onWorker([&] { link = manager->fetchDeeplinkForSpecialOffer(o, c); });
    // A reply without a deepLink counts as a success with an empty link, so a caller has to look
    // at both halves of the pair.
    EXPECT_EQ(link, (std::pair<bool, std::string>{true, ""}));
    auto sent = received("/specialOffers/deeplink");
    EXPECT_EQ(param(sent[0], "offerHash"), "offer-1");
    EXPECT_EQ(param(sent[0], "categoryHash"), "cat-1");
    reply("/specialOffers/deeplink", json(R"({"deepLink": "https://example.org/deal"})"));
    onWorker([&] { link = manager->fetchDeeplinkForSpecialOffer(o, c); });
    EXPECT_EQ(link.second, "https://example.org/deal");

    reply("/specialOffers/offer-1/share", json(""));
    bool shared = false;
    // The offer is named by the path and the recipient by a parameter.
    onWorker([&] { shared = manager->shareSpecialOffer(o, "a@example.org"); });
    EXPECT_TRUE(shared);
    EXPECT_EQ(param(received("/specialOffers/offer-1/share")[0], "emailAddress"), "a@example.org");

    // An offer that is in no store names nothing to share.
    auto loose = std::make_shared<ZDSpecialOffer>();
    std::pair<bool, std::shared_ptr<HTTPClient::Response>> social;
    onWorker([&] { social = manager->shareSocialSpecialOffer(loose, c, "vk"); });
    EXPECT_FALSE(social.first);
    // Two link requests and one share by mail; the refused social share added none.
    EXPECT_EQ(server.received().size(), 3u);
}

}  // namespace
