/*
 * Connects one shared picture of the world (authorisation, prompt answer, beacons in range, last
 * fix) to the managers registered with it. A simulator call changes that picture under its lock,
 * takes a snapshot, then walks the managers still alive and works out what each has to report.
 * Events leave through State::deliver, which posts them to the manager's queue, so no callback
 * runs inside the call that caused it. The shared mutex and a manager's own mutex are not held
 * together: code takes a snapshot first, locks the manager second, and delivers after unlocking.
 */
#include "location/CLLocationManager.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>

#include "dispatch/DispatchQueue.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"

// Kept apart from the manager so that the registry and the ranging timer can refer to it weakly.
// The manager holds the lasting reference; its mutex guards the fields below.
struct CLLocationManager::State {
    std::mutex mutex;
    // Weak because the manager owns this state; a strong pointer back would keep both alive for
    // good. It is empty until a setter or start method fills it, and events delivered before that
    // are dropped.
    std::weak_ptr<CLLocationManager> owner;
    std::shared_ptr<DispatchQueue> queue;  // where the delegate hears the manager
    std::weak_ptr<CLLocationManagerDelegate> delegate;
    CLLocationAccuracy desiredAccuracy = kCLLocationAccuracyBest;
    CLLocationDistance distanceFilter = kCLDistanceFilterNone;
    bool pausesAutomatically = true;
    // Records that the client wants updates, not that fixes are flowing; it stays set while
    // permission is lacking, so a later grant can begin reporting.
    bool updating = false;
    std::vector<std::shared_ptr<CLRegion>> monitored;
    // The last state recorded for each monitored region, against which updateRegions looks for
    // changes.
    std::map<std::string, CLRegionState> regionStates;  // by region identifier
    std::vector<std::shared_ptr<CLBeaconRegion>> ranged;
    // True while a tick is queued, so that repeated starts do not create parallel timer chains.
    bool rangingTickArmed = false;

    using Event = std::function<void(CLLocationManagerDelegate&, CLLocationManager&)>;
    // Hands the event to the delegate on the manager's queue, if both are still there then.
    void deliver(Event event) {
        std::weak_ptr<CLLocationManager> weakOwner;
        std::shared_ptr<DispatchQueue> target;
        {
            // The mutex is not recursive, so deliver must be called without holding it.
            std::lock_guard lock(mutex);
            weakOwner = owner;
            target = queue;
        }
        // The closure holds the manager weakly, so a queued event does not prolong its life.
        target->async([weakOwner, event = std::move(event)] {
            auto manager = weakOwner.lock();
            if (!manager) return;
            // The delegate is looked up when the event runs, not when it was posted: after a
            // change of delegate, events still queued go to the new one. No lock is held during
            // the callback, so it may call back into the manager.
            auto d = manager->delegate();
            if (d) event(*d, *manager);
        });
    }
};

namespace {

struct Environment {
    std::mutex mutex;
    CLAuthorizationStatus status = CLAuthorizationStatus::NotDetermined;
    // The preset reply to a prompt, kept separate from the status in force; request() turns one
    // into the other.
    CLAuthorizationStatus answer = CLAuthorizationStatus::AuthorizedAlways;
    std::vector<std::shared_ptr<CLBeacon>> beacons;
    std::shared_ptr<CLLocation> location;
    // Weak entries, so being registered does not keep a manager's state alive; liveManagers drops
    // the dead ones.
    std::vector<std::weak_ptr<CLLocationManager::State>> managers;
};

Environment& environment() {
    static Environment* env = new Environment;  // outlives every manager
    return *env;
}

// Enough for fixes and ranging. Region monitoring needs more and compares with AuthorizedAlways
// directly.
bool canLocate(CLAuthorizationStatus status) {
    return status == CLAuthorizationStatus::AuthorizedAlways || status == CLAuthorizationStatus::AuthorizedWhenInUse;
}

// Returns strong references, so the states stay valid while the caller walks them after the shared
// lock is released.
std::vector<std::shared_ptr<CLLocationManager::State>> liveManagers() {
    auto& env = environment();
    std::lock_guard lock(env.mutex);
    std::vector<std::shared_ptr<CLLocationManager::State>> out;
    // One pass does two jobs: the predicate removes expired entries and collects the live ones.
    std::erase_if(env.managers, [&](const std::weak_ptr<CLLocationManager::State>& weak) {
        auto state = weak.lock();
        if (!state) return true;
        out.push_back(std::move(state));
        return false;
    });
    return out;
}

struct Snapshot {
    CLAuthorizationStatus status;
    std::vector<std::shared_ptr<CLBeacon>> beacons;
    std::shared_ptr<CLLocation> location;
};

// Copies all three values under one lock, so a decision based on them sees status, beacons and fix
// from the same moment, and later changes do not disturb it.
Snapshot snapshot() {
    auto& env = environment();
    std::lock_guard lock(env.mutex);
    return {env.status, env.beacons, env.location};
}

// Keeps the input order. For a region with major 5 and no minor, beacons 5/1, 5/2 and 6/1 of its
// UUID give the first two.
std::vector<std::shared_ptr<CLBeacon>> beaconsOf(const CLBeaconRegion& region, const std::vector<std::shared_ptr<CLBeacon>>& beacons) {
    std::vector<std::shared_ptr<CLBeacon>> out;
    for (auto& beacon : beacons)
        if (region.matches(beacon->proximityUUID(), beacon->major(), beacon->minor())) out.push_back(beacon);
    return out;
}

// One matching beacon is enough for Inside, so going from two beacons to one changes nothing; only
// losing the last gives Outside.
CLRegionState stateOf(const CLRegion& region, const std::vector<std::shared_ptr<CLBeacon>>& beacons) {
    auto beaconRegion = dynamic_cast<const CLBeaconRegion*>(&region);
    if (!beaconRegion) return CLRegionState::Unknown;  // only beacon regions are heard here
    return beaconsOf(*beaconRegion, beacons).empty() ? CLRegionState::Outside : CLRegionState::Inside;
}

// Reports the beacons of every ranged region.
void reportRanging(CLLocationManager::State& state, const Snapshot& now) {
    if (!canLocate(now.status)) return;
    std::vector<std::shared_ptr<CLBeaconRegion>> ranged;
    {
        // The list is copied because deliver takes the same mutex, which would deadlock if it were
        // still held in the loop below.
        std::lock_guard lock(state.mutex);
        ranged = state.ranged;
    }
    for (auto& region : ranged) {
        auto beacons = beaconsOf(*region, now.beacons);
        state.deliver([beacons, region](CLLocationManagerDelegate& d, CLLocationManager& m) {
            d.locationManagerDidRangeBeacons(m, beacons, region);
        });
    }
}

// Queues one tick, which reports and then calls this function again. The chain ends when no region
// is ranged or the state is gone. If ranging stops and restarts within the second, the pending
// tick carries on and no second one is added.
void armRangingTick(const std::shared_ptr<CLLocationManager::State>& state) {
    std::shared_ptr<DispatchQueue> queue;
    {
        std::lock_guard lock(state->mutex);
        if (state->rangingTickArmed || state->ranged.empty()) return;
        state->rangingTickArmed = true;
        queue = state->queue;
    }
    std::weak_ptr<CLLocationManager::State> weak = state;
    queue->after(1.0, [weak] {
        auto s = weak.lock();
        if (!s) return;
        {
            std::lock_guard lock(s->mutex);
            // Must be cleared before the call to armRangingTick below, which would otherwise
            // return at once and end the chain.
            s->rangingTickArmed = false;
        }
        // A fresh snapshot on each tick, so the report reflects the beacons and permission of that
        // moment. Without permission nothing is reported, but the chain goes on.
        reportRanging(*s, snapshot());
        armRangingTick(s);
    });
}

// Entry and exit for every monitored region whose state changed. `silent` only records the states.
void updateRegions(CLLocationManager::State& state, const Snapshot& now, bool silent) {
    // Without "always" the recorded states are left untouched.
    if (now.status != CLAuthorizationStatus::AuthorizedAlways) return;
    std::vector<std::pair<std::shared_ptr<CLRegion>, CLRegionState>> changes;
    {
        std::lock_guard lock(state.mutex);
        for (auto& region : state.monitored) {
            auto next = stateOf(*region, now.beacons);
            auto& known = state.regionStates[region->identifier()];
            // Changes are only collected here and delivered after unlocking. With a region
            // recorded as Inside and its last beacon gone, next is Outside and an exit is queued;
            // a second call with the same beacons finds no difference.
            if (next != known && next != CLRegionState::Unknown) changes.emplace_back(region, next);
            // Recorded even when silent or when the region's notify flags suppress the event, so
            // that change is not reported later.
            known = next;
        }
    }
    if (silent) return;
    for (auto& [changed, next] : changes) {
        // Captured by name: clang 14 cannot capture a structured binding.
        const auto& region = changed;
        if (next == CLRegionState::Inside && region->notifyOnEntry())
            state.deliver([region](CLLocationManagerDelegate& d, CLLocationManager& m) { d.locationManagerDidEnterRegion(m, region); });
        else if (next == CLRegionState::Outside && region->notifyOnExit())
            state.deliver([region](CLLocationManagerDelegate& d, CLLocationManager& m) { d.locationManagerDidExitRegion(m, region); });
    }
}

// Sends the fix only if there is one, use is authorised and this manager has updates switched on.
void reportLocation(CLLocationManager::State& state, const std::shared_ptr<CLLocation>& location, CLAuthorizationStatus status) {
    if (!location || !canLocate(status)) return;
    {
        std::lock_guard lock(state.mutex);
        if (!state.updating) return;
    }
    state.deliver([location](CLLocationManagerDelegate& d, CLLocationManager& m) {
        d.locationManagerDidUpdateLocations(m, {location});
    });
}

void changeStatus(CLAuthorizationStatus status) {
    {
        auto& env = environment();
        std::lock_guard lock(env.mutex);
        // Setting the status already in force produces no event.
        if (env.status == status) return;
        env.status = status;
    }
    auto now = snapshot();
    for (auto& state : liveManagers()) {
        // Posted before the calls below, so the new status is queued ahead of any fix or ranging
        // result it makes possible.
        state->deliver([status](CLLocationManagerDelegate& d, CLLocationManager& m) {
            d.locationManagerDidChangeAuthorizationStatus(m, status);
        });
        // What was waiting for the permission starts now.
        updateRegions(*state, now, true);
        reportLocation(*state, now.location, now.status);
        reportRanging(*state, now);
    }
}

// Prompts only while the status is undetermined. The lock ends before changeStatus, which takes it
// again.
void request(CLAuthorizationStatus wanted) {
    CLAuthorizationStatus answer;
    {
        auto& env = environment();
        std::lock_guard lock(env.mutex);
        if (env.status != CLAuthorizationStatus::NotDetermined) return;
        answer = env.answer;
    }
    // A full yes grants just what was asked: AuthorizedAlways becomes AuthorizedWhenInUse for a
    // "when in use" request. Other answers stand, so AuthorizedWhenInUse given to an "always"
    // request stays as it is.
    if (answer == CLAuthorizationStatus::AuthorizedAlways) answer = wanted;
    changeStatus(answer);
}

// Call with the manager's mutex held. A replacement goes to the end of the list rather than taking
// the old position.
template <class Region>
void replaceByIdentifier(std::vector<std::shared_ptr<Region>>& list, const std::shared_ptr<Region>& region) {
    std::erase_if(list, [&](const std::shared_ptr<Region>& r) { return r->identifier() == region->identifier(); });
    list.push_back(region);
}

}  // namespace

CLLocationManager::CLLocationManager() : state_(std::make_shared<State>()) {
    // Chosen once from the constructing thread and not changed afterwards.
    state_->queue = NSThread::isMainThread() ? DispatchQueue::main() : DispatchQueue::serial("com.zendarox.location");
    auto& env = environment();
    std::lock_guard lock(env.mutex);
    env.managers.push_back(state_);
}

CLLocationManager::~CLLocationManager() = default;

CLAuthorizationStatus CLLocationManager::authorizationStatus() {
    auto& env = environment();
    std::lock_guard lock(env.mutex);
    return env.status;
}

std::shared_ptr<CLLocationManagerDelegate> CLLocationManager::delegate() const {
    std::lock_guard lock(state_->mutex);
    return state_->delegate.lock();
}

void CLLocationManager::setDelegate(const std::shared_ptr<CLLocationManagerDelegate>& delegate) {
    std::lock_guard lock(state_->mutex);
    // The owner is known only once the manager is shared; events need it to reach the delegate.
    if (state_->owner.expired()) state_->owner = sharedAs<CLLocationManager>();
    state_->delegate = delegate;
}

CLLocationAccuracy CLLocationManager::desiredAccuracy() const {
    std::lock_guard lock(state_->mutex);
    return state_->desiredAccuracy;
}

void CLLocationManager::setDesiredAccuracy(CLLocationAccuracy accuracy) {
    std::lock_guard lock(state_->mutex);
    state_->desiredAccuracy = accuracy;
}

CLLocationDistance CLLocationManager::distanceFilter() const {
    std::lock_guard lock(state_->mutex);
    return state_->distanceFilter;
}

void CLLocationManager::setDistanceFilter(CLLocationDistance distance) {
    std::lock_guard lock(state_->mutex);
    state_->distanceFilter = distance;
}

bool CLLocationManager::pausesLocationUpdatesAutomatically() const {
    std::lock_guard lock(state_->mutex);
    return state_->pausesAutomatically;
}

void CLLocationManager::setPausesLocationUpdatesAutomatically(bool pauses) {
    std::lock_guard lock(state_->mutex);
    state_->pausesAutomatically = pauses;
}

void CLLocationManager::requestAlwaysAuthorization() { request(CLAuthorizationStatus::AuthorizedAlways); }

void CLLocationManager::requestWhenInUseAuthorization() { request(CLAuthorizationStatus::AuthorizedWhenInUse); }

void CLLocationManager::startUpdatingLocation() {
    {
        std::lock_guard lock(state_->mutex);
        // Filled here too, since updates may start before a delegate is set.
        if (state_->owner.expired()) state_->owner = sharedAs<CLLocationManager>();
        // A repeated start reports neither the current fix nor the denial again until updates are
        // stopped.
        if (state_->updating) return;
        state_->updating = true;
    }
    auto now = snapshot();
    if (now.status == CLAuthorizationStatus::Denied || now.status == CLAuthorizationStatus::Restricted) {
        state_->deliver([](CLLocationManagerDelegate& d, CLLocationManager& m) {
            d.locationManagerDidFailWithError(m, NSError(std::string(kCLErrorDomain), kCLErrorDenied, "Location use is denied"));
        });
        return;
    }
    // While the status is undetermined this sends nothing; changeStatus reports the fix once
    // permission is given.
    reportLocation(*state_, now.location, now.status);
}

// Prevents further fixes from being posted; one already queued is still delivered.
void CLLocationManager::stopUpdatingLocation() {
    std::lock_guard lock(state_->mutex);
    state_->updating = false;
}

bool CLLocationManager::isUpdatingLocation() const {
    std::lock_guard lock(state_->mutex);
    return state_->updating;
}

// Independent of whether updates are running: null without authorisation or when no fix is known.
std::shared_ptr<CLLocation> CLLocationManager::location() const {
    auto now = snapshot();
    return canLocate(now.status) ? now.location : nullptr;
}

std::vector<std::shared_ptr<CLRegion>> CLLocationManager::monitoredRegions() const {
    std::lock_guard lock(state_->mutex);
    return state_->monitored;
}

void CLLocationManager::startMonitoringForRegion(const std::shared_ptr<CLRegion>& region) {
    if (!region) return;
    auto now = snapshot();
    {
        std::lock_guard lock(state_->mutex);
        if (state_->owner.expired()) state_->owner = sharedAs<CLLocationManager>();
        replaceByIdentifier(state_->monitored, region);
        // The starting state for later comparisons. If a beacon is already in range, Inside is
        // recorded without an entry event, and its departure then gives an exit. Without "always"
        // the state is Unknown until changeStatus records it silently.
        state_->regionStates[region->identifier()] =
            now.status == CLAuthorizationStatus::AuthorizedAlways ? stateOf(*region, now.beacons) : CLRegionState::Unknown;
    }
    // The region stays in the list despite the failure, so a later grant of "always" brings it
    // into use. An undetermined status is not a failure and gets the normal start event.
    if (now.status == CLAuthorizationStatus::Denied || now.status == CLAuthorizationStatus::Restricted ||
        now.status == CLAuthorizationStatus::AuthorizedWhenInUse) {
        state_->deliver([region](CLLocationManagerDelegate& d, CLLocationManager& m) {
            d.locationManagerMonitoringDidFailForRegion(
                m, region, NSError(std::string(kCLErrorDomain), kCLErrorRegionMonitoringDenied, "Region monitoring is denied"));
        });
        return;
    }
    state_->deliver([region](CLLocationManagerDelegate& d, CLLocationManager& m) { d.locationManagerDidStartMonitoringForRegion(m, region); });
}

void CLLocationManager::stopMonitoringForRegion(const std::shared_ptr<CLRegion>& region) {
    if (!region) return;
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->monitored, [&](const std::shared_ptr<CLRegion>& r) { return r->identifier() == region->identifier(); });
    // Forgets the state with the region, so the identifier starts afresh if monitored again.
    state_->regionStates.erase(region->identifier());
}

std::vector<std::shared_ptr<CLBeaconRegion>> CLLocationManager::rangedRegions() const {
    std::lock_guard lock(state_->mutex);
    return state_->ranged;
}

void CLLocationManager::startRangingBeaconsInRegion(const std::shared_ptr<CLBeaconRegion>& region) {
    if (!region) return;
    auto now = snapshot();
    {
        std::lock_guard lock(state_->mutex);
        if (state_->owner.expired()) state_->owner = sharedAs<CLLocationManager>();
        replaceByIdentifier(state_->ranged, region);
    }
    if (now.status == CLAuthorizationStatus::Denied || now.status == CLAuthorizationStatus::Restricted) {
        state_->deliver([region](CLLocationManagerDelegate& d, CLLocationManager& m) {
            d.locationManagerRangingBeaconsDidFailForRegion(
                m, region, NSError(std::string(kCLErrorDomain), kCLErrorRangingUnavailable, "Ranging is denied"));
        });
        return;
    }
    // Reports at once instead of waiting for the first tick. With an undetermined status this is
    // skipped, yet the tick below is still armed and begins reporting when permission arrives.
    if (canLocate(now.status)) {
        auto beacons = beaconsOf(*region, now.beacons);
        state_->deliver([beacons, region](CLLocationManagerDelegate& d, CLLocationManager& m) {
            d.locationManagerDidRangeBeacons(m, beacons, region);
        });
    }
    armRangingTick(state_);
}

// Any region object with the same identifier will do. The timer is not cancelled; its next tick
// finds the list empty and does not queue another.
void CLLocationManager::stopRangingBeaconsInRegion(const std::shared_ptr<CLBeaconRegion>& region) {
    if (!region) return;
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->ranged, [&](const std::shared_ptr<CLBeaconRegion>& r) { return r->identifier() == region->identifier(); });
}

void CLLocationSimulator::setAuthorizationAnswer(CLAuthorizationStatus answer) {
    auto& env = environment();
    std::lock_guard lock(env.mutex);
    env.answer = answer;
}

void CLLocationSimulator::setAuthorizationStatus(CLAuthorizationStatus status) { changeStatus(status); }

// Replaces the whole set rather than adding to it. Each manager gets its entries and exits before
// its ranging results, both worked out from one snapshot.
void CLLocationSimulator::setBeaconsInRange(std::vector<std::shared_ptr<CLBeacon>> beacons) {
    {
        auto& env = environment();
        std::lock_guard lock(env.mutex);
        env.beacons = std::move(beacons);
    }
    auto now = snapshot();
    for (auto& state : liveManagers()) {
        updateRegions(*state, now, false);
        reportRanging(*state, now);
    }
}

std::vector<std::shared_ptr<CLBeacon>> CLLocationSimulator::beaconsInRange() { return snapshot().beacons; }

// A null location clears the known fix without an event.
void CLLocationSimulator::moveTo(std::shared_ptr<CLLocation> location) {
    {
        auto& env = environment();
        std::lock_guard lock(env.mutex);
        env.location = location;
    }
    auto now = snapshot();
    for (auto& state : liveManagers()) reportLocation(*state, now.location, now.status);
}

// Writes the shared values directly instead of going through changeStatus, so delegates hear
// nothing. Managers stay registered and keep their own regions and update flag.
void CLLocationSimulator::reset() {
    auto& env = environment();
    std::lock_guard lock(env.mutex);
    env.status = CLAuthorizationStatus::NotDetermined;
    env.answer = CLAuthorizationStatus::AuthorizedAlways;
    env.beacons.clear();
    env.location = nullptr;
}
