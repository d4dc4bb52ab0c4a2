// The synchronisation runs and the card synchronisation after an edit, against the local back end: the order
// of a run's calls, the failures that end a run and those that do not, and runs that never overlap.
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/SynchronizationRunner.h"
#include "dispatch/DispatchQueue.h"
#include "e2e/E2ETestSupport.h"
#include "foundation/NSLocale.h"
#include "settings/UserCityManager.h"
#include "settings/UserLocaleManager.h"
#include "testing/UIKitDrivers.h"

namespace {

using namespace e2e;
using Steps = std::vector<std::string>;

// The service manager's calls, each written down as it starts ("name") and as it ends ("/name", or "!name"
// when it throws), with the queue it ran on. The first call may be held back until the test lets it go.
class RecordingService : public SynchronizationRunner::Service {
public:
    void sendDevice() override { step("sendDevice", [&] { Service::sendDevice(); }); }
    void fetchDevice() override { step("fetchDevice", [&] { Service::fetchDevice(); }); }
    void fetchCitiesList() override { step("fetchCitiesList", [&] { Service::fetchCitiesList(); }); }
    void requestAnonymousToken() override { step("requestAnonymousToken", [&] { Service::requestAnonymousToken(); }); }
    bool synchronizeCards() override {
        bool ok = false;
        step("synchronizeCards", [&] { ok = Service::synchronizeCards(); });
        std::lock_guard lock(mutex_);
        cardResults_.push_back(ok);
        return ok;
    }
    bool synchronizeSpecialOffers() override {
        bool ok = false;
        step("synchronizeSpecialOffers", [&] { ok = Service::synchronizeSpecialOffers(); });
        std::lock_guard lock(mutex_);
        offerResults_.push_back(ok);
        return ok;
    }

    void holdFirstCall() { gate_ = release_.get_future().share(); }
    // The call of that name throws a service error instead of reaching the back end.
    void failCall(std::string name) { failing_ = std::move(name); }
    void releaseFirstCall() { release_.set_value(); }

    Steps steps() const {
        std::lock_guard lock(mutex_);
        return steps_;
    }
    std::vector<bool> cardResults() const {
        std::lock_guard lock(mutex_);
        return cardResults_;
    }
    std::vector<bool> offerResults() const {
        std::lock_guard lock(mutex_);
        return offerResults_;
    }
    std::vector<std::string> queueLabels() const {
        std::lock_guard lock(mutex_);
        return labels_;
    }
    bool ranOnMainThread() const { return onMain_; }

private:
    template <class F>
    void step(const std::string& name, F&& call) {
        if (gate_.valid()) {
            auto gate = std::exchange(gate_, {});
            gate.wait();
        }
        record(name);
        try {
            if (name == failing_) throw NSErrorException(ServiceManager::serviceError(ServiceTokenFailure, "scripted"));
            call();
        } catch (...) {
            record("!" + name);
            throw;
        }
        record("/" + name);
    }
    void record(std::string entry) {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(entry));
        auto queue = DispatchQueue::current();
        labels_.push_back(queue ? queue->label() : "<none>");
        if (NSThread::isMainThread()) onMain_ = true;
    }

    mutable std::mutex mutex_;
    Steps steps_;
    std::vector<std::string> labels_;
    std::vector<bool> cardResults_, offerResults_;
    std::atomic<bool> onMain_{false};
    std::promise<void> release_;
    std::shared_future<void> gate_;
    std::string failing_;
};

const Steps kWholeRun = {"sendDevice",      "/sendDevice",      "fetchDevice",           "/fetchDevice",
                         "fetchCitiesList", "/fetchCitiesList", "requestAnonymousToken", "/requestAnonymousToken",
                         "synchronizeCards", "/synchronizeCards", "synchronizeSpecialOffers", "/synchronizeSpecialOffers"};

Steps concat(std::initializer_list<Steps> parts) {
    Steps all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class SynchronizationTest : public EndToEndTest {
protected:
    explicit SynchronizationTest(zdtest::TestBackend::Options options = {}) : EndToEndTest(std::move(options)) {}
    void SetUp() override {
        EndToEndTest::SetUp();
        service = std::make_shared<RecordingService>();
        runner = std::make_shared<SynchronizationRunner>(service);
    }
    // Waits, serving the main thread, until everything queued so far on the synchronisation queue has run.
    void waitForQueue() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        runner->synchronizationQueue()->async([done] { *done = true; });
        ASSERT_TRUE(zdtest::runMainUntil([&] { return done->load(); }));
    }
    void setFaults(const std::string& faults) { backend.setSwitches(R"({"faults": )" + faults + "}"); }
    void signIn() {
        const std::string phone = "79995550011";
        onWorker([&] {
            manager->requestAnonymousToken();
            manager->authenticatePhone(phone);
            manager->confirmPhone(phone, "RU", backend.smsCode(phone));
        });
        ASSERT_EQ(defaults()->authStatus(), AuthorizationStatus::Authorized);
    }
    bool uploaded(const std::string& identifier) { return card(identifier)->originState() == DataEntityOriginIddle; }

    std::shared_ptr<RecordingService> service;
    std::shared_ptr<SynchronizationRunner> runner;
};

TEST_F(SynchronizationTest, ARunBringsEverythingInStepOffTheMainThread) {
    addCard("edited", "Аптека");
    NotificationRecorder cardsSynchronized(CardsSynchronizedNotification);
    NotificationRecorder offersReceived(SpecialOffersReceivedNotification);

    service->holdFirstCall();
    runner->runSynchronization();  // returns while the run's first call is still held back
    EXPECT_TRUE(service->steps().empty());
    service->releaseFirstCall();
    waitForQueue();

    EXPECT_EQ(service->steps(), kWholeRun);
    for (auto& label : service->queueLabels()) EXPECT_EQ(label, "com.data.synchronization");
    EXPECT_FALSE(service->ranOnMainThread());
    EXPECT_EQ(service->cardResults(), std::vector<bool>{true});
    EXPECT_EQ(service->offerResults(), std::vector<bool>{true});

    // A user who is not signed in: the device calls did nothing, the rest arrived.
    EXPECT_TRUE(defaults()->serviceToken().has_value());
    EXPECT_TRUE(NSFileManager::defaultManager().fileExistsAtPath(UserCityManager::citiesFilePath()));
    EXPECT_TRUE(uploaded("edited"));
    EXPECT_EQ(serverCards().size(), 1u);
    EXPECT_FALSE(mainContext->fetchOfferCategories().empty());
    EXPECT_EQ(cardsSynchronized.count(), 1u);
    EXPECT_EQ(offersReceived.count(), 1u);
}

// A failure of the device record or the city list ends the run before the token, the cards and the offers.
struct EndingFailure {
    const char* name;
    bool signedIn;
    const char* faults;
    Steps steps;
};

class RunEndingFailureTest : public SynchronizationTest, public ::testing::WithParamInterface<EndingFailure> {};

TEST_P(RunEndingFailureTest, EndsTheRunSilentlyAndTheNextTriggerStartsOver) {
    const auto& c = GetParam();
    if (c.signedIn) signIn();
    addCard("edited", "Аптека");
    NotificationRecorder cardsSynchronized(CardsSynchronizedNotification);
    NotificationRecorder offersReceived(SpecialOffersReceivedNotification);
    setFaults(c.faults);

    runner->runSynchronization();
    waitForQueue();
    EXPECT_EQ(service->steps(), c.steps);
    EXPECT_TRUE(service->cardResults().empty());
    EXPECT_FALSE(uploaded("edited"));
    EXPECT_EQ(cardsSynchronized.count(), 0u);
    EXPECT_EQ(offersReceived.count(), 0u);
    EXPECT_TRUE(mainContext->fetchOfferCategories().empty());

    // The network comes back: the reachability observer starts a whole new run.
    setFaults("{}");
    runner->registerObservers();
    Reachability::setSimulatedReachable(false);
    Reachability::setSimulatedReachable(true);
    waitForQueue();
    EXPECT_EQ(service->steps(), concat({c.steps, kWholeRun}));
    EXPECT_TRUE(uploaded("edited"));
    EXPECT_EQ(cardsSynchronized.count(), 1u);
    EXPECT_EQ(offersReceived.count(), 1u);

    // Removed observers start nothing.
    runner->removeObservers();
    NSNotificationCenter::defaultCenter().postNotificationName(ServiceManagerDidChangeReachabilityNotification);
    waitForQueue();
    EXPECT_EQ(service->steps().size(), c.steps.size() + kWholeRun.size());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RunEndingFailureTest,
    ::testing::Values(EndingFailure{"DeviceRecord", true, R"({"/devices/*": 500})", {"sendDevice", "!sendDevice"}},
                      EndingFailure{"CityList", false, R"({"/cities/actualList": 503})",
                                    {"sendDevice", "/sendDevice", "fetchDevice", "/fetchDevice", "fetchCitiesList",
                                     "!fetchCitiesList"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Failures of the token, the cards or the offers do not end the run: every step runs.
struct ContinuingFailure {
    const char* name;
    const char* faults;
    const char* failingCall;  // made to throw here (a token is already stored once the city list came)
    bool cards;
    bool offers;
};

class RunContinuingFailureTest : public SynchronizationTest, public ::testing::WithParamInterface<ContinuingFailure> {};

TEST_P(RunContinuingFailureTest, TheRestOfTheRunStillRuns) {
    const auto& c = GetParam();
    addCard("edited", "Аптека");
    setFaults(c.faults);
    if (c.failingCall) service->failCall(c.failingCall);
    runner->runSynchronization();
    waitForQueue();

    Steps expected = kWholeRun;
    if (c.failingCall)
        for (auto& step : expected)
            if (step == "/" + std::string(c.failingCall)) step = "!" + step.substr(1);
    EXPECT_EQ(service->steps(), expected);
    EXPECT_EQ(service->cardResults(), std::vector<bool>{c.cards});
    EXPECT_EQ(service->offerResults(), std::vector<bool>{c.offers});
    EXPECT_EQ(uploaded("edited"), c.cards);
    EXPECT_EQ(mainContext->fetchOfferCategories().empty(), !c.offers);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RunContinuingFailureTest,
    ::testing::Values(ContinuingFailure{"Token", "{}", "requestAnonymousToken", true, true},
                      ContinuingFailure{"Cards", R"({"/cards/*": 500})", nullptr, false, true},
                      ContinuingFailure{"Offers", R"({"/offerCategories/actualList": 500})", nullptr, true, false},
                      ContinuingFailure{"CardsAndOffers", R"({"/cards/*": 500, "/offerCategories/actualList": 502})",
                                        nullptr, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SynchronizationTest, TriggersQueueWholeRunsAndCardEditsThatNeverOverlap) {
    addCard("first", "Аптека");
    service->holdFirstCall();
    // An activation, an edit and a reachability change in quick succession, all returning at once.
    runner->runSynchronization();
    runner->queueCards();
    runner->runSynchronization();
    EXPECT_TRUE(service->steps().empty());
    service->releaseFirstCall();
    waitForQueue();

    // One call at a time, in the order of the triggers.
    EXPECT_EQ(service->steps(), concat({kWholeRun, {"synchronizeCards", "/synchronizeCards"}, kWholeRun}));
    for (auto& label : service->queueLabels()) EXPECT_EQ(label, "com.data.synchronization");
    EXPECT_EQ(service->cardResults(), (std::vector<bool>{true, true, true}));
    EXPECT_TRUE(uploaded("first"));

    // An edit on its own goes out by itself.
    addCard("second", "АЗС");
    runner->queueCards();
    waitForQueue();
    EXPECT_TRUE(uploaded("second"));
    EXPECT_EQ(serverCards().size(), 2u);
}

// The partner bank's switch: the hook runs only when the switch answers true.
TEST_F(SynchronizationTest, TheInjectionHookRunsOnlyWhenTheSwitchSaysSo) {
    class Switched : public SynchronizationRunner {
    public:
        using SynchronizationRunner::SynchronizationRunner;
        bool remoteKelvoOffers() override {
            bool base = SynchronizationRunner::remoteKelvoOffers();
            ++switchCalls;
            return base || answer;
        }
        bool injectKelvoOffers() override {
            ++injections;
            return true;
        }
        std::atomic<bool> answer{false};
        std::atomic<int> switchCalls{0}, injections{0};
    };
    auto switched = std::make_shared<Switched>(service);
    runner = switched;
    runner->runSynchronization();
    waitForQueue();
    EXPECT_EQ(switched->switchCalls, 1);
    EXPECT_EQ(switched->injections, 0);
    EXPECT_TRUE(defaults()->serviceToken().has_value()) << "the switch made sure of a token";

    switched->answer = true;
    runner->runSynchronization();
    waitForQueue();
    EXPECT_EQ(switched->switchCalls, 2);
    EXPECT_EQ(switched->injections, 1);
}

// The back end refuses the device's cards for good: more than it keeps for one owner (413), or the owner's room
// spent for a week (429: a device may keep 1 MiB here, and a photo it uploaded takes nearly all of it until its
// grace time has passed). The person is told once, in an alert in their language, however many runs meet it.
struct Refusal {
    const char* language;
    bool noRoom;
    const char* title;
    const char* message;  // how it starts
    const char* ok;
};

class CardsRefusedTest : public SynchronizationTest, public ::testing::WithParamInterface<Refusal> {
protected:
    CardsRefusedTest() : SynchronizationTest(zdtest::TestBackend::Options{false, {"--device-storage-mib", "1"}}) {}
};

TEST_P(CardsRefusedTest, ThePersonIsToldOnceInTheirLanguage) {
    const Refusal& c = GetParam();
    UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier(c.language));
    auto plain = std::make_shared<SynchronizationRunner>();
    plain->registerObservers();
    addCard("refused", "Аптека");
    onWorker([&] { manager->requestAnonymousToken(); });
    if (c.noRoom) {
        auto device = backend.client();
        device.setBearer(*defaults()->serviceToken());
        const std::string boundary = "Boundary-2B7D";
        std::string photo = "\xFF\xD8\xFF\xE0";
        photo.resize(1024 * 1024 - 256, 'p');
        const auto uploaded = device.send("POST", "/apiZendarox/cards/imageCreation",
                                          zdtest::BackendClient::multipartBody(boundary, "cardImage", "photo.jpg",
                                                                               "image/jpeg", photo),
                                          "multipart/form-data; boundary=" + boundary);
        ASSERT_EQ(uploaded.status, 200) << uploaded.body;
    } else {
        setFaults(R"({"/cards/creation": 413})");
    }

    for (int run = 0; run < 2; ++run) {
        plain->runSynchronization();
        auto done = std::make_shared<std::atomic<bool>>(false);
        plain->synchronizationQueue()->async([done] { *done = true; });
        ASSERT_TRUE(zdtest::runMainUntil([&] { return done->load(); })) << run;
        zdtest::drainMain();
        const auto alert = zdtest::visibleAlert();
        if (run == 1) {
            EXPECT_FALSE(alert) << "told again: " << alert->message.value_or("");
            break;
        }
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title, c.title);
        EXPECT_EQ(alert->message.value_or("").rfind(c.message, 0), 0u) << alert->message.value_or("");
        EXPECT_EQ(alert->buttons, std::vector<std::string>{c.ok});
        ASSERT_TRUE(zdtest::tapAlertButton(c.ok));
        // The alert fades out before it leaves its window: the next run may end sooner.
        ASSERT_TRUE(zdtest::runMainUntil([] { return !zdtest::visibleAlert(); }));
    }
    EXPECT_FALSE(uploaded("refused"));
    plain->removeObservers();
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, CardsRefusedTest,
    ::testing::Values(Refusal{"en", false, "Cards not synchronised", "The server keeps at most 5,000 cards for you", "OK"},
                      Refusal{"ru", true, "Карты не синхронизированы",
                              "Ваши карты и\u00A0их фото заняли всё место, которое сервер хранит для вас", "ОК"},
                      Refusal{"uk", false, "Картки не синхронізовано",
                              "Сервер зберігає для вас не\u00A0більше 5\u00A0000 карток", "ОК"},
                      Refusal{"en", true, "Cards not synchronised",
                              "Your cards and their photos take all the room the server keeps for you", "OK"}),
    [](const auto& info) { return std::string(info.param.language) + (info.param.noRoom ? "_NoRoom" : "_TooManyCards"); });

}  // namespace
