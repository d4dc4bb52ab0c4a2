// The card list's data: which live cards a query finds, at word starts, in Latin and as typed, and in which
// order they are listed.
#include "CardsTestSupport.h"
#include "cards/CardsListData.h"
#include "store/UserDefaults.h"

namespace {

class CardsListDataTest : public CardsTest {
protected:
    std::vector<std::string> listed(const std::string& query) {
        std::vector<std::string> out;
        for (auto& card : cardsListCards(query, *context)) out.push_back(card->identifier().value_or(""));
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> ordered(const std::optional<std::string>& order) {
        UserDefaults::sharedDefaults()->setCardsSortOrder(order);
        std::vector<std::string> out;
        for (auto& card : cardsListCards("", *context)) out.push_back(card->identifier().value_or(""));
        return out;
    }
};

TEST_F(CardsListDataTest, QueriesFindLiveCardsAtWordStarts) {
    makeCard("big-ark", "Big Ark");
    makeCard("big-dash-ark", "Big-Ark", DataEntityOriginModified);
    makeCard("park", "Park");
    makeCard("zara", "ZARA");
    makeCard("mms", "M&Ms");
    makeCard("deleted", "Ark deleted", DataEntityOriginDeleted);
    // A brand's keywords are matched by the query as typed.
    auto brand = makeBrand("b-lenta", "Лента");
    brand->setKeywords("лента, lenta");
    auto lenta = makeCard("lenta");
    lenta->setBrand(brand);

    struct Case {
        std::string query;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"", {"big-ark", "big-dash-ark", "lenta", "mms", "park", "zara"}},
        {" \n\t", {"big-ark", "big-dash-ark", "lenta", "mms", "park", "zara"}},
        {"ark", {"big-ark", "big-dash-ark"}},
        {"zara", {"zara"}},
        {"за", {"zara"}},             // transliterated before it meets a name
        {"M&M's", {"mms"}},           // the apostrophe is dropped on both sides
        {"''", {"big-ark", "big-dash-ark", "lenta", "mms", "park", "zara"}},
        {"лент", {"lenta"}},          // the keywords, as typed
        {"lent", {"lenta"}},
        {"nothing", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(listed(c.query), c.expected) << "query '" << c.query << "'";
}

TEST_F(CardsListDataTest, PartnerCardsComeFirstThenTheChosenOrder) {
    auto partner = makeBrand("kelvo", "Kelvo", std::string(BrandKindKelvoCard));
    auto other = makeBrand("other", "Other", std::string(BrandKindKelvoBunch));
    auto a = makeCard("apple", "apple");
    a->setOrder(100), a->setViewsCount(3);
    auto b = makeCard("banana", "Banana");
    b->setOrder(300), b->setViewsCount(5);
    b->setBrand(other);
    auto k = makeCard("kelvo", "zz partner");
    k->setOrder(1), k->setViewsCount(0);
    k->setBrand(partner);
    auto u = makeCard("unnamed");
    u->setOrder(200), u->setViewsCount(4);
    u->setBrand(makeBrand("named", "Aardvark"));

    EXPECT_EQ(ordered(std::nullopt), (std::vector<std::string>{"kelvo", "banana", "unnamed", "apple"}));
    EXPECT_EQ(ordered(std::string(CardOrderRecent)), (std::vector<std::string>{"kelvo", "banana", "unnamed", "apple"}));
    EXPECT_EQ(ordered(std::string("unknown")), (std::vector<std::string>{"kelvo", "banana", "unnamed", "apple"}));
    EXPECT_EQ(ordered(std::string(CardOrderViewed)), (std::vector<std::string>{"kelvo", "banana", "unnamed", "apple"}));
    b->setViewsCount(2);
    EXPECT_EQ(ordered(std::string(CardOrderViewed)), (std::vector<std::string>{"kelvo", "unnamed", "apple", "banana"}));
    // By own name, ignoring case; a card without an own name goes after the named ones, whatever its brand.
    EXPECT_EQ(ordered(std::string(CardOrderAlphabetically)),
              (std::vector<std::string>{"kelvo", "apple", "banana", "unnamed"}));
}

// Several brands, names in Latin and Cyrillic letters that differ only in case, and cards equal under every
// order: equal cards keep the store's order (the order they were saved in) whatever the order chosen.
TEST_F(CardsListDataTest, EqualCardsKeepTheStoresOrderUnderEveryOrder) {
    auto partner = makeBrand("kelvo", "Kelvo", std::string(BrandKindKelvoCard));
    auto lenta = makeBrand("lenta", "Лента");
    auto other = makeBrand("other", "Other", std::string(BrandKindKelvoBunch));
    struct Made {
        const char* identifier;
        std::optional<std::string> name;
        std::shared_ptr<ZDBrand> brand;
        std::int32_t order, views;
    };
    const std::vector<Made> made = {
        {"yolka", "Ёлка", partner, 5, 1},   {"alpha", "alpha", partner, 5, 1}, {"apple-ru", "Яблоко", lenta, 3, 7},
        {"apple-ru-2", "яблоко", lenta, 3, 7}, {"banana", "Banana", other, 9, 2}, {"banana-2", "BANANA", nullptr, 1, 2},
        {"unnamed", std::nullopt, other, 4, 0}, {"unnamed-2", std::nullopt, lenta, 4, 0}, {"empty", "", nullptr, 4, 0},
    };
    for (auto& m : made) {
        auto card = makeCard(m.identifier, m.name);
        card->setBrand(m.brand);
        card->setOrder(m.order);
        card->setViewsCount(m.views);
    }
    saveContext(context);

    using Ids = std::vector<std::string>;
    const Ids newest = {"yolka", "alpha", "banana", "unnamed", "unnamed-2", "empty", "apple-ru", "apple-ru-2", "banana-2"};
    EXPECT_EQ(ordered(std::nullopt), newest);
    EXPECT_EQ(ordered(std::string(CardOrderRecent)), newest);
    EXPECT_EQ(ordered(std::string(CardOrderViewed)),
              (Ids{"yolka", "alpha", "apple-ru", "apple-ru-2", "banana", "banana-2", "unnamed", "unnamed-2", "empty"}));
    // Latin before Cyrillic letters, case ignored; an empty own name is a name, a missing one comes last.
    EXPECT_EQ(ordered(std::string(CardOrderAlphabetically)),
              (Ids{"alpha", "yolka", "empty", "banana", "banana-2", "apple-ru", "apple-ru-2", "unnamed", "unnamed-2"}));
}

TEST(CardsListOrder, AlphabeticalOrderIsAStrictWeakOrdering) {
    // Cards without an own name must not make the comparison inconsistent (a sort would be undefined).
    registerValueTransformers();
    auto context = managedObjectContext(NSThread::mainThread());
    std::vector<std::shared_ptr<ZDCard>> cards;
    for (auto name : {std::optional<std::string>("b"), std::optional<std::string>(), std::optional<std::string>("A"),
                      std::optional<std::string>("")}) {
        auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, ZDCard::entityName));
        card->setName(name);
        cards.push_back(card);
    }
    for (auto& a : cards) {
        EXPECT_FALSE(cardsListPrecedes(*a, *a, CardOrderAlphabetically));
        for (auto& b : cards)
            for (auto& c : cards) {
                auto before = [](auto& x, auto& y) { return cardsListPrecedes(*x, *y, CardOrderAlphabetically); };
                if (before(a, b) && before(b, c)) {
                    EXPECT_TRUE(before(a, c));
                }
                const bool ab = !before(a, b) && !before(b, a), bc = !before(b, c) && !before(c, b);
                if (ab && bc) {
                    EXPECT_TRUE(!before(a, c) && !before(c, a));
                }
            }
    }
}

}  // namespace
