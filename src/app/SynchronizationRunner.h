#pragma once
// SynchronizationRunner: the application delegate's synchronisation with the back end. It owns the serial
// synchronisation queue, on which each trigger (an activation, the network becoming reachable again) puts one
// complete run: the device record is sent and fetched, the city list fetched, an anonymous token ensured, and
// then the cards and the special offers are synchronised. Only a failure of the first three calls ends a
// run, silently; the next trigger starts again from the beginning. Runs never overlap and keep the order of
// their triggers.
//
// A card edit sends its card synchronisation through queueCards(), on the same queue, so that it never runs
// alongside the card step of a run (the card synchronisation keeps no lock over the store of its own).
// Every entry returns at once; the back-end calls block on the network and are made on the queue only.
#include <memory>
#include <string_view>

#include "foundation/NSNotificationCenter.h"
#include "foundation/NSObject.h"

class DispatchQueue;

class SynchronizationRunner : public NSObject {
public:
    static constexpr std::string_view kQueueLabel = "com.data.synchronization";

    // The back-end calls a run makes, in the order of a run; the shared service manager's by default.
    class Service {
    public:
        virtual ~Service() = default;
        virtual void sendDevice();
        virtual void fetchDevice();
        virtual void fetchCitiesList();
        virtual void requestAnonymousToken();
        virtual bool synchronizeCards();
        virtual bool synchronizeSpecialOffers();
    };

    explicit SynchronizationRunner(std::shared_ptr<Service> service = nullptr);
    ~SynchronizationRunner() override;

    // Made with the runner, never replaced.
    const std::shared_ptr<DispatchQueue>& synchronizationQueue() const { return queue_; }

    // Schedules one complete run and returns at once. The run holds the runner until it ends.
    virtual void runSynchronization();
    // Schedules one card synchronisation and returns at once.
    virtual void queueCards();

    // The partner bank's offers: ensures an anonymous token (its failure ignored) and answers false, so the
    // injection is never run from a run. Blocks on the network: never called on the main thread.
    virtual bool remoteKelvoOffers();
    // Where partner-bank offers would be added; does nothing and answers false.
    virtual bool injectKelvoOffers();

    // The end of a sign-in: after a phone sign-in (whatever its outcome) the Facebook reminder comes up over
    // the application delegate's root screen, on the main queue. Missing or mistyped user info does nothing.
    void authManagerDidFinishAuthorization(const NSNotification& notification);
    // The reachability observer: starts a run, whatever the notification carries, unless it is posted from the
    // synchronisation queue (a call of a run or a card synchronisation got through again).
    void serviceManagerDidChangeReachability(const NSNotification& notification);
    // The back end refuses the cards for good: the person is told why in an alert, on the main queue.
    void serviceManagerDidRefuseCards(const NSNotification& notification);
    // Observes AuthManagerDidFinishAuthorizationNotification, ServiceManagerDidChangeReachabilityNotification and
    // CardsRefusedNotification from any sender, on the posting thread.
    void registerObservers();
    void removeObservers();

private:
    void performRun();

    std::shared_ptr<Service> service_;
    std::shared_ptr<DispatchQueue> queue_;
};
