// The location tree: walks up and down by kind, the subtree, and the brand offers named in a subtree.
#include <algorithm>

#include "StoreTestSupport.h"
#include "store/ZDBrandOffer.h"
#include "store/ZDLocation.h"

namespace {

// Gives each test a context and helpers that insert into it without saving. The base class must be
// set up first, since the context comes from it.
class LocationTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        context = currentContext();
    }

    // The offers are one text with commas between identifiers, stored as given, so a test can put
    // blanks and empty items into it.
    std::shared_ptr<ZDLocation> place(const std::string& identifier, std::string_view type,
                                      const std::shared_ptr<ZDLocation>& parent = nullptr, const char* offers = "") {
        auto l = std::dynamic_pointer_cast<ZDLocation>(insertObject(context, "Location"));
        l->setIdentifier(identifier);
        l->setLocationType(std::string(type));
        l->setBrandOffers(std::string(offers));
        if (parent) l->setParent(parent);
        return l;
    }

    std::shared_ptr<ZDBrandOffer> brandOffer(const std::string& identifier, const std::string& category) {
        return std::dynamic_pointer_cast<ZDBrandOffer>(
            insertObject(context, "BrandOffer", ValueDictionary{{"identifier", identifier}, {"category", category}}));
    }

    // Sorted so that tests compare which offers were found and do not depend on the order of the
    // fetch.
    static std::vector<std::string> ids(const std::vector<std::shared_ptr<ZDBrandOffer>>& offers) {
        std::vector<std::string> out;
        for (auto& o : offers) out.push_back(o->identifier().value_or(""));
        std::sort(out.begin(), out.end());
        return out;
    }

    std::shared_ptr<ZendarManagedObjectContext> context;
};

using Ids = std::vector<std::string>;

}  // namespace

TEST_F(LocationTest, WalksFindTheNearestPlaceOfAKind) {
    auto mall = place("mall", "SHOPPING_MALL");
    auto shop = place("shop", "SHOP", mall);
    auto door = place("door", "ENTER_EXIT", shop);
    auto untyped = place("untyped", "", door);
    // The helper stores a type text in every place, even an empty one, so a place without a type
    // has to be made by clearing it afterwards.
    untyped->setLocationType(std::nullopt);

    // Without a kind the walk accepts the first place it meets, and that is the starting place.
    EXPECT_EQ(shop->ancestor(), shop);
    EXPECT_EQ(shop->descendant(ZDLocation::Kind::Any), shop);
    EXPECT_EQ(shop->ancestor(ZDLocation::Kind::Shop), shop) << "the place itself counts upwards";
    // The walk goes from the untyped place past the door and the shop to the mall, so a place
    // without a type does not end it.
    EXPECT_EQ(untyped->ancestor(ZDLocation::Kind::Mall), mall);
    EXPECT_EQ(untyped->ancestor(ZDLocation::Kind::Shop), shop);
    EXPECT_FALSE(mall->ancestor(ZDLocation::Kind::Shop));
    // Downwards only one level, never the place itself.
    EXPECT_EQ(shop->entrance(), door);
    EXPECT_FALSE(mall->entrance()) << "the entrance hangs below a shop";
    EXPECT_FALSE(door->entrance());
    EXPECT_EQ(ZDLocation::kindFromRawValue("SHOP"), ZDLocation::Kind::Shop);
    // Type texts are matched with their exact case, and an unknown one gives no kind at all.
    EXPECT_FALSE(ZDLocation::kindFromRawValue("shop"));
}

TEST_F(LocationTest, TheSubtreeListsEachPlaceBeforeItsChildren) {
    auto mall = place("mall", "SHOPPING_MALL");
    auto shopA = place("a", "SHOP", mall);
    auto shopB = place("b", "SHOP", mall);
    place("a-door", "ENTER_EXIT", shopA);
    place("b-door", "ENTER_EXIT", shopB);

    auto subtree = mall->findChildren(mall, {});
    // Five places: the mall, two shops and two doors. Which shop comes first is left open, and the
    // loop just requires each door right after its shop.
    ASSERT_EQ(subtree.size(), 5u);
    EXPECT_EQ(subtree[0], mall);
    for (auto* shop : {"a", "b"}) {
        auto at = std::find_if(subtree.begin(), subtree.end(), [&](auto& l) { return l->identifier() == shop; });
        ASSERT_NE(at, subtree.end());
        // Makes sure there is a next element before it is read below.
        ASSERT_NE(at + 1, subtree.end());
        EXPECT_EQ((*(at + 1))->identifier(), std::string(shop) + "-door");
    }
    auto leaf = place("leaf", "SHOP");
    // The walk starts from the place passed in, not from the one it is called on, and adds to the
    // list it is given. The mall is there from the start and its shops are not pulled in.
    auto given = mall->findChildren(leaf, {mall});
    ASSERT_EQ(given.size(), 2u);
    EXPECT_EQ(given[1], leaf);
}

TEST_F(LocationTest, BrandOffersOfASubtreeAreCollectedOnceAndGrouped) {
    brandOffer("a", "food");
    brandOffer("b", "food");
    brandOffer("c", "shoes");
    // The leading blank makes this a different identifier from "c", so both can be told apart in
    // the results.
    brandOffer(" c", "spaced");
    brandOffer("unused", "food");
    auto mall = place("mall", "SHOPPING_MALL", nullptr, ",a,,b,");
    auto shop = place("shop", "SHOP", mall, "b, c,missing");
    place("door", "ENTER_EXIT", shop, "c");
    ASSERT_TRUE(saveContext(context));

    // The mall names "a" and "b", the shop adds " c" and the door adds "c". The second "b" is not
    // repeated, empty items are skipped and "missing" matches no record, which leaves four offers.
    auto all = mall->fetchBrandOffers();
    ASSERT_EQ(all.count(), 1u);
    EXPECT_EQ(all.keys()[0], Value("default"));
    EXPECT_EQ(ids(all.objectForKey(Value("default"))), (Ids{" c", "a", "b", "c"})) << "each once; a leading space is kept";

    auto byCategory = mall->fetchBrandOffers("category");
    // The groups are food, shoes and spaced. The offer "unused" is in the food category too, but
    // no place names it, so it must stay out of that group.
    EXPECT_EQ(byCategory.count(), 3u);
    EXPECT_EQ(ids(byCategory.objectForKey(Value("food"))), (Ids{"a", "b"}));
    EXPECT_EQ(ids(byCategory.objectForKey(Value("shoes"))), Ids{"c"});
    EXPECT_EQ(ids(byCategory.objectForKey(Value("spaced"))), Ids{" c"});

    auto door = shop->entrance();
    EXPECT_EQ(ids(door->fetchBrandOffers().objectForKey(Value("default"))), Ids{"c"});
    auto empty = place("empty", "SHOP", nullptr, "");
    EXPECT_EQ(empty->fetchBrandOffers().count(), 0u) << "no offers, no key";
}

TEST_F(LocationTest, WalksEndOnALoopInTheStoredTree) {
    brandOffer("x", "food");
    auto a = place("a", "SHOP", nullptr, "x");
    auto b = place("b", "ENTER_EXIT", a, "x");
    // The loop can be closed just now, since the first place had to exist before the second could
    // be hung below it.
    a->setParent(b);  // a loop: a is b's parent and b is a's
    ASSERT_EQ(a->parent(), b);
    ASSERT_EQ(b->parent(), a);

    // No place in the loop is a mall, so the walk must notice that it is back where it started and
    // give nothing instead of running on.
    EXPECT_FALSE(a->ancestor(ZDLocation::Kind::Mall));
    EXPECT_EQ(b->ancestor(ZDLocation::Kind::Shop), a);
    // Each of the two places is listed once, although each is both parent and child of the other.
    EXPECT_EQ(a->findChildren(a, {}).size(), 2u);
    EXPECT_EQ(ids(a->fetchBrandOffers().objectForKey(Value("default"))), Ids{"x"});
}
