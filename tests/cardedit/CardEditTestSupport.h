/*
 * Prepares the environment in SetUp and keeps its two results, the manual clock and the
 * main-thread context, in members that the helpers work on. A brand is first described as a
 * NewBrand value, then written into that context by makeBrand, which inserts but does not save.
 * Screens come out of the storyboard by identifier, which needs the scenes registered in SetUp, so
 * a subclass overriding SetUp has to call this one first.
 */
#pragma once
// What the card-editing tests share: the store in the test's sandbox, a back end that answers nothing (events
// stay queued), a manual clock, the "Editing" scenes, brands made in the main context, and the tag-manager
// actions pushed so far.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "api/ServiceManager.h"
#include "settings/String+Localized.h"
#include "settings/UserLocaleManager.h"
#include "cardedit/CardEditScenes.h"
#include "clients/TagManager.h"
#include "dispatch/NSThread.h"
#include "foundation/NSBundle.h"
#include "net/Reachability.h"
#include "store/LocalizedString.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ValueTransformers.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "store/ZendarManagedObjectContext.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "transport/HTTPClient.h"
#include "uikit/UIStoryboard.h"

// The text of a key in the application language.
inline std::string L(std::string_view key, std::string_view table = "Localizable") { return localized(key, table); }

// 32 lower-case hexadecimal digits followed by the suffix.
inline bool isLowerHex(const std::string& text, std::string_view suffix = "") {
    // The length is compared first, because std::string::compare throws when its start lies past
    // the end of a shorter text. With the suffix ".jpg" the text must have exactly 36 characters.
    if (text.size() != 32 + suffix.size() || text.compare(32, std::string::npos, suffix) != 0) return false;
    // Capital A to F fail as well. The cast matters because isdigit is undefined for negative char
    // values.
    for (std::size_t i = 0; i < 32; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])) && (text[i] < 'a' || text[i] > 'f')) return false;
    return true;
}

class CardEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerValueTransformers();
        Reachability::setSimulatedReachable(false);
        // Backs up the simulated lack of network: a request sent all the same goes to the loopback
        // host and stays on this machine.
        NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value("https://127.0.0.1:9"));
        clock = zdtest::installManualClock();
        context = managedObjectContext(NSThread::mainThread());
        registerCardEditScenes();
    }

    // Each setter returns the same object, so a brand can be written as one expression and passed
    // to makeBrand as a temporary. A field left out stays nullopt and is stored that way.
    struct NewBrand {
        explicit NewBrand(std::string n) : name(std::move(n)) {}
        NewBrand& terms(std::string v) { searchTerms_ = std::move(v); return *this; }
        NewBrand& keywords(std::string v) { keywords_ = std::move(v); return *this; }
        NewBrand& type(std::string_view v) { brandType_ = std::string(v); return *this; }
        NewBrand& supported() { supported_ = true; return *this; }
        NewBrand& regions(std::string v) { regions_ = std::move(v); return *this; }
        NewBrand& barcode(std::string v) { barcodeType_ = std::move(v); return *this; }
        NewBrand& color(std::optional<std::string> v) { backgroundColor_ = std::move(v); return *this; }
        std::string name;
        std::optional<std::string> searchTerms_, keywords_, brandType_, regions_, barcodeType_, backgroundColor_;
        bool supported_ = false;
    };

    std::shared_ptr<ZDBrand> makeBrand(const NewBrand& fields) {
        auto brand = std::dynamic_pointer_cast<ZDBrand>(insertObject(context, ZDBrand::entityName));
        EXPECT_TRUE(brand);
        // The same text goes in under both languages, so the name reads alike in Russian and in
        // English.
        brand->setName(std::make_shared<LocalizedString>(
            ValueDictionary{{"ru", Value(fields.name)}, {"en", Value(fields.name)}}));
        brand->setSearchTerms(fields.searchTerms_);
        brand->setKeywords(fields.keywords_);
        brand->setBrandType(fields.brandType_);
        brand->setSupported(fields.supported_);
        brand->setRegions(fields.regions_);
        brand->setBarcodeType(fields.barcodeType_);
        brand->setBackgroundColor(fields.backgroundColor_);
        return brand;
    }

    std::shared_ptr<UIViewController> instantiate(std::string_view identifier) {
        return UIStoryboard::storyboardWithName(EditingStoryboardName)->instantiateViewControllerWithIdentifier(identifier);
    }

    // The tag-manager actions as "action|type|label", in the order pushed.
    static std::vector<std::string> tagActions() {
        std::vector<std::string> out;
        for (const auto& push : TagManager::instance().dataLayer().pushed()) {
            // A key that is absent or holds no string reads as empty, so both bars are always
            // there: an action alone gives "a||".
            auto text = [&](std::string_view key) {
                auto it = push.find(key);
                return it != push.end() && it->second.stringPtr() ? *it->second.stringPtr() : std::string();
            };
            if (push.count("action")) out.push_back(text("action") + "|" + text("action_type") + "|" + text("action_label"));
        }
        return out;
    }

    // The default second is walked in 20 steps of 0.05.
    void settle(double seconds = 1) { zdtest::advanceClock(*clock, seconds, 0.05); }

    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<ZendarManagedObjectContext> context;
};
