// The application delegate's opened URLs: campaign links reported and remembered as the install's origin.
#include "analytics/EventsTracker.h"
#include "app/AppDelegate.h"
#include "app/CampaignParameters.h"
#include "clients/WebAnalytics.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "clients/SocialAppEvents.h"
#include "store/UserDefaults.h"
#include "util/String+Extensions.h"

bool AppDelegate::applicationOpenURL(UIApplication&, const NSURL& url, const std::optional<std::string>& sourceApplication,
                                     const Value&) {
    auto campaign = CampaignParameters::fromURLText(url.absoluteString());
    // A link that names no source is credited to its host, and the medium is then replaced by
    // "referrer" even if the link gave one. So after this step any URL with a host has a source,
    // and only one with neither host nor source skips the storing below.
    if (!url.host().empty() && !campaign.source) {
        campaign.medium = std::string("referrer");
        campaign.source = url.host();
    }

    // Without a tracking identifier the hit is not sent; the install is still marked.
    auto trackingId = NSBundle::mainBundle()->objectForInfoDictionaryKey(kWebAnalyticsTrackingKey);
    if (const auto* identifier = trackingId.stringPtr()) {
        auto tracker = WebAnalytics::sharedInstance().trackerWithName(EventsTracker::kTrackerName, *identifier);
        auto builder = WebAnalyticsHitBuilder::createScreenView();
        // The names are paired with campaign.fields() by index. Both lists must keep the same
        // order, and fields() must not grow beyond these six, or values would be sent under wrong
        // names or read past the end.
        static constexpr std::string_view kFieldNames[] = {
            WebAnalyticsField::CampaignSource,  WebAnalyticsField::CampaignMedium,  WebAnalyticsField::CampaignName,
            WebAnalyticsField::CampaignKeyword, WebAnalyticsField::CampaignContent, WebAnalyticsField::CampaignId};
        auto fields = campaign.fields();
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (*fields[i].value) builder.set(*fields[i].value, kFieldNames[i]);
        tracker->setAllowIDFACollection(true);
        tracker->send(builder.build());
    }

    if (campaign.source) {
        ValueDictionary attributes;
        for (const auto& field : campaign.fields())
            if (*field.value) attributes[std::string(field.attribute)] = Value(**field.value);
        NSLog("received campaign attributes: {}", Value(attributes).description());
        // Percent-encoded: a campaign value must not be able to add pairs of its own.
        std::string query = stringWithQueryParameters(attributes);
        auto defaults = UserDefaults::sharedDefaults();
        // This replaces the "organic" that applyDefaultParameters stores at launch. Later launches
        // keep it, because that method leaves a stored type alone; a later link with a source
        // overwrites the attributes again.
        defaults->setInstallType(std::string("none_organic"));
        defaults->setInstallAttributes(query);
        EventsTracker::sharedTracker()->sendEvent(EventsTracker::Event::GoogleCampaignInstall,
                                                  Value(ValueDictionary{{"referrer", Value(query)}}),
                                                  EventsTracker::Analytics::Zendarox);
    }
    // The answer is that of the social client alone: a campaign reported and stored above does not
    // by itself make the URL count as handled.
    return SocialAppEvents::applicationOpenURL(url, sourceApplication);
}
