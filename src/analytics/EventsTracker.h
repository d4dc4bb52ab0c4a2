#pragma once
// EventsTracker: the one place through which the application reports what its user does. An event goes at
// once to each chosen destination: the back end's event log (queued by ServiceManager), the web-analytics
// client (an event hit of category "user") and the tag-management data layer. The tracker also opens the tag
// container at launch and offers three calls that feed the data layer alone.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "clients/TagManager.h"
#include "foundation/NSObject.h"
#include "foundation/Value.h"

class EventsTracker : public NSObject, public TagContainerOpenerNotifier {
public:
    // Destinations of an event.
    struct Analytics {
        std::uint64_t rawValue = 0;

        constexpr Analytics() = default;
        constexpr explicit Analytics(std::uint64_t raw) : rawValue(raw) {}
        constexpr Analytics(std::initializer_list<Analytics> members) {
            for (auto m : members) rawValue |= m.rawValue;
        }
        static const Analytics None;
        static const Analytics Zendarox;  // the back end's event log
        static const Analytics Google;    // the web-analytics client
        static const Analytics Tag;       // the tag-management data layer
        static const Analytics All;       // every bit of the low byte

        constexpr bool contains(Analytics member) const { return (rawValue & member.rawValue) == member.rawValue; }
        // Chosen when the sets share a bit.
        constexpr bool intersects(Analytics member) const { return (rawValue & member.rawValue) != 0; }
        constexpr Analytics unionWith(Analytics other) const { return Analytics(rawValue | other.rawValue); }
        constexpr Analytics intersection(Analytics other) const { return Analytics(rawValue & other.rawValue); }
        constexpr Analytics operator|(Analytics other) const { return unionWith(other); }
        constexpr Analytics operator&(Analytics other) const { return intersection(other); }
        constexpr explicit operator bool() const { return rawValue != 0; }
        constexpr bool operator==(const Analytics&) const = default;
    };

    // The named usage events; the raw value is the name that reaches every destination.
    enum class Event {
        FirstCardFirstSession,
        FirstCardMainScreen,
        AuthFirstSession,
        AuthMainScreen,
        AuthSettings,
        AuthNotification,
        FirstSessionPassed,
        FirstSessionPushSkipped,
        GoogleOrganicInstall,
        GoogleCampaignInstall,
        AppsFlyerOrganicInstall,
        AppsFlyerCampaignInstall,
        AppInstalled,
        AppOpened,
        AppComeBack,
        KelvoMobileInstalled,
        KelvoMobileMissed,
        HardwareCardActivation,
        HardwareCardWriting,
        HardwareCardBatteryRead,
        HardwareCardVoltageRead,
        BannerKelvoMobileActivated,
        BannerKelvoOppActivated,
        BannerKelvoFinesActivated,
        BannerKelvoContaierShowed,
        KelvoOfferOpened,
        CardViewed,
        GenericCardOpened,
        KelvoCardOpened,
        KelvoCardInserted,
        KelvoCardDeleted,
        GenericCardInserted,
        GenericCardDeleted,
        GenericCardModified,
        AppAlive,
        ReviewBannerPromptDiscarded,
        ReviewBannerPromptAgreed,
        ReviewBannerActionDiscarded,
        ReviewBannerActionAgreed,
        ReviewBannerReasonDiscarded,
        ReviewBannerReasonAgreed,
        ReviewBannerPromptSkipped,
        ReviewBannerPromptPresented,
        CardsList,
        SpecialOfferPushOpened,
        SpecialOfferCardOpened,
        SpecialOfferScreenOpened,
        SpecialOfferScreenClosed,
        SpecialOfferActivated,
    };
    static constexpr int kEventCount = 49;
    static std::string_view rawValue(Event event);
    // The case of exactly that name, or none.
    static std::optional<Event> eventWithRawValue(std::string_view name);
    // The case's position in the list.
    static int hashValue(Event event) { return static_cast<int>(event); }

    static std::shared_ptr<EventsTracker> sharedTracker();

    void sendEvent(const std::string& name, const std::optional<Value>& options = std::nullopt,
                   Analytics analytics = Analytics::Zendarox);
    void sendEvent(Event event, const std::optional<Value>& options = std::nullopt,
                   Analytics analytics = Analytics::Zendarox);

    // Opens the tag container (a fresh copy preferred); an empty identifier opens nothing.
    void openTagContainer(const std::string& containerId);
    void containerAvailable(const std::shared_ptr<TagContainer>& container) override;

    // Data-layer-only events.
    void sendTagScreenView(const std::string& screen);
    void sendTagEventAction(const std::string& action, const std::string& type, const std::string& label);
    void sendTagErrorScreen(const std::string& screen, const std::string& location, const std::string& type,
                            const std::string& name);

    // The Info dictionary key of the web-analytics tracking identifier.
    static constexpr std::string_view kWebAnalyticsTrackingIdInfoKey = "ZDWebAnalyticsTrackingID";
    // The name of the one web-analytics tracker.
    static constexpr std::string_view kTrackerName = "tracker";

    EventsTracker() = default;
};

inline constexpr EventsTracker::Analytics EventsTracker::Analytics::None{std::uint64_t{0}};
inline constexpr EventsTracker::Analytics EventsTracker::Analytics::Zendarox{std::uint64_t{1}};
inline constexpr EventsTracker::Analytics EventsTracker::Analytics::Google{std::uint64_t{2}};
inline constexpr EventsTracker::Analytics EventsTracker::Analytics::Tag{std::uint64_t{4}};
inline constexpr EventsTracker::Analytics EventsTracker::Analytics::All{std::uint64_t{255}};
