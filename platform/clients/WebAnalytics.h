#pragma once
// The web-analytics client: one shared instance holding trackers by name, hit builders that make field maps
// (events, screen views, campaign fields read from a URL), and trackers that send those maps. The stand-in
// sends nothing over the network: every tracker keeps the hits it was given, in order.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSObject.h"

// The field names of a hit.
namespace WebAnalyticsField {
inline constexpr std::string_view HitType = "&t";
inline constexpr std::string_view EventCategory = "&ec";
inline constexpr std::string_view EventAction = "&ea";
inline constexpr std::string_view EventLabel = "&el";
inline constexpr std::string_view EventValue = "&ev";
inline constexpr std::string_view ScreenName = "&cd";
inline constexpr std::string_view ClientId = "&cid";
inline constexpr std::string_view TrackingId = "&tid";
inline constexpr std::string_view CampaignSource = "&cs";
inline constexpr std::string_view CampaignMedium = "&cm";
inline constexpr std::string_view CampaignName = "&cn";
inline constexpr std::string_view CampaignKeyword = "&ck";
inline constexpr std::string_view CampaignContent = "&cc";
inline constexpr std::string_view CampaignId = "&ci";
}  // namespace WebAnalyticsField

using WebAnalyticsHit = std::map<std::string, std::string, std::less<>>;

class WebAnalyticsTracker : public NSObject {
public:
    WebAnalyticsTracker(std::string name, std::string trackingId);

    const std::string& name() const { return name_; }
    const std::string& trackingId() const { return trackingId_; }

    // Tracker fields, sent with every hit; "&cid" (a random client identifier) and "&tid" are set from the
    // start. No value removes the field.
    void set(std::string_view field, const std::optional<std::string>& value);
    std::optional<std::string> get(std::string_view field) const;

    bool allowIDFACollection() const;
    void setAllowIDFACollection(bool allow);

    // Sends a built hit: the tracker's fields under the hit's own.
    void send(const WebAnalyticsHit& hit);
    // Every hit sent so far, as it went out.
    std::vector<WebAnalyticsHit> sentHits() const;

private:
    const std::string name_;
    const std::string trackingId_;
    mutable std::mutex mutex_;
    WebAnalyticsHit fields_;
    bool allowIDFACollection_ = false;
    std::vector<WebAnalyticsHit> sent_;
};

class WebAnalytics {
public:
    static WebAnalytics& sharedInstance();

    // The tracker of that name, created with the tracking identifier on first use (a later call with another
    // identifier gets the existing tracker). The first tracker made becomes the default one.
    std::shared_ptr<WebAnalyticsTracker> trackerWithName(std::string_view name, std::string_view trackingId);
    std::shared_ptr<WebAnalyticsTracker> defaultTracker() const;
    std::vector<std::shared_ptr<WebAnalyticsTracker>> trackers() const;

private:
    WebAnalytics() = default;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<WebAnalyticsTracker>, std::less<>> trackers_;
    std::shared_ptr<WebAnalyticsTracker> default_;
};

class WebAnalyticsHitBuilder {
public:
    static WebAnalyticsHitBuilder createEventWithCategory(std::string_view category, std::string_view action,
                                                          std::string_view label, std::optional<long long> value);
    static WebAnalyticsHitBuilder createScreenView();

    // Reads the campaign fields ("utm_source", "utm_medium", "utm_campaign", "utm_term", "utm_content",
    // "utm_id") from the query of a URL text, percent-decoded.
    void setCampaignParametersFromUrl(std::string_view urlText);
    void set(const std::optional<std::string>& value, std::string_view field);
    std::optional<std::string> get(std::string_view field) const;
    void setAll(const WebAnalyticsHit& fields);
    WebAnalyticsHit build() const { return fields_; }

private:
    WebAnalyticsHit fields_;
};
