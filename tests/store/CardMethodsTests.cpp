// The card's own methods: display name, number formats, stripe text, and the linked offers with their
// per-context cache.
#include "EntityMethodsSupport.h"
#include "foundation/NSBundle.h"
#include "settings/UserLocaleManager.h"
#include "store/ZDCard+Methods.h"

namespace {

class CardMethodsTest : public StoreTest {};

std::shared_ptr<LocalizedString> localizedNames(ValueDictionary values) {
    return std::make_shared<LocalizedString>(values);
}

std::vector<std::string> linkedIdentifiers(ZDCard& card) {
    auto offers = card.specialOffers();
    EXPECT_TRUE(offers);
    return offers ? identifiersOf(*offers) : std::vector<std::string>{"<never linked>"};
}

}  // namespace

TEST_F(CardMethodsTest, DisplayNameIsTheOwnNameElseTheBrandsInTheApplicationLanguage) {
    NSBundle::mainBundle()->setInfoDictionaryValue("CFBundleDevelopmentRegion", Value("en"));
    auto context = currentContext();
    auto manager = UserLocaleManager::sharedManager();
    struct Case {
        std::optional<std::string> name;
        std::optional<ValueDictionary> brandNames;  // none: no brand
        const char* language;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Семейная", ValueDictionary{{"ru", Value("Лента")}}, "ru", "Семейная"},
        {"", ValueDictionary{{"ru", Value("Лента")}, {"en", Value("Lenta")}}, "ru", "Лента"},
        {std::nullopt, ValueDictionary{{"ru", Value("Лента")}, {"en", Value("Lenta")}}, "uk", "Lenta"},
        {std::nullopt, ValueDictionary{{"ru", Value("Лента")}}, "en", ""},         // neither language nor region
        {std::nullopt, ValueDictionary{{"ru", Value("")}, {"en", Value("Lenta")}}, "ru", ""},  // even an empty text
        {"", std::nullopt, "ru", ""},
        {std::nullopt, std::nullopt, "ru", ""},
    };
    for (auto& c : cases) {
        manager->setCurrentLocale(NSLocale::localeWithLocaleIdentifier(c.language));
        auto card = makeCard(context, "1");
        card->setName(c.name);
        if (c.brandNames) {
            auto brand = makeBrand(context, "b");
            brand->setName(localizedNames(*c.brandNames));
            card->setBrand(brand);
        }
        EXPECT_EQ(card->displayName(), c.expected) << c.name.value_or("<none>") << " in " << c.language;
    }
}

TEST_F(CardMethodsTest, SupportedNeedsASupportedBrand) {
    auto context = currentContext();
    auto card = makeCard(context, "1");
    EXPECT_FALSE(card->supported());
    auto brand = makeBrand(context, "b");
    card->setBrand(brand);
    EXPECT_FALSE(card->supported());
    brand->setSupported(true);
    EXPECT_TRUE(card->supported());
}

TEST(CardNumberTest, FormatNumberStringGroupsCharactersInThreesFromTheRight) {
    struct Case {
        std::string input, expected;
    };
    const std::vector<Case> cases = {
        {"1234567", "1 234 567"},
        {"12345", "12 345"},
        {"123456", " 123 456"},
        {"1234 5678 9012", " 123 456 789 012"},
        {"12345678", "12 345 678"},
        {"12\t345", " 12\t 345"},                      // a tab is a character like any other
        {"12\xC2\xA0" "345", " 12\xC2\xA0 345"},      // so is a non-breaking space
        {"1234e\xCC\x81", "12 34e\xCC\x81"},          // e with a combining acute is one character
        {"AB12", "A B12"},
        {"   ", ""},
        {"", ""},
    };
    for (auto& c : cases) EXPECT_EQ(ZDCard::formatNumberString(c.input), c.expected) << c.input;
}

TEST(CardNumberTest, StripMagneticStringDropsTheCheckCharacterAndTheSentinels) {
    struct Case {
        std::string input, expected;
    };
    const std::vector<Case> cases = {
        {";123=456?K", "123=456"},
        {";123?", "123"},
        {"12345", "1234"},
        {"", ""},
        {";123=45?", "123=45"},  // the last character goes even when it is the end sentinel
        {"?", ""},
        {";?;12;3?=4??X", "12;3?=4"},  // sentinels inside stay
        {";%B12^NAME^99?\xD0\x96", "%B12^NAME^99"},
        {";12e\xCC\x81", "12"},        // the last character with its combining mark
    };
    for (auto& c : cases) EXPECT_EQ(ZDCard::stripMagneticString(c.input), c.expected) << c.input;
}

TEST_F(CardMethodsTest, AGenericCardLinksTheCardOffersThatNameItAsAWholeItem) {
    auto context = currentContext();
    auto card = makeCard(context, "12");
    EXPECT_FALSE(card->specialOffers());
    EXPECT_FALSE(card->discountsImage());

    card->fetchLinkedObjects();
    EXPECT_EQ(linkedIdentifiers(*card), std::vector<std::string>{});

    makeOffer(context, {.identifier = "o5", .cardIdentifiers = "4,123"});  // "12" is not "123"
    makeOffer(context, {.identifier = "o3", .cardIdentifiers = "7,12"});
    makeOffer(context, {.identifier = "o1", .cardIdentifiers = "12"});
    makeOffer(context, {.identifier = "o2", .cardIdentifiers = ""});
    makeOffer(context, {.identifier = "o4", .cardIdentifiers = std::nullopt, .brandOfferIdentifiers = "12"});
    makeOffer(context, {.identifier = "o6", .withCardOffer = false});
    makeOffer(context, {.identifier = "o7", .cardIdentifiers = "12", .type = SpecialOfferKindUntether});
    makeOffer(context, {.identifier = "o8", .cardIdentifiers = "12", .expireAt = 1});  // ended: still linked
    card->fetchLinkedObjects();
    EXPECT_EQ(linkedIdentifiers(*card), (std::vector<std::string>{"o1", "o3", "o8"}));

    // A card without an identifier links nothing.
    auto anonymous = makeCard(context, std::nullopt);
    anonymous->fetchLinkedObjects();
    EXPECT_EQ(linkedIdentifiers(*anonymous), std::vector<std::string>{});
}

TEST_F(CardMethodsTest, APartnerBankCardLinksOffersNamingItsBrandsOffersOnce) {
    auto context = currentContext();
    auto brand = makeBrand(context, "kelvo", std::string(BrandKindKelvoCard),
                           {makeBrandOffer(context, "b1"), makeBrandOffer(context, std::nullopt), makeBrandOffer(context, "b2")});
    auto card = makeCard(context, "12");
    card->setBrand(brand);
    makeOffer(context, {.identifier = "o1", .brandOfferIdentifiers = "b2,b1"});  // two of its offers: once
    makeOffer(context, {.identifier = "o2", .brandOfferIdentifiers = "b10"});
    makeOffer(context, {.identifier = "o3", .cardIdentifiers = "12"});       // names the card, not its brand offers
    makeOffer(context, {.identifier = "o4", .brandOfferIdentifiers = ""});
    makeOffer(context, {.identifier = "o5", .brandOfferIdentifiers = "x,b2"});
    card->fetchLinkedObjects();
    EXPECT_EQ(linkedIdentifiers(*card), (std::vector<std::string>{"o1", "o5"}));

    // A brand of another kind makes the card a generic one.
    brand->setBrandType(std::string(BrandKindKelvoBunch));
    card->fetchLinkedObjects();
    EXPECT_EQ(linkedIdentifiers(*card), (std::vector<std::string>{"o3"}));
}

TEST_F(CardMethodsTest, TheCacheFollowsTheContextWithoutAnotherFetch) {
    auto context = currentContext();
    auto card = makeCard(context, "12");
    auto first = makeOffer(context, {.identifier = "o2", .cardIdentifiers = "12"});
    ASSERT_TRUE(saveStack(context));
    card->fetchLinkedObjects();
    EXPECT_EQ(linkedIdentifiers(*card), (std::vector<std::string>{"o2"}));

    // A row written to the file behind the context's back is not seen: the list is not fetched again.
    auto outside = openStoreFile(storePath());
    ASSERT_TRUE(outside);
    makeOffer(outside, {.identifier = "o0", .cardIdentifiers = "12"});
    ASSERT_TRUE(saveContext(outside));

    // An offer saved from a thread's context reaches the main context's list.
    onWorker([] {
        auto child = currentContext();
        child->performBlockAndWait([&] {
            makeOffer(child, {.identifier = "o3", .cardIdentifiers = "5,12"});
            EXPECT_TRUE(saveContext(child));
        });
    });
    zdtest::drainMain();
    // One inserted and one deleted in the main context itself, unsaved.
    makeOffer(context, {.identifier = "o1", .cardIdentifiers = "12"});
    deleteObjects(context, {first});
    card->fetchLinkedObjects();
    EXPECT_EQ(linkedIdentifiers(*card), (std::vector<std::string>{"o1", "o3"}));

    // An offer whose card list changes drops out.
    auto o1 = std::dynamic_pointer_cast<ZDSpecialOffer>(fetchObject(context, "SpecialOffer", ValueDictionary{{"identifier", Value("o1")}}));
    ASSERT_TRUE(o1);
    o1->cardOffer()->setCardIdentifiers(std::string("13"));
    card->fetchLinkedObjects();
    EXPECT_EQ(linkedIdentifiers(*card), (std::vector<std::string>{"o3"}));
}

TEST_F(CardMethodsTest, AThreadsContextIsNotKeptAliveByItsCache) {
    auto context = currentContext();
    makeCard(context, "12");
    makeOffer(context, {.identifier = "o1", .cardIdentifiers = "12"});
    ASSERT_TRUE(saveStack(context));

    std::weak_ptr<NSManagedObjectContext> weakChild;
    onWorker([&] {
        auto child = currentContext();
        weakChild = child;
        child->performBlockAndWait([&] {
            auto card = child->fetchCard(ValueDictionary{{"identifier", Value("12")}});
            ASSERT_TRUE(card);
            card->fetchLinkedObjects();
            EXPECT_EQ(linkedIdentifiers(*card), (std::vector<std::string>{"o1"}));
            // The objects it gives belong to the card's own context.
            EXPECT_EQ((*card->specialOffers())[0]->managedObjectContext(), child);
        });
    });
    zdtest::drainMain();
    EXPECT_TRUE(weakChild.expired());
}
