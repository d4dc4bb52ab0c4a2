// Brand and special-offer methods: the number test with the server's pattern, the partner bank's product
// identifiers, and the analytics title of an offer.
#include "EntityMethodsSupport.h"
#include "store/ZDOfferCategory.h"

namespace {

// Runs tables of inputs through brand and offer methods and compares each result with the expected
// one. The number test stores a pattern on one brand and asks it about a number; the identifier
// test converts enum values to raw text and back; the title test builds a new offer for each row.
// Objects live in the context the fixture supplies, and nothing is saved.
class BrandMethodsTest : public StoreTest {};

}  // namespace

TEST_F(BrandMethodsTest, NumberValidMatchesTheWholeNumberAgainstThePattern) {
    auto brand = makeBrand(currentContext(), "b");
    struct Case {
        std::optional<std::string> pattern;
        std::string number;
        bool valid;
    };
    // The text is 70000 ones, which "1+" would match in full, so the expected false comes from the
    // length limit and not from a mismatch.
    const std::string longNumber(70000, '1');
    // Unusable patterns must answer false and not throw. An empty pattern counts as no pattern: as
    // a regular expression it would match the empty number, yet that row expects false.
    const std::vector<Case> cases = {
        {"\\d{4}", "1234", true},
        {"\\d{4}", "12345", false},  // whole text only
        {"\\d{4}", "123", false},
        {"\\d{4}", " 1234", false},  // used unchanged
        {"\\d{4}", "١٢٣٤", true},    // ICU's \d takes every script's digits
        {"[a-z]+", "ABC", false},    // case-sensitive
        {"778\\d{10}|2\\d{12}", "2000000000123", true},
        {"778\\d{10}|2\\d{12}", "7780000000001", true},
        {std::nullopt, "1234", false},
        {"", "", false},
        {"", "1234", false},
        {"([", "([", false},                       // does not compile
        {"(a+)+$", std::string(40, 'a') + "b", false},  // runs past the step limit
        {"1+", longNumber, false},                 // input past the length limit
    };
    for (auto& c : cases) {
        // The same brand is reused, so an answer still based on the previous row's pattern would
        // fail here.
        brand->setNumberExpression(c.pattern);
        EXPECT_EQ(brand->numberValid(c.number), c.valid) << c.pattern.value_or("<none>") << " on " << c.number.substr(0, 20);
    }
}

TEST_F(BrandMethodsTest, PartnerBankProductIdentifiers) {
    using Id = ZDBrand::Identifier;
    const std::vector<std::pair<Id, const char*>> table = {
        {Id::KelvoStandard, "kelvo_standard"}, {Id::KelvoGold, "kelvo_gold"},   {Id::KelvoPlatinum, "kelvo_platinum"},
        {Id::KelvoVesta, "kelvo_vesta"},       {Id::KelvoVigor, "kelvo_vigor"},
    };
    for (auto& [id, raw] : table) {
        EXPECT_EQ(ZDBrand::rawValue(id), raw);
        EXPECT_EQ(ZDBrand::identifierFromRawValue(raw), id);
    }
    // Raw text is compared with case, and unknown or empty text gives no identifier instead of a
    // default one.
    EXPECT_EQ(ZDBrand::identifierFromRawValue("KELVO_GOLD"), std::nullopt);
    EXPECT_EQ(ZDBrand::identifierFromRawValue(""), std::nullopt);
}

TEST_F(BrandMethodsTest, AnalyticsTitleJoinsCategoryWithoutMarkupAndShop) {
    auto context = currentContext();
    auto category = [&](std::optional<std::string> name) {
        auto c = std::dynamic_pointer_cast<ZDOfferCategory>(insertObject(context, ZDOfferCategory::entityName));
        c->setName(name);
        return c;
    };
    struct Case {
        std::optional<std::string> categoryName;  // "-": no category
        std::optional<std::string> shop;
        std::string expected;
    };
    // Tags and entities are cut from the category but kept in the shop. In the third row, removing
    // "&amp;" leaves the spaces on both sides of it, hence two spaces in the result. The
    // underscore stays even when both parts are missing.
    const std::vector<Case> cases = {
        {"-", std::nullopt, "_"},
        {"Еда", "Магнит", "Еда_Магнит"},
        {"<b>Еда</b> &amp; напитки", "<i>Магнит</i> &amp;", "Еда  напитки_<i>Магнит</i> &amp;"},
        {std::nullopt, "Лента", "_Лента"},
        {"Одежда", std::nullopt, "Одежда_"},
    };
    for (auto& c : cases) {
        auto offer = makeOffer(context, {.identifier = "o", .withCardOffer = false, .type = SpecialOfferKindUntether});
        if (c.categoryName != "-") offer->addCategoriesObject(category(c.categoryName));
        offer->setShopName(c.shop);
        EXPECT_EQ(offer->analyticsTitle(), c.expected) << c.categoryName.value_or("<none>");
    }
}
