/*
 * Builds field maps for events, screen views and campaign parameters, and merges them with a
 * tracker's standing fields when a hit is sent. WebAnalytics hands out trackers by name, a builder
 * collects the fields of one hit, and send() appends the merged map to the tracker's list. The
 * registry and each tracker guard their changing state with their own mutex. A builder has no
 * lock, so one builder must not be changed from two threads at once.
 */
#include "clients/WebAnalytics.h"

#include "foundation/NSURL.h"
#include "foundation/NSUUID.h"

WebAnalyticsTracker::WebAnalyticsTracker(std::string name, std::string trackingId)
    : name_(std::move(name)), trackingId_(std::move(trackingId)) {
    fields_[std::string(WebAnalyticsField::TrackingId)] = trackingId_;
    // Made anew for each tracker, so two trackers do not share a client identifier.
    fields_[std::string(WebAnalyticsField::ClientId)] = NSUUID().UUIDString();
}

void WebAnalyticsTracker::set(std::string_view field, const std::optional<std::string>& value) {
    std::lock_guard lock(mutex_);
    if (value) fields_[std::string(field)] = *value;
    else if (auto it = fields_.find(field); it != fields_.end()) fields_.erase(it);
}

std::optional<std::string> WebAnalyticsTracker::get(std::string_view field) const {
    std::lock_guard lock(mutex_);
    auto it = fields_.find(field);
    return it == fields_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

bool WebAnalyticsTracker::allowIDFACollection() const {
    std::lock_guard lock(mutex_);
    return allowIDFACollection_;
}

void WebAnalyticsTracker::setAllowIDFACollection(bool allow) {
    std::lock_guard lock(mutex_);
    allowIDFACollection_ = allow;
}

void WebAnalyticsTracker::send(const WebAnalyticsHit& hit) {
    std::lock_guard lock(mutex_);
    WebAnalyticsHit out = fields_;
    // The hit wins on a shared key: with "&cd" as "Home" in the tracker and "Cart" in the hit,
    // "Cart" is recorded. The tracker's own fields stay unchanged, because the merge works on a
    // copy.
    for (auto& [k, v] : hit) out[k] = v;
    sent_.push_back(std::move(out));
}

std::vector<WebAnalyticsHit> WebAnalyticsTracker::sentHits() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

WebAnalytics& WebAnalytics::sharedInstance() {
    static WebAnalytics* shared = new WebAnalytics;
    return *shared;
}

std::shared_ptr<WebAnalyticsTracker> WebAnalytics::trackerWithName(std::string_view name, std::string_view trackingId) {
    std::lock_guard lock(mutex_);
    auto it = trackers_.find(name);
    if (it != trackers_.end()) return it->second;
    auto tracker = std::make_shared<WebAnalyticsTracker>(std::string(name), std::string(trackingId));
    trackers_.emplace(std::string(name), tracker);
    if (!default_) default_ = tracker;
    return tracker;
}

std::shared_ptr<WebAnalyticsTracker> WebAnalytics::defaultTracker() const {
    std::lock_guard lock(mutex_);
    // Null until trackerWithName has made a first tracker.
    return default_;
}

std::vector<std::shared_ptr<WebAnalyticsTracker>> WebAnalytics::trackers() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<WebAnalyticsTracker>> out;
    // The map yields the trackers sorted by name, not in order of creation.
    for (auto& [name, tracker] : trackers_) out.push_back(tracker);
    return out;
}

WebAnalyticsHitBuilder WebAnalyticsHitBuilder::createEventWithCategory(std::string_view category,
                                                                       std::string_view action, std::string_view label,
                                                                       std::optional<long long> value) {
    WebAnalyticsHitBuilder builder;
    builder.fields_[std::string(WebAnalyticsField::HitType)] = "event";
    builder.fields_[std::string(WebAnalyticsField::EventCategory)] = std::string(category);
    builder.fields_[std::string(WebAnalyticsField::EventAction)] = std::string(action);
    builder.fields_[std::string(WebAnalyticsField::EventLabel)] = std::string(label);
    // Left out when there is no value, so an explicit 0 stays distinct from no value.
    if (value) builder.fields_[std::string(WebAnalyticsField::EventValue)] = std::to_string(*value);
    return builder;
}

WebAnalyticsHitBuilder WebAnalyticsHitBuilder::createScreenView() {
    WebAnalyticsHitBuilder builder;
    builder.fields_[std::string(WebAnalyticsField::HitType)] = "screenview";
    return builder;
}

void WebAnalyticsHitBuilder::setCampaignParametersFromUrl(std::string_view urlText) {
    auto url = NSURL::URLWithString(urlText);
    // Text that gives no URL, or a URL without a query, leaves the fields as they were.
    if (!url || !url->query()) return;
    static const std::pair<std::string_view, std::string_view> kCampaign[] = {
        {"utm_source", WebAnalyticsField::CampaignSource},   {"utm_medium", WebAnalyticsField::CampaignMedium},
        {"utm_campaign", WebAnalyticsField::CampaignName},   {"utm_term", WebAnalyticsField::CampaignKeyword},
        {"utm_content", WebAnalyticsField::CampaignContent}, {"utm_id", WebAnalyticsField::CampaignId}};
    std::string_view query = *url->query();
    while (!query.empty()) {
        // For "utm_source=news&utm_id=7" the first pass takes "utm_source=news" and leaves
        // "utm_id=7"; the second finds no '&', takes the rest and empties the query, which ends
        // the loop.
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        std::size_t eq = pair.find('=');
        // Only the first '=' splits, so "utm_term=a=b" gives the value "a=b"; without any '=' the
        // whole pair is the name and the value is empty.
        std::string_view name = pair.substr(0, eq);
        std::string_view raw = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        for (auto& [parameter, field] : kCampaign) {
            if (name != parameter) continue;
            // A value that cannot be decoded is skipped, and a repeated parameter overwrites the
            // earlier one.
            if (auto value = NSURL::percentDecode(raw)) fields_[std::string(field)] = *value;
        }
    }
}

// Takes the value first and the field second, the reverse of the tracker's set(); no value removes
// the field.
void WebAnalyticsHitBuilder::set(const std::optional<std::string>& value, std::string_view field) {
    if (value) fields_[std::string(field)] = *value;
    else if (auto it = fields_.find(field); it != fields_.end()) fields_.erase(it);
}

std::optional<std::string> WebAnalyticsHitBuilder::get(std::string_view field) const {
    auto it = fields_.find(field);
    return it == fields_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void WebAnalyticsHitBuilder::setAll(const WebAnalyticsHit& fields) {
    for (auto& [k, v] : fields) fields_[k] = v;
}
