// The standing queries: current special offers (and the liked, card-bound, one card's, untethered and
// per-category ones), live cards and their count, and the typed fetches.
#include <algorithm>

#include "StoreTestSupport.h"
#include "foundation/Log.h"
#include "foundation/NSDate.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "store/ZDCardOffer.h"
#include "store/ZDOfferCategory.h"
#include "store/ZDSpecialOffer.h"

namespace {

// Runs the fetch requests built by the context against offers whose end is set relative to a clock
// that the test controls.
class QueryTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // The manual clock must be in place before the time is read below. Otherwise the offers'
        // ends would be counted from a different time than the one the requests see.
        clock = zdtest::installManualClock();
        context = currentContext();
        now = NSDate::now().timeIntervalSinceReferenceDate();
    }

    // The end is counted in seconds from the moment of SetUp, not from the clock's present time,
    // so advancing the clock does not shift offers made later. A negative value gives an offer
    // that has already ended.
    std::shared_ptr<ZDSpecialOffer> offer(const std::string& identifier, std::string_view type, double endsIn,
                                          bool liked = false, bool removed = false) {
        auto o = std::dynamic_pointer_cast<ZDSpecialOffer>(insertObject(context, "SpecialOffer"));
        o->setIdentifier(identifier);
        o->setType(std::string(type));
        o->setExpireAt(now + endsIn);
        o->setLiked(liked);
        o->setRemoved(removed);
        return o;
    }

    void bindToCards(const std::shared_ptr<ZDSpecialOffer>& o, const std::string& cardIdentifiers) {
        auto details = std::dynamic_pointer_cast<ZDCardOffer>(insertObject(context, "CardOffer"));
        details->setCardIdentifiers(cardIdentifiers);
        o->setCardOffer(details);
    }

    // Runs the request inside the context's own block and returns the identifiers in fetched
    // order. A failed fetch marks the test as failed and gives an empty list, while a fetch that
    // finds nothing is not an error.
    std::vector<std::string> run(const NSFetchRequestPtr& request) {
        std::vector<std::string> out;
        context->performBlockAndWait([&] {
            NSError error;
            auto objects = context->executeFetchRequest(*request, &error);
            EXPECT_TRUE(objects) << error.description();
            if (objects)
                for (auto& o : *objects) out.push_back(o->stringForKey("identifier").value_or("<nil>"));
        });
        return out;
    }

    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<ZendarManagedObjectContext> context;
    double now = 0;
};

using Ids = std::vector<std::string>;

}  // namespace

TEST_F(QueryTest, CurrentOffersEndStrictlyAfterTheRequestWasBuilt) {
    offer("ended", SpecialOfferKindCard, -1);
    // The border case: an offer that ends at the very moment of the request no longer counts as
    // current.
    offer("endsNow", SpecialOfferKindCard, 0);
    offer("later", SpecialOfferKindCard, 100);
    offer("soon", SpecialOfferKindCard, 10);
    ASSERT_TRUE(saveContext(context));

    auto request = context->specialOffersFetchRequest();
    EXPECT_EQ(request->entityName(), "SpecialOffer");
    EXPECT_EQ(request->fetchLimit(), 0u);
    // The offer ending in 10 seconds comes before the one ending in 100, although it was inserted
    // after it, so the order comes from the end time.
    EXPECT_EQ(run(request), (Ids{"soon", "later"}));

    // The moment is taken when the request is built: an old request keeps matching what has since ended.
    zdtest::advanceClock(*clock, 50);
    // At 50 seconds "soon" has been over for 40, yet the old request still returns it. A list that
    // should follow the clock therefore needs a new request.
    EXPECT_EQ(run(request), (Ids{"soon", "later"}));
    EXPECT_EQ(run(context->specialOffersFetchRequest()), Ids{"later"});
}

TEST_F(QueryTest, RemovedOffersAreLeftOutOfEveryOfferQuery) {
    auto category = std::dynamic_pointer_cast<ZDOfferCategory>(insertObject(context, "OfferCategory"));
    auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, "Card", ValueDictionary{{"identifier", "c1"}}));
    // Makes two matching sets that differ just in the removed flag and the suffix, so a query that
    // forgot the flag would return twice as many offers.
    for (bool removed : {false, true}) {
        std::string suffix = removed ? "-removed" : "";
        auto bound = offer("card" + suffix, SpecialOfferKindCard, 60, true, removed);
        bindToCards(bound, "c1");
        bound->addCategoriesObject(category);
        offer("special" + suffix, SpecialOfferKindUntether, 60, true, removed)->addCategoriesObject(category);
    }
    ASSERT_TRUE(saveContext(context));

    // An extra condition that accepts everything. It shows that what the caller passes is added to
    // the builders' own conditions and does not replace them.
    auto anything = predicate("TRUEPREDICATE");
    EXPECT_EQ(run(context->specialOffersFetchRequest(anything)).size(), 2u);
    // Both offers end at the same moment, so their order here comes from their kind alone.
    EXPECT_EQ(run(context->likedSpecialOffersFetchRequest(anything)), (Ids{"special", "card"}));
    EXPECT_EQ(run(context->cardsSpecialOffersFetchRequest(anything)), Ids{"card"});
    EXPECT_EQ(run(context->cardSpecialOffersFetchRequest(card, anything)), Ids{"card"});
    EXPECT_EQ(run(context->untetherSpecialOffersFetchRequest(anything)), Ids{"special"});
    auto inCategory = run(context->categorizedSpecialOffersFetchRequest(category, anything));
    // Sorted before comparing, because offers with equal ends give this query no order to rely on.
    std::sort(inCategory.begin(), inCategory.end());
    EXPECT_EQ(inCategory, (Ids{"card", "special"}));
    // Asking for removed offers outright still gives none, since the condition is joined with the
    // one that leaves them out.
    EXPECT_EQ(run(context->specialOffersFetchRequest(predicate("removed == %@", {Value(true)}))), Ids{});
}

TEST_F(QueryTest, LikedOffersComeByKindThenByEnd) {
    offer("card-late", SpecialOfferKindCard, 300, true);
    offer("online", SpecialOfferKindOnline, 100, true);
    offer("card-soon", SpecialOfferKindCard, 50, true);
    offer("special", SpecialOfferKindUntether, 400, true);
    offer("not-liked", SpecialOfferKindCard, 10, false);
    ASSERT_TRUE(saveContext(context));

    // The kind outweighs the end: "special" ends last, at 400, and still comes first, while the
    // card offers come last and are ordered by end, 50 before 300.
    EXPECT_EQ(run(context->likedSpecialOffersFetchRequest()), (Ids{"special", "online", "card-soon", "card-late"}));
    EXPECT_EQ(run(context->likedSpecialOffersFetchRequest(predicate("type == %@", {Value("card")}))),
              (Ids{"card-soon", "card-late"}));
}

TEST_F(QueryTest, AnExtraAndConditionIsTakenApartOneLevel) {
    auto a = predicate("liked == %@", {Value(true)});
    auto b = predicate("read == %@", {Value(false)});
    auto together = context->cardsSpecialOffersFetchRequest(NSCompoundPredicate::andPredicateWithSubpredicates({a, b}));
    auto compound = std::dynamic_pointer_cast<NSCompoundPredicate>(together->predicate());
    ASSERT_TRUE(compound);
    EXPECT_EQ(compound->compoundPredicateType(), NSCompoundPredicateType::And);
    // The current-offers condition first, then the builder's own, then the extra's parts.
    auto& outer = compound->subpredicates();
    // Four parts mean that the two conditions of the extra stand beside the builder's own. Kept as
    // one nested AND, the extra would make it three.
    ASSERT_EQ(outer.size(), 4u);
    // A position of 0 means that the text begins with this key, so the check covers the order of
    // the parts and leaves the rest of their wording open.
    EXPECT_EQ(outer[0]->predicateFormat().find("expireAt"), 0u);
    EXPECT_EQ(outer[1]->predicateFormat().find("type"), 0u);
    EXPECT_EQ(outer[2]->predicateFormat(), a->predicateFormat());
    EXPECT_EQ(outer[3]->predicateFormat(), b->predicateFormat());

    // An OR stays whole.
    auto either = context->cardsSpecialOffersFetchRequest(NSCompoundPredicate::orPredicateWithSubpredicates({a, b}));
    auto parts = std::dynamic_pointer_cast<NSCompoundPredicate>(either->predicate())->subpredicates();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(std::dynamic_pointer_cast<NSCompoundPredicate>(parts[2])->compoundPredicateType(), NSCompoundPredicateType::Or);
}

TEST_F(QueryTest, ACardsOffersNameItAsOneWholeItemOfTheirCardList) {
    struct Case {
        const char* list;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"ab12", true},           {"x1,ab12,y2", true}, {"x1,AB12", true},  // case is ignored
        {"ab123", false},         {"4,ab12x", false},   {"xab12", false},   // never a part of a longer identifier
        {"ab1", false},           {"", false},          {",,", false},
    };
    auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, "Card", ValueDictionary{{"identifier", "ab12"}}));
    for (std::size_t i = 0; i < cases.size(); ++i)
        bindToCards(offer("o" + std::to_string(i), SpecialOfferKindCard, 60), cases[i].list);
    // An offer without a card-offer part has no list to look at. It must be passed over without
    // upsetting the query for the others.
    offer("no-details", SpecialOfferKindCard, 60);
    ASSERT_TRUE(saveContext(context));

    auto found = run(context->cardSpecialOffersFetchRequest(card));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        bool listed = std::find(found.begin(), found.end(), "o" + std::to_string(i)) != found.end();
        EXPECT_EQ(listed, cases[i].matches) << "card list \"" << cases[i].list << "\"";
    }
    EXPECT_EQ(std::count(found.begin(), found.end(), "no-details"), 0);

    // Characters that mean something in a pattern are taken as they are.
    auto odd = std::dynamic_pointer_cast<ZDCard>(insertObject(context, "Card", ValueDictionary{{"identifier", "a.b+"}}));
    // Read as a pattern, "a.b+" would also match "axbb", with the dot taking the "x" and "b+"
    // taking both letters. The offer "near" holds just that item, so it would show up if the
    // identifier were not taken literally.
    bindToCards(offer("odd", SpecialOfferKindCard, 60), "axbb,a.b+");
    bindToCards(offer("near", SpecialOfferKindCard, 60), "axbb");
    EXPECT_EQ(run(context->cardSpecialOffersFetchRequest(odd)), Ids{"odd"});
}

TEST_F(QueryTest, ACardListOfAnyLengthIsMatchedItemByItem) {
    // Thousands of cards share one offer: the list runs far past what a pattern is allowed to read.
    std::string list;
    // The items run from "card-0" to "card-8999" and come to 88,890 characters with their commas,
    // well above the length required below.
    for (int i = 0; i < 9000; ++i) list += "card-" + std::to_string(i) + ",";
    ASSERT_GT(list.size(), 70000u);
    // Its item stands at the very end of the long list and differs in case, so the whole list has
    // to be read to find it.
    auto last = std::dynamic_pointer_cast<ZDCard>(insertObject(context, "Card", ValueDictionary{{"identifier", "Ab12"}}));
    auto middle = std::dynamic_pointer_cast<ZDCard>(insertObject(context, "Card", ValueDictionary{{"identifier", "card-4500"}}));
    // One past the last number in the list. The list does hold "card-900", so a match on the
    // beginning of an identifier would show up here.
    auto absent = std::dynamic_pointer_cast<ZDCard>(insertObject(context, "Card", ValueDictionary{{"identifier", "card-9000"}}));
    bindToCards(offer("long", SpecialOfferKindCard, 60), list + "AB12");
    bindToCards(offer("short", SpecialOfferKindCard, 120), "x,card-4500");
    ASSERT_TRUE(saveContext(context));

    EXPECT_EQ(run(context->cardSpecialOffersFetchRequest(last)), Ids{"long"});
    // The long list's offer ends at 60 and the short one's at 120, which fixes the order of the
    // two.
    EXPECT_EQ(run(context->cardSpecialOffersFetchRequest(middle)), (Ids{"long", "short"}));
    EXPECT_TRUE(run(context->cardSpecialOffersFetchRequest(absent)).empty());
    // The results alone could hide a pattern that gave up on the long list, so the log is checked
    // for a message about one as well.
    EXPECT_FALSE(Log::capturedContains("Regular expression"));
}

TEST_F(QueryTest, LiveCardsLeaveOutLocallyDeletedOnesInTheirOrder) {
    const std::vector<std::pair<const char*, int>> cards = {{"kept", DataEntityOriginIddle},
                                                            {"deleted", DataEntityOriginDeleted},
                                                            {"edited", DataEntityOriginModified}};
    // Counts down from 10 to 8, so sorting by order reverses the order of insertion: "edited" has
    // 8 and comes before "kept" with 10.
    int order = 10;
    for (auto& [identifier, state] : cards)
        insertObject(context, "Card", ValueDictionary{{"identifier", identifier}, {"originState", state}, {"order", order--}});
    EXPECT_EQ(context->liveCardsCount(), 2u) << "counted before any save";
    ASSERT_TRUE(saveContext(context));
    EXPECT_EQ(context->liveCardsCount(), 2u);
    EXPECT_EQ(run(context->liveCardsFetchRequest()), (Ids{"edited", "kept"}));
    // The extra condition narrows the live cards, here from two to one.
    EXPECT_EQ(context->liveCardsCount(predicate("identifier == %@", {Value("kept")})), 1u);

    // Deleting on the device hides a card from lists and counts, though it stays stored.
    auto edited = context->fetchCard(ValueDictionary{{"identifier", "edited"}});
    edited->setOriginState(DataEntityOriginDeleted);
    // The new state has not been saved by this test, yet the count already leaves the card out, as
    // does the worker's count below.
    EXPECT_EQ(context->liveCardsCount(), 1u);
    EXPECT_EQ(context->fetchCards().size(), 3u) << "the typed fetch adds no live-card condition";

    onWorker([] { EXPECT_EQ(currentContext()->liveCardsCount(), 1u); });
}

// Covers how the typed fetches take their arguments: a dictionary of values or a predicate, with
// or without a limit and a sort order.
TEST_F(QueryTest, TypedFetchesGiveTheirClasses) {
    insertObject(context, "Card", ValueDictionary{{"identifier", "c"}});
    insertObject(context, "Brand", ValueDictionary{{"identifier", "b"}, {"order", 2}});
    insertObject(context, "Brand", ValueDictionary{{"identifier", "a"}, {"order", 1}});
    insertObject(context, "OfferCategory", ValueDictionary{{"identifier", "k"}});
    ASSERT_TRUE(saveContext(context));

    EXPECT_EQ(context->fetchCard(ValueDictionary{{"identifier", "c"}})->identifier(), "c");
    // No match gives an empty pointer, so callers have to check before using the result. The line
    // above can skip that because its card was just saved.
    EXPECT_FALSE(context->fetchCard(ValueDictionary{{"identifier", "x"}}));
    EXPECT_EQ(context->fetchCards(kDefaultFetchLimit, ValueDictionary{{"identifier", "c"}}).size(), 1u);
    // The brands were inserted with order 2 before 1, so finding "a" first shows that the sort was
    // applied.
    auto brands = context->fetchBrands(kDefaultFetchLimit, nullptr, {NSSortDescriptor("order", true)});
    ASSERT_EQ(brands.size(), 2u);
    EXPECT_EQ(brands[0]->identifier(), "a");
    EXPECT_EQ(context->fetchBrands(1, predicate("identifier == %@", {Value("b")})).size(), 1u);
    EXPECT_EQ(context->fetchOfferCategories().size(), 1u);
    EXPECT_EQ(context->countForFetchRequest(NSFetchRequest::fetchRequestWithEntityName("Brand")), 2u);
}
