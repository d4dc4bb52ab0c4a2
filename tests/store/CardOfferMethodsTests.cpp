// The card-offer methods: its kind, the live cards it names through its two lists, the brand offers it
// names, and the repair of the removed flags.
#include <set>

#include "EntityMethodsSupport.h"
#include "store/ZDCardOffer+Methods.h"

namespace {

// Resolves the comma-separated identifier lists of a card offer against real cards and brand
// offers, and checks what comes back. Most tests first fill the context with cards and brands,
// then make an offer with given lists and ask it for its subtype, cards or brand offers. Card
// lookups go through a cache kept for each context, so one test changes cards between calls and
// moves work to another thread. The last test runs the repair, which uses the same notion of a
// live card to correct the removed flags of offers.
class CardOfferMethodsTest : public StoreTest {};

// Each call inserts a further special offer with the same identifier "o" and hands back its
// card-offer part, so rows of a table leave their offers behind in the context.
std::shared_ptr<ZDCardOffer> cardOffer(const NSManagedObjectContextPtr& context, std::optional<std::string> cardIdentifiers,
                                       std::optional<std::string> brandOfferIdentifiers = std::nullopt) {
    return makeOffer(context, {.identifier = "o", .cardIdentifiers = cardIdentifiers,
                               .brandOfferIdentifiers = brandOfferIdentifiers})
        ->cardOffer();
}

}  // namespace

TEST_F(CardOfferMethodsTest, SubtypeFollowsWhichListIsFilled) {
    auto context = currentContext();
    struct Case {
        std::optional<std::string> cards, brandOffers, expected;
    };
    // A filled card list decides first, so "1" with "b1" is generic. An empty list counts like a
    // missing one, and when neither is filled there is no subtype.
    const std::vector<Case> cases = {
        {"1,2", std::nullopt, "generic"},
        {"", "b1", "kelvo"},
        {std::nullopt, "b1", "kelvo"},
        {"1", "b1", "generic"},
        {std::nullopt, std::nullopt, std::nullopt},
        {"", "", std::nullopt},
    };
    for (auto& c : cases)
        EXPECT_EQ(cardOffer(context, c.cards, c.brandOffers)->subtype(), c.expected)
            << c.cards.value_or("<none>") << " / " << c.brandOffers.value_or("<none>");

    EXPECT_EQ(ZDCardOffer::kindFromRawValue("kelvo"), ZDCardOffer::Kind::Kelvo);
    EXPECT_EQ(ZDCardOffer::kindFromRawValue("generic"), ZDCardOffer::Kind::Generic);
    EXPECT_EQ(ZDCardOffer::kindFromRawValue("Generic"), std::nullopt);
    EXPECT_EQ(ZDCardOffer::rawValue(ZDCardOffer::Kind::Kelvo), "kelvo");
}

TEST_F(CardOfferMethodsTest, CardsAreTheLiveCardsNamedByWholeIdentifiersThenByBrandOffers) {
    auto context = currentContext();
    auto b1 = makeBrandOffer(context, "b1");
    auto b9 = makeBrandOffer(context, "b9");
    auto nameless = makeBrandOffer(context, std::nullopt);
    makeCard(context, "123");
    // This brand tests two things at once: an offer without an identifier must be passed over, and
    // two named offers must not bring the card in twice.
    makeCard(context, "12")->setBrand(makeBrand(context, "kelvo", std::string(BrandKindKelvoCard), {nameless, b1, b9}));
    makeCard(context, "1")->setBrand(makeBrand(context, "other", std::nullopt, {b1}));
    // Its brand holds b1 too, so the rows naming b1 would list "7" if the deleted state were
    // ignored on the brand path.
    makeCard(context, "7", DataEntityOriginDeleted)->setBrand(makeBrand(context, "gone", std::nullopt, {b1}));
    // A locally modified card still counts as live; only the deleted state among these cards takes
    // one out.
    makeCard(context, "9", DataEntityOriginModified);
    makeCard(context, "5")->setBrand(makeBrand(context, "empty"));

    struct Case {
        std::optional<std::string> cards, brandOffers;
        std::vector<std::string> expected;
    };
    // Duplicates are avoided within a pass but not between passes. For "12" with "b1" the first
    // pass gives 12; the second finds cards 1 and 12 through their brands, so the result is 12, 1,
    // 12.
    const std::vector<Case> cases = {
        {"4,123", std::nullopt, {"123"}},         // "12" is not in "4,123"
        {"112,7", std::nullopt, {}},              // nor in "112", and "7" is deleted
        {"9,12,1", std::nullopt, {"1", "12", "9"}},  // in the cache's order
        {"", std::nullopt, {}},
        {std::nullopt, "b9,b1", {"1", "12"}},     // a card whose brand has two named offers comes once
        {std::nullopt, "b", {}},
        {std::nullopt, "", {}},
        {"12", "b1", {"12", "1", "12"}},          // both passes, duplicates kept
        {std::nullopt, std::nullopt, {}},
    };
    for (auto& c : cases)
        EXPECT_EQ(identifiersOf(cardOffer(context, c.cards, c.brandOffers)->cards()), c.expected)
            << c.cards.value_or("<none>") << " / " << c.brandOffers.value_or("<none>");
}

TEST_F(CardOfferMethodsTest, TheLiveCardsCacheFollowsTheContext) {
    auto context = currentContext();
    auto card = makeCard(context, "12");
    ASSERT_TRUE(saveStack(context));
    // This offer is kept and asked again after later changes, which shows that its cards are
    // worked out at each call and not stored on it.
    auto first = cardOffer(context, "12,13");
    EXPECT_EQ(identifiersOf(first->cards()), std::vector<std::string>{"12"});

    // A card inserted and saved in between is seen by the next offer of the context.
    makeCard(context, "13");
    ASSERT_TRUE(saveStack(context));
    auto second = cardOffer(context, "13,12");
    EXPECT_EQ(identifiersOf(second->cards()), (std::vector<std::string>{"12", "13"}));

    // A card deleted on the device (and saved, as the card screen does) drops out of the offers' cards.
    card->setOriginState(DataEntityOriginDeleted);
    ASSERT_TRUE(saveContext(context));
    EXPECT_EQ(identifiersOf(first->cards()), std::vector<std::string>{"13"});
    // A change left unsaved counts once the main queue comes round.
    card->setOriginState(DataEntityOriginModified);
    // Without this turn of the main queue the unsaved change might not have reached the cache yet.
    zdtest::drainMain();
    EXPECT_EQ(identifiersOf(first->cards()), (std::vector<std::string>{"12", "13"}));

    // A card saved from a thread's context reaches the main context's cache.
    onWorker([] {
        auto child = currentContext();
        child->performBlockAndWait([&] {
            makeCard(child, "130");
            EXPECT_TRUE(saveContext(child));
        });
    });
    // The worker's save reaches the main context through the main queue, so drain it before asking
    // for the new card.
    zdtest::drainMain();
    EXPECT_EQ(identifiersOf(cardOffer(context, "130")->cards()), std::vector<std::string>{"130"});

    // Offers of a thread's context resolve against that context's own cache, which does not keep it alive.
    std::weak_ptr<NSManagedObjectContext> weakChild;
    // Strong references to the child context and its cards stay inside this block; just the weak
    // pointer leaves it. If something else, such as the cache, still held the context, the expiry
    // check at the end would fail.
    onWorker([&] {
        auto child = currentContext();
        weakChild = child;
        child->performBlockAndWait([&] {
            auto offer = cardOffer(child, "12,130");
            auto cards = offer->cards();
            EXPECT_EQ(identifiersOf(cards), (std::vector<std::string>{"12", "130"}));
            for (auto& c : cards) EXPECT_EQ(c->managedObjectContext(), child);
        });
    });
    zdtest::drainMain();
    EXPECT_TRUE(weakChild.expired());
}

TEST_F(CardOfferMethodsTest, BrandOffersAreThoseNamedByWholeIdentifiersEachOnce) {
    auto context = currentContext();
    // The identifiers overlap as text, so a substring search would return "b", "b1" or "b10" where
    // "b100" or "b10" was meant.
    for (const char* id : {"b1", "b2", "b10", "b100", "b"}) makeBrandOffer(context, std::string(id));
    struct Case {
        std::optional<std::string> list;
        std::set<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"b1,b2,b10", {"b1", "b2", "b10"}},
        {"b1,b1,,b1", {"b1"}},
        {"b10", {"b10"}},
        {"b3", {}},
        {"", {}},
        {std::nullopt, {}},
    };
    for (auto& c : cases) {
        auto offers = cardOffer(context, std::nullopt, c.list)->brandOffers();
        auto ids = identifiersOf(offers);
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), c.expected) << c.list.value_or("<none>");
        // The set hides repeats, so the size is compared as well: "b1,b1,,b1" must give one offer,
        // with the empty item ignored.
        EXPECT_EQ(ids.size(), c.expected.size()) << c.list.value_or("<none>");
    }
}

// Covers each outcome of the repair: an offer without a card-offer record is cleared, one naming
// no live card is marked, and one naming a live card is cleared even if it has expired. The list
// "112" contains "12" as text but does not name that card, so it is marked.
TEST_F(CardOfferMethodsTest, RepairSetsRemovedByWhetherTheOfferNamesALiveCard) {
    auto context = currentContext();
    makeCard(context, "12");
    makeCard(context, "7", DataEntityOriginDeleted);
    auto noRecord = makeOffer(context, {.identifier = "a", .withCardOffer = false});
    auto goneCards = makeOffer(context, {.identifier = "b", .cardIdentifiers = "7,8"});
    auto expired = makeOffer(context, {.identifier = "c", .cardIdentifiers = "12", .expireAt = 1});
    auto substring = makeOffer(context, {.identifier = "d", .cardIdentifiers = "112"});
    auto untethered = makeOffer(context, {.identifier = "e", .cardIdentifiers = "9", .type = SpecialOfferKindUntether});
    noRecord->setRemoved(true);
    expired->setRemoved(true);
    untethered->setRemoved(true);
    // Puts the flags set above into the file, so that the last check can tell the stored value
    // from the repaired one.
    ASSERT_TRUE(saveStack(context));

    std::dynamic_pointer_cast<ZendarManagedObjectContext>(context)->fixCardsSpecialOffersForActualCards(context);
    EXPECT_FALSE(noRecord->removed());
    EXPECT_TRUE(goneCards->removed());
    EXPECT_FALSE(expired->removed());
    EXPECT_TRUE(substring->removed());
    EXPECT_TRUE(untethered->removed());  // not a card offer: untouched
    // Nothing is saved.
    EXPECT_TRUE(context->hasChanges());
    // A second context opened on the same file reads what is stored: offer "a" is cleared in
    // memory but must still be marked there.
    auto outside = openStoreFile(storePath());
    auto stored = fetchObject(outside, "SpecialOffer", ValueDictionary{{"identifier", Value("a")}});
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->boolForKey("removed"));
}
