/*
 * Turns notifications and direct calls into blocks on one serial queue, where the back-end work is
 * done step by step. A run goes through the Service calls, whose default bodies forward to the
 * shared ServiceManager, so a substitute given to the constructor sees the same sequence. The
 * notification handlers do no lengthy work on the poster's thread: reachability goes to the serial
 * queue, the sign-in reminder and the refusal alert to the main queue. The runner has to be owned
 * by a shared_ptr, because queuing a run and registering the observers both take a shared
 * reference to it.
 */
#include "app/SynchronizationRunner.h"

#include <utility>

#include "api/ServiceManager.h"
#include "auth/AuthManager.h"
#include "dispatch/DispatchQueue.h"
#include "dispatch/NSOperationQueue.h"
#include "settings/String+Localized.h"
#include "uikit/UIAlertView.h"
#include "uikit/UIApplication.h"
#include "uikit/UIWindow.h"

void SynchronizationRunner::Service::sendDevice() { ServiceManager::sharedManager()->sendDevice(); }
void SynchronizationRunner::Service::fetchDevice() { ServiceManager::sharedManager()->fetchDevice(); }
void SynchronizationRunner::Service::fetchCitiesList() { ServiceManager::sharedManager()->fetchCitiesList(); }
void SynchronizationRunner::Service::requestAnonymousToken() { ServiceManager::sharedManager()->requestAnonymousToken(); }
bool SynchronizationRunner::Service::synchronizeCards() { return ServiceManager::sharedManager()->synchronizeCards(); }
bool SynchronizationRunner::Service::synchronizeSpecialOffers() {
    return ServiceManager::sharedManager()->synchronizeSpecialOffers();
}

// The base Service is complete in itself, so a null argument gives a runner that talks to the
// shared ServiceManager, and service_ is set whichever way the runner is made.
SynchronizationRunner::SynchronizationRunner(std::shared_ptr<Service> service)
    : service_(service ? std::move(service) : std::make_shared<Service>()),
      queue_(DispatchQueue::serial(std::string(kQueueLabel))) {}

SynchronizationRunner::~SynchronizationRunner() { removeObservers(); }

void SynchronizationRunner::runSynchronization() {
    auto self = sharedAs<SynchronizationRunner>();
    queue_->async([self] { self->performRun(); });
}

void SynchronizationRunner::performRun() {
    // The device record and the city list: the first failure ends the run, and nothing records it.
    try {
        service_->sendDevice();
        service_->fetchDevice();
        service_->fetchCitiesList();
    } catch (...) {
        return;
    }
    // The call matters for its token request: the false it answers here skips the injection, which
    // is reached only if an override answers true.
    if (remoteKelvoOffers()) injectKelvoOffers();
    // Their own failures are handled inside; the offers go out whatever the cards gave.
    service_->synchronizeCards();
    // Neither bool answer is read, so a false from the card step does not hold this one back.
    service_->synchronizeSpecialOffers();
}

void SynchronizationRunner::queueCards() {
    // The block takes the service and not the runner, so a waiting card synchronisation, unlike a
    // waiting run, does not prolong the runner's life.
    auto service = service_;
    queue_->async([service] { service->synchronizeCards(); });
}

bool SynchronizationRunner::remoteKelvoOffers() {
    try {
        service_->requestAnonymousToken();
    } catch (...) {
        // The card step asks for a token again, or fails in its turn.
    }
    return false;
}

bool SynchronizationRunner::injectKelvoOffers() { return false; }

void SynchronizationRunner::serviceManagerDidChangeReachability(const NSNotification& /*notification*/) {
    // A return noticed by a call of this queue's own work: that work goes on by itself, and a run started from
    // it would start the next one whenever one of its calls fails and a later one gets through.
    if (queue_->isCurrent()) return;
    // Triggers are not merged: a change posted from another thread during a run adds a further
    // complete run behind it, and three such posts add three.
    runSynchronization();
}

void SynchronizationRunner::authManagerDidFinishAuthorization(const NSNotification& notification) {
    // The user info is copied into the block, since the notification is only a reference and the
    // block runs after this handler may have returned.
    NSOperationQueue::mainQueue()->addOperationWithBlock([userInfo = notification.userInfo] {
        auto type = userInfo.find(AuthManagerLoginTypeKey);
        if (type == userInfo.end() || !type->second.isString()) return;
        if (*type->second.stringPtr() != AuthManagerMobileLoginType) return;
        // Any link of this chain can be null, for instance before a window has a root; the
        // reminder is then dropped, not postponed.
        auto delegate = UIApplication::sharedApplication()->delegate();
        auto window = delegate ? delegate->window() : nullptr;
        auto root = window ? window->rootViewController() : nullptr;
        if (!root) return;
        AuthManager::sharedManager()->remindAboutObsoleteMobileAuthorization(root, {}, nullptr);
    });
}

void SynchronizationRunner::serviceManagerDidRefuseCards(const NSNotification& notification) {
    // The reason is reduced to a bool before the change of queue, so the block needs nothing from
    // the notification. A missing reason, one that is not a string or one with another text leaves
    // noRoom false, and the alert then shows "Cards refused too many".
    const auto reason = notification.userInfo.find(CardsRefusalReasonKey);
    const bool noRoom = reason != notification.userInfo.end() && reason->second.isString() &&
                        *reason->second.stringPtr() == CardsRefusalNoRoom;
    NSOperationQueue::mainQueue()->addOperationWithBlock([noRoom] {
        auto alert = std::make_shared<UIAlertView>(localized("Cards not synchronized title"),
                                                   localized(noRoom ? "Cards refused no room" : "Cards refused too many"),
                                                   nullptr, localized("Ok"));
        alert->show();
    });
}

void SynchronizationRunner::registerObservers() {
    // Starting from no registrations makes a repeated call harmless; two entries for one
    // notification could turn a single reachability change into two runs.
    removeObservers();
    NSNotificationCenter::defaultCenter().addObserver(sharedAs<SynchronizationRunner>(), CardsRefusedNotification,
                                                      &SynchronizationRunner::serviceManagerDidRefuseCards);
    NSNotificationCenter::defaultCenter().addObserver(sharedAs<SynchronizationRunner>(),
                                                      AuthManagerDidFinishAuthorizationNotification,
                                                      &SynchronizationRunner::authManagerDidFinishAuthorization);
    NSNotificationCenter::defaultCenter().addObserver(sharedAs<SynchronizationRunner>(),
                                                      ServiceManagerDidChangeReachabilityNotification,
                                                      &SynchronizationRunner::serviceManagerDidChangeReachability);
}

void SynchronizationRunner::removeObservers() {
    // The cast to const void* gives the start of the most derived object, not of a base part, so
    // all three registrations are looked up under one identity.
    NSNotificationCenter::defaultCenter().removeObserver(dynamic_cast<const void*>(this));
}
