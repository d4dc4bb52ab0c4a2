// The events tracker: which destinations an event reaches, with which fields, and the event catalogue.
#include <gtest/gtest.h>

#include <set>

#include "analytics/EventsTracker.h"
#include "api/ServiceManager.h"
#include "clients/TagManager.h"
#include "clients/WebAnalytics.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "net/Reachability.h"
#include "store/UserDefaults.h"
#include "store/ValueTransformers.h"
#include "store/ZendarManagedObjectContext.h"
#include "testing/TestSupport.h"
#include "transport/HTTPClientRequest.h"

namespace {

using Analytics = EventsTracker::Analytics;
using Event = EventsTracker::Event;

// Fixture around the shared tracker. It reads each destination at its own end: hits sent by the
// web tracker, requests queued in the HTTP client, and dictionaries pushed to the data layer.
class EventsTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerValueTransformers();
        // With the network reported as unreachable, requests stay queued.
        Reachability::setSimulatedReachable(false);
        // Nothing answers here: events for the back end stay in the client's queue, where the test reads them.
        NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value("https://127.0.0.1:9"));
        managedObjectContext(NSThread::mainThread());
        tracker = EventsTracker::sharedTracker();
    }
    static std::vector<WebAnalyticsHit> hits() {
        // No default tracker counts as no hits, so a test that expects none passes whether or not
        // one was created.
        auto tracker = WebAnalytics::sharedInstance().defaultTracker();
        return tracker ? tracker->sentHits() : std::vector<WebAnalyticsHit>{};
    }
    static std::vector<ValueDictionary> pushes() { return TagManager::instance().dataLayer().pushed(); }
    // The back-end events, once the client's queue holds n of them.
    static std::vector<std::string> queuedEventTypes(std::size_t n = 0) {
        auto client = ServiceManager::sharedManager()->httpClient();
        // Requests reach the queue with a delay, so the main loop runs until n are there. With n =
        // 0 the condition holds at once, and the result shows only what is queued at that moment.
        EXPECT_TRUE(zdtest::runMainUntil([&] { return client->queuedRequests().size() >= n; }));
        std::vector<std::string> out;
        for (auto& r : ServiceManager::sharedManager()->httpClient()->queuedRequests())
            out.push_back(r->parameters().at("event_type").asString().value_or(""));
        return out;
    }
    // The tracker's lines in the order written.
    static std::vector<std::string> trackerLines() {
        std::vector<std::string> out;
        // Only a prefix at the very start of a message counts. The prefix itself is stored, which
        // lets a test compare the order without the event's details.
        for (auto& e : Log::captured())
            for (auto prefix : {"[GA] Event: ", "[API] Event: ", "[Tag] Event: "})
                if (e.message.rfind(prefix, 0) == 0) out.push_back(prefix);
        return out;
    }
    std::shared_ptr<EventsTracker> tracker;
};

TEST_F(EventsTrackerTest, AllDestinationsAreReachedInOrder) {
    UserDefaults::sharedDefaults()->setAuthPhone("79990001122");
    tracker->sendEvent(Event::FirstCardMainScreen, std::nullopt, Analytics::All);

    auto sent = hits();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("&ec"), "user");
    EXPECT_EQ(sent[0].at("&ea"), "first_card_main_screen");
    EXPECT_EQ(sent[0].at("&el"), "");
    // An event without options carries no value field at all, while its label is sent as an empty
    // string.
    EXPECT_EQ(sent[0].count("&ev"), 0u);
    auto webTracker = WebAnalytics::sharedInstance().defaultTracker();
    EXPECT_EQ(webTracker->name(), "tracker");
    EXPECT_EQ(webTracker->trackingId(), "ZD-WEB-000001");
    EXPECT_TRUE(webTracker->allowIDFACollection());

    EXPECT_EQ(queuedEventTypes(1), std::vector<std::string>{"first_card_main_screen"});

    auto layer = pushes();
    ASSERT_EQ(layer.size(), 1u);
    EXPECT_EQ(layer[0].at("event"), Value("first_card_main_screen"));
    EXPECT_EQ(layer[0].at("user_id"), Value(*UserDefaults::sharedDefaults()->cypheredAuthPhone()));
    // Just the event name and the user id; missing options add no keys.
    EXPECT_EQ(layer[0].size(), 2u);

    EXPECT_EQ(trackerLines(), (std::vector<std::string>{"[GA] Event: ", "[API] Event: ", "[Tag] Event: "}));
    EXPECT_FALSE(Log::capturedContains("79990001122"));
    // The scrambled number gives the phone back to anyone who knows the letters: the log masks it.
    const auto userId = *UserDefaults::sharedDefaults()->cypheredAuthPhone();
    // Makes sure the part after the first four characters is long enough to search for. An empty
    // remainder would be found in any line.
    ASSERT_GT(userId.size(), 8u);
    EXPECT_FALSE(Log::capturedContains(userId.substr(4)));
    EXPECT_TRUE(Log::capturedContains(userId.substr(0, 4) + "…"));
}

TEST_F(EventsTrackerTest, NamedEventsGoToTheBackEndAloneByDefault) {
    tracker->sendEvent(Event::AppOpened);
    // An empty destination set drops the event: it appears neither in the queue nor in the log
    // lines checked below.
    tracker->sendEvent("custom", std::nullopt, Analytics::None);
    EXPECT_EQ(queuedEventTypes(1), std::vector<std::string>{"app_open"});
    EXPECT_TRUE(hits().empty());
    EXPECT_TRUE(pushes().empty());
    EXPECT_EQ(trackerLines(), std::vector<std::string>{"[API] Event: "});
}

TEST_F(EventsTrackerTest, OptionsReachEachDestinationInItsOwnForm) {
    // Two of these keys clash with ones the tracker sets itself, which shows who wins at each
    // destination.
    const std::optional<Value> options(ValueDictionary{{"event", Value("theirs")}, {"user_id", Value("spoofed")},
                                                       {"cardId", Value("c-9")}, {"views", Value(3)}});
    tracker->sendEvent("card_view", options, Analytics::All);

    auto hit = hits().at(0);
    EXPECT_EQ(hit.at("event"), "theirs");  // the hit keeps the option's own value
    EXPECT_EQ(hit.at("cardId"), "c-9");
    // Hit fields are strings, so the number 3 arrives as text.
    EXPECT_EQ(hit.at("views"), "3");
    auto layer = pushes().at(0);
    // In the data layer the tracker's own event name replaces the option of the same key.
    EXPECT_EQ(layer.at("event"), Value("card_view"));
    EXPECT_EQ(layer.count("user_id"), 0u);  // no phone stored: removed, also when it came with the options
    EXPECT_EQ(layer.at("cardId"), Value("c-9"));
    // Called for its wait only; the request must be queued before at(0) reads it.
    queuedEventTypes(1);
    auto queued = ServiceManager::sharedManager()->httpClient()->queuedRequests().at(0);
    auto json = queued->parameters().at("event_json_data").asString().value_or("");
    EXPECT_NE(json.find("\"theirs\""), std::string::npos);

    // Options that are no dictionary reach the back end only.
    const std::optional<Value> list(ValueArray{Value(1), Value(2)});
    tracker->sendEvent("listed", list, Analytics::All);
    // The list is not spread into the hit under its indexes.
    EXPECT_EQ(hits().at(1).count("0"), 0u);
    // Only the event name is left: the list is dropped, and without a stored phone there is no
    // user id.
    EXPECT_EQ(pushes().at(1).size(), 1u);
    // The first request is still queued, so the wait is for two and the new one is at index 1.
    queuedEventTypes(2);
    EXPECT_NE(ServiceManager::sharedManager()->httpClient()->queuedRequests().at(1)->parameters().at("event_json_data").asString()->find('['),
              std::string::npos);
}

TEST_F(EventsTrackerTest, TagCallsFeedOnlyTheDataLayer) {
    tracker->sendTagScreenView("Карты");
    tracker->sendTagEventAction("Нажатие", "кнопка", "Добавить");
    tracker->sendTagErrorScreen("Вход", "Телефон", "сеть", "Нет связи");
    auto layer = pushes();
    ASSERT_EQ(layer.size(), 3u);
    // Comparing the whole dictionary also fails on an extra key, such as a user id.
    EXPECT_EQ(layer[0], (ValueDictionary{{"event", Value("screenView")}, {"screen", Value("Карты")}}));
    EXPECT_EQ(layer[1].at("event"), Value("ravelo_zendar_event"));
    EXPECT_EQ(layer[1].at("action_label"), Value("Добавить"));
    EXPECT_EQ(layer[2].at("event"), Value("ravelo_zendar_error"));
    EXPECT_EQ(layer[2].at("error_name"), Value("Нет связи"));
    // The event name plus one entry for each of the four arguments.
    EXPECT_EQ(layer[2].size(), 5u);
    EXPECT_TRUE(hits().empty());
    EXPECT_TRUE(queuedEventTypes().empty());
}

TEST_F(EventsTrackerTest, TagContainerOpensOnlyForAnIdentifier) {
    // An empty identifier is ignored before any open request is made.
    tracker->openTagContainer("");
    EXPECT_TRUE(TagManager::instance().openRequests().empty());
    tracker->openTagContainer("GTM-ZD01");
    auto requests = TagManager::instance().openRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].containerId, "GTM-ZD01");
    EXPECT_EQ(requests[0].openType, TagOpenType::PreferFresh);
    EXPECT_FALSE(requests[0].timeout.has_value());
    // The opening is reported later, from the main loop, so the test has to run that loop to see
    // the line.
    EXPECT_TRUE(zdtest::runMainUntil([] { return Log::capturedContains("Tag container opened GTM-ZD01"); }));
}

TEST(EventCatalogueTest, EveryNameTurnsBackIntoItsOwnCase) {
    std::set<std::string_view> names;
    // The cast relies on the cases being numbered from 0 without gaps, which the hashValue check
    // confirms.
    for (int i = 0; i < EventsTracker::kEventCount; ++i) {
        auto event = static_cast<Event>(i);
        auto name = EventsTracker::rawValue(event);
        names.insert(name);
        // If two cases shared a name, the lookup could return only one of them and the other would
        // fail here.
        EXPECT_EQ(EventsTracker::eventWithRawValue(name), event) << name;
        EXPECT_EQ(EventsTracker::hashValue(event), i);
    }
    // Fixes the size of the catalogue: adding or removing an event means changing this number too.
    EXPECT_EQ(names.size(), 49u);
    // These names differ from their case names, so they are spelled out; renaming a case must not
    // change what is sent.
    EXPECT_EQ(EventsTracker::rawValue(Event::AppOpened), "app_open");
    EXPECT_EQ(EventsTracker::rawValue(Event::CardViewed), "card_view_time");
    EXPECT_EQ(EventsTracker::rawValue(Event::ReviewBannerPromptSkipped), "BannerNotShown");
    EXPECT_EQ(EventsTracker::rawValue(Event::SpecialOfferActivated), "offer_coupon_touch");
    // The lookup is exact: other capitals, a trailing space or an empty text give no event rather
    // than a near match.
    for (auto text : {"App_open", "app_open ", "", "BANNERSHOWN"})
        EXPECT_FALSE(EventsTracker::eventWithRawValue(text).has_value()) << text;
}

TEST(EventCatalogueTest, DestinationSets) {
    // All has the low eight bits set, not just those of the named destinations used here.
    EXPECT_EQ(Analytics::All.rawValue, 255u);
    EXPECT_TRUE((Analytics{Analytics::Google, Analytics::Tag}).intersects(Analytics::Tag));
    EXPECT_FALSE((Analytics{Analytics::Google, Analytics::Tag}).intersects(Analytics::Zendarox));
    EXPECT_FALSE(static_cast<bool>(Analytics()));
    // All & 7 leaves the bits 1, 2 and 4, and 8 shares none of them.
    EXPECT_FALSE(Analytics(8).intersects(Analytics::All & Analytics(7)));
}

}  // namespace
