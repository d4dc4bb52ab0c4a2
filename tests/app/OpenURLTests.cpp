// Opened URLs: the campaign fields read from a link, the host standing in for a missing source, and what a
// campaign link stores and reports.
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/AppDelegate.h"
#include "app/CampaignParameters.h"
#include "clients/WebAnalytics.h"
#include "store/UserDefaults.h"
#include "uikit/UIApplication.h"

namespace {

// Each row gives a text and the source, medium and name expected from it, where an absent field
// differs from an empty one: "utm_source=" and a bare "utm_medium" both give "". When a field is
// repeated the last one counts, and names must match exactly, including case. In "summer+sale%21"
// the plus becomes a space and the escape an exclamation mark.
TEST(CampaignParametersTest, FieldsFollowTheQueryGrammar) {
    struct Case {
        const char* url;
        std::optional<std::string> source, medium, name;
    };
    const Case cases[] = {
        {"https://example.com/?utm_source=news&utm_medium=mail", "news", "mail", std::nullopt},
        {"app://x?utm_source=a&utm_source=b", "b", std::nullopt, std::nullopt},
        {"app://x?utm_campaign=summer+sale%21", std::nullopt, std::nullopt, "summer sale!"},
        {"app://x?utm_source=&utm_medium", "", "", std::nullopt},
        // Nothing after the mark: the whole text is read.
        {"utm_source=whole?", "whole?", std::nullopt, std::nullopt},
        {"app://x?UTM_SOURCE=upper&utm_sourcex=1", std::nullopt, std::nullopt, std::nullopt},
        // Escapes that are not UTF-8 are kept as written; the other pieces still count.
        {"app://x?utm_source=%FF&utm_medium=web", "%FF", "web", std::nullopt},
        {"app://x?utm_term=a%3Db&utm_content=c&utm_id=7", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = CampaignParameters::fromURLText(c.url);
        EXPECT_EQ(p.source, c.source) << c.url;
        EXPECT_EQ(p.medium, c.medium) << c.url;
        EXPECT_EQ(p.name, c.name) << c.url;
    }
    // Reads the table's last link again for the three fields the loop does not compare. The
    // escaped "=" is decoded after the pair is split, so the keyword is "a=b".
    auto all = CampaignParameters::fromURLText("app://x?utm_term=a%3Db&utm_content=c&utm_id=7");
    EXPECT_EQ(all.keyword, "a=b");
    EXPECT_EQ(all.content, "c");
    EXPECT_EQ(all.identifier, "7");
}

class OpenURLTest : public ::testing::Test {
protected:
    void SetUp() override {
        apptest::startStoreOffline();
        defaults = UserDefaults::sharedDefaults();
        // A known starting state: a campaign link must change both values, and a link without a
        // campaign must leave both as they are here.
        defaults->setInstallType(std::string("organic"));
        defaults->setInstallAttributes(std::string());
    }
    // Hands the link straight to the delegate and returns its answer. The first test expects false
    // even for a campaign link that was stored and reported.
    bool open(const std::string& text) {
        auto url = NSURL::URLWithString(text);
        EXPECT_TRUE(url) << text;
        return delegate->applicationOpenURL(*UIApplication::sharedApplication(), *url, std::string("com.other"), Value());
    }
    // Asks for the tracker by the name and identifier under which the application's hits are
    // recorded. With no hits it returns an empty one, so a field read from it comes back empty
    // instead of failing.
    static WebAnalyticsHit lastHit() {
        auto tracker = WebAnalytics::sharedInstance().trackerWithName("tracker", "ZD-WEB-000001");
        auto hits = tracker->sentHits();
        return hits.empty() ? WebAnalyticsHit{} : hits.back();
    }

    std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>();
    std::shared_ptr<UserDefaults> defaults;
};

TEST_F(OpenURLTest, ACampaignLinkMarksTheInstallAndIsReported) {
    EXPECT_FALSE(open("https://promo.example.com/go?utm_source=news&utm_medium=mail"));
    EXPECT_EQ(defaults->installType(), "none_organic");
    auto attributes = defaults->installAttributes().value_or("");
    // The order of the pairs is not fixed, so both are accepted. The event's referrer below is
    // compared with whichever text was stored.
    EXPECT_TRUE(attributes == "cs=news&cm=mail" || attributes == "cm=mail&cs=news") << attributes;
    EXPECT_EQ(apptest::backendEvents(), std::vector<std::string>{"ga_none_organic_install"});
    auto options = apptest::backendEventOptions("ga_none_organic_install");
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0], nlohmann::json({{"referrer", attributes}}));
    EXPECT_TRUE(Log::capturedContains("received campaign attributes: "));
    auto hit = lastHit();
    EXPECT_EQ(hit["&cs"], "news");
    EXPECT_EQ(hit["&cm"], "mail");
    // Counted rather than read, since reading a missing field would look the same as an empty one.
    EXPECT_FALSE(hit.count("&cd"));

    // A later link replaces the attributes.
    open("https://promo.example.com/?utm_source=tv");
    EXPECT_EQ(defaults->installType(), "none_organic");
    // Nothing of the first link is left: its medium, "cm=mail", is gone because the new link has
    // none.
    EXPECT_EQ(defaults->installAttributes(), "cs=tv");
}

// The host, "authorize", becomes the source and the medium is set to "referrer", so even a link
// without campaign fields marks the install.
TEST_F(OpenURLTest, TheHostStandsInForAMissingSource) {
    open("fb123://authorize?code=1");
    EXPECT_EQ(defaults->installType(), "none_organic");
    auto attributes = defaults->installAttributes().value_or("");
    EXPECT_TRUE(attributes == "cs=authorize&cm=referrer" || attributes == "cm=referrer&cs=authorize") << attributes;
    EXPECT_EQ(lastHit()["&cs"], "authorize");
}

// Without "//" after the scheme the link has no host, so nothing can serve as a source. The
// install stays organic and no event is sent, but one hit still goes out.
TEST_F(OpenURLTest, ALinkWithoutHostOrSourceOnlySendsItsHit) {
    open("zendarox:open?x=1");
    EXPECT_EQ(defaults->installType(), "organic");
    EXPECT_EQ(defaults->installAttributes(), "");
    EXPECT_TRUE(apptest::backendEvents().empty());
    auto tracker = WebAnalytics::sharedInstance().trackerWithName("tracker", "ZD-WEB-000001");
    ASSERT_EQ(tracker->sentHits().size(), 1u);
    EXPECT_FALSE(tracker->sentHits()[0].count("&cs"));
    EXPECT_TRUE(tracker->allowIDFACollection());
}

TEST_F(OpenURLTest, CampaignValuesCannotAddPairsToTheStoredAttributes) {
    // An empty source still counts; a value holding "&" and "=" stays one value.
    open("https://x.example/?utm_source=&utm_campaign=spring+sale%21%26cs%3Devil");
    auto attributes = defaults->installAttributes().value_or("");
    // The hit carries the decoded value, while the stored text below carries the encoded one.
    EXPECT_EQ(lastHit()["&cn"], "spring sale!&cs=evil");
    // The source was given, though empty, so the host "x.example" does not replace it.
    EXPECT_EQ(lastHit()["&cs"], "");
    // Each value is encoded before the pairs are joined: the inner "&" becomes %26 and the inner
    // "=" becomes %3D. The only plain separators left are those between the two real pairs.
    EXPECT_EQ(attributes, "cn=spring%20sale%21%26cs%3Devil&cs=") << attributes;
}

}  // namespace
