/*
 * Turns one call into up to three reports, one for each destination whose bit is set in the
 * caller's Analytics value. An Event is first mapped to its text through a table indexed by the
 * enum, then takes the same path as a free-form name. Each destination is handled on its own, so
 * one that cannot be used does not hold back the next. The data-layer helpers at the end only
 * build an option dictionary and go through that same path, while opening a tag container is a
 * separate job whose outcome is just logged.
 */
#include "analytics/EventsTracker.h"

#include <array>

#include "clients/WebAnalytics.h"
#include "api/ServiceManager.h"
#include "api/ServiceSupport.h"
#include "dispatch/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "store/UserDefaults.h"
#include "transport/HTTPClientRequest.h"

namespace {

// Indexed by the numeric value of Event, so the order must follow the enum exactly:
// AuthNotification is 5 and picks "auth_2_days_notification". A case added to the enum needs its
// name at the same position and a higher kEventCount. Too many names fail to compile, but a
// missing one compiles and leaves an empty name at the end.
constexpr std::array<std::string_view, EventsTracker::kEventCount> kEventNames = {
    "first_card_first_session",
    "first_card_main_screen",
    "auth_first_session",
    "auth_main_screen",
    "auth_settings",
    "auth_2_days_notification",
    "first_session_passed",
    "first_session_ended_by_push",
    "ga_organic_install",
    "ga_none_organic_install",
    "af_organic_install",
    "af_none_organic_install",
    "app_installed",
    "app_open",
    "app_come_back",
    "kelvomobile_installed",
    "kelvomobile_not_installed",
    "hw_card_activation",
    "hw_card_write",
    "hw_card_battery_read",
    "hw_card_voltage_read",
    "kelvo_mobile_icon_banner_tap",
    "kelvo_opp_icon_banner_tap",
    "kelvo_fines_icon_banner_tap",
    "kelvo_triple_banner_view",
    "offer_kelvo_offers_list_touch",
    "card_view_time",
    "card_view",
    "kelvo_card_view",
    "new_kelvo_card",
    "delete_kelvo_card",
    "new_card",
    "delete_card",
    "edit_card",
    "i_am_alive",
    "Banner1No",
    "Banner1Yes",
    "Banner2No",
    "Banner2Yes",
    "Banner3No",
    "Banner3Yes",
    "BannerNotShown",
    "BannerShown",
    "cards_list",
    "offer_remote_push_touch",
    "offer_card_detail_touch",
    "offer_coupon_show",
    "offer_coupon_back_button",
    "offer_coupon_touch",
};

// An option value as a hit field's text.
std::string fieldText(const Value& value) {
    // Text goes through unchanged; other kinds of value take the same text form as a request
    // parameter.
    if (auto* s = value.stringPtr()) return *s;
    return HTTPClient::Request::textForm(value);
}

}  // namespace

// The index is not range-checked, so the argument must be a declared case and not an arbitrary
// integer cast to Event.
std::string_view EventsTracker::rawValue(Event event) { return kEventNames[static_cast<std::size_t>(event)]; }

std::optional<EventsTracker::Event> EventsTracker::eventWithRawValue(std::string_view name) {
    // The position found is the enum value, which makes this the inverse of rawValue: "app_open"
    // is at 13 and gives AppOpened. The comparison is case-sensitive.
    for (std::size_t i = 0; i < kEventNames.size(); ++i)
        if (kEventNames[i] == name) return static_cast<Event>(i);
    return std::nullopt;
}

std::shared_ptr<EventsTracker> EventsTracker::sharedTracker() {
    static DispatchOnceToken once;
    static auto& shared = *new std::shared_ptr<EventsTracker>;  // never freed: other threads may use it during exit
    dispatchOnce(once, [] { shared = std::make_shared<EventsTracker>(); });
    return shared;
}

void EventsTracker::sendEvent(Event event, const std::optional<Value>& options, Analytics analytics) {
    sendEvent(std::string(rawValue(event)), options, analytics);
}

void EventsTracker::sendEvent(const std::string& name, const std::optional<Value>& options, Analytics analytics) {
    // Points into options without copying. Options that are not a dictionary give null here: the
    // web-analytics hit and the data layer then go without them, while ServiceManager still
    // receives the value as passed.
    const ValueDictionary* optionFields = options ? options->dictionaryPtr() : nullptr;

    // The three tests are independent and not alternatives: Google | Tag is 6 and passes this one
    // and the last, All passes all three, None passes none.
    if (analytics.intersects(Analytics::Google)) {
        auto trackingId = NSBundle::mainBundle()->objectForInfoDictionaryKey(kWebAnalyticsTrackingIdInfoKey).asString();
        // Without an identifier only this destination is skipped; the ones below still run.
        if (!trackingId) {
            ZDLogError("[GA] No tracking identifier in the Info dictionary; event {} not sent", name);
        } else {
            auto tracker = WebAnalytics::sharedInstance().trackerWithName(kTrackerName, *trackingId);
            auto builder = WebAnalyticsHitBuilder::createEventWithCategory("user", name, "", std::nullopt);
            if (optionFields)
                for (auto& [key, value] : *optionFields) builder.set(fieldText(value), key);
            tracker->setAllowIDFACollection(true);
            // Built once and used for both sending and logging, so the log line shows the fields
            // that were sent, in the form {a: 1, b: 2}.
            auto hit = builder.build();
            tracker->send(hit);
            std::string text;
            for (auto& [key, value] : hit) text += (text.empty() ? "" : ", ") + key + ": " + value;
            ZDLogVerbose("[GA] Event: {{{}}}", text);
        }
    }

    if (analytics.intersects(Analytics::Zendarox)) {
        ServiceManager::sharedManager()->sendEvent(name, options);
        ZDLogVerbose("[API] Event: {}", name);
    }

    if (analytics.intersects(Analytics::Tag)) {
        ValueDictionary update;
        if (optionFields) update = *optionFields;
        // Written after the options are copied in, so an option called "event" cannot replace the
        // event's name. In the same way "user_id" comes only from the stored phone: a caller's own
        // value is overwritten, or erased when no phone is stored.
        update["event"] = name;
        if (auto userId = UserDefaults::sharedDefaults()->cypheredAuthPhone()) update["user_id"] = *userId;
        else update.erase("user_id");
        TagManager::instance().dataLayer().push(update);
        // The user id is the phone number with each digit swapped for a fixed letter, which is easily undone:
        // the log shows it masked.
        ValueDictionary logged = update;
        if (auto it = logged.find("user_id"); it != logged.end()) it->second = Value(service::masked(it->second.asString()));
        ZDLogVerbose("[Tag] Event: {}", Value(logged).description());
    }
}

void EventsTracker::openTagContainer(const std::string& containerId) {
    if (containerId.empty()) return;
    // The tracker passes itself as the notifier, which brings the result to containerAvailable.
    // The weak pointer keeps the opener from prolonging the tracker's life.
    TagManager::instance().openContainerById(containerId, TagOpenType::PreferFresh, std::nullopt,
                                             std::weak_ptr<TagContainerOpenerNotifier>(sharedAs<EventsTracker>()));
}

void EventsTracker::containerAvailable(const std::shared_ptr<TagContainer>& container) {
    ZDLogVerbose("Tag container opened {}", container ? container->containerId() : std::string());
}

void EventsTracker::sendTagScreenView(const std::string& screen) {
    // The screen travels as an option; sendEvent adds "event" and, when a phone is stored,
    // "user_id" to the same dictionary.
    sendEvent("screenView", Value(ValueDictionary{{"screen", screen}}), Analytics::Tag);
}

void EventsTracker::sendTagEventAction(const std::string& action, const std::string& type, const std::string& label) {
    sendEvent("ravelo_zendar_event",
              Value(ValueDictionary{{"action", action}, {"action_type", type}, {"action_label", label}}), Analytics::Tag);
}

void EventsTracker::sendTagErrorScreen(const std::string& screen, const std::string& location, const std::string& type,
                                       const std::string& name) {
    sendEvent("ravelo_zendar_error",
              Value(ValueDictionary{{"error_screen", screen}, {"error_location", location}, {"error_type", type},
                                    {"error_name", name}}),
              Analytics::Tag);
}
