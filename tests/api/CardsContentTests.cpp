// The card dictionary: what the writer sends and what the reader makes of the back end's list.
#include <functional>

#include "ApiTestSupport.h"
#include "api/CardsContent.h"
#include "coredata/NSManagedObjectContext.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "testing/CostGrowth.h"

using namespace apitest;

namespace {

// Checks both directions of the card mapping: makeCardsContent turns stored cards into
// dictionaries for the back end, and parseCardsContent finds or creates a card for each dictionary
// it gets and fills it in. Cards and brands are inserted into the main context and saved where a
// test needs them stored, then lists are read there or in a child context. Reading is done inside
// performBlockAndWait, on the queue of the context that owns the cards. The tests fix what counts
// as the same card, what missing or odd values become, and which local fields a server list leaves
// alone.
class CardsContentTest : public ApiTest {
protected:
    // The card is neither saved nor given an identifier. An unset identifier differs from an empty
    // one, a difference that a test below depends on.
    std::shared_ptr<ZDCard> newCard() { return std::dynamic_pointer_cast<ZDCard>(insertObject(mainContext, ZDCard::entityName)); }
    std::shared_ptr<ZDBrand> newBrand(const std::string& identifier) {
        auto brand = std::dynamic_pointer_cast<ZDBrand>(insertObject(mainContext, ZDBrand::entityName));
        brand->setIdentifier(identifier);
        return brand;
    }
};

TEST_F(CardsContentTest, WriterSendsAllFourteenKeysWithEmptyTextsForUnsetValues) {
    auto card = newCard();
    const double set = NSDate::now().timeIntervalSinceReferenceDate();
    // Ninety seconds before the first clock reading. If the content is made 0.2 seconds after it,
    // updatedAgo is 90.2, which lies between 90 and the bound taken from the second reading.
    card->setModifiedAt(set - 90);
    auto content = CardsContent::makeCardsContent(std::vector<std::shared_ptr<ZDCard>>{card});
    const double made = NSDate::now().timeIntervalSinceReferenceDate();
    ASSERT_EQ(content.size(), 1u);
    const ValueDictionary& d = *content[0].dictionaryPtr();
    // Eleven texts, the barcode flag, the age and the structure version make fourteen. The exact
    // size also catches a key added without a test.
    EXPECT_EQ(d.size(), 14u);
    for (auto key : {"hash", "cardName", "cardComment", "cardNotes", "barcodeType", "backSidePhoto", "faceSidePhoto",
                     "barcodeNumber", "stripeNumber", "printedNumber", "brandHash"})
        EXPECT_EQ(d.at(key), Value("")) << key;
    EXPECT_EQ(d.at("barcodeChanged"), Value(false));
    // The change's age when the content was made, between the clock's readings around it (to the microsecond).
    EXPECT_GE(*d.at("updatedAgo").doublePtr(), 90.0 - 1e-6);
    EXPECT_LE(*d.at("updatedAgo").doublePtr(), made - set + 90.0 + 1e-6);
    EXPECT_EQ(d.at("card_structure_version"), Value(1.0));
    // No list at all is taken as an empty one, in both directions.
    EXPECT_TRUE(CardsContent::makeCardsContent(std::nullopt).empty());
    EXPECT_TRUE(CardsContent::parseCardsContent(std::nullopt, mainContext).empty());
}

TEST_F(CardsContentTest, RoundTripKeepsEveryField) {
    auto brand = newBrand("b-1");
    auto card = newCard();
    card->setIdentifier(std::string("c-1"));
    card->setName(std::string("Любимый магазин"));
    card->setComment(std::string("comment"));
    card->setNotes(std::string("notes"));
    card->setBarcodeType(std::string("barcode_EAN13"));
    card->setBarcodeChanged(true);
    card->setBackImage(std::string("https://h/back.jpg"));
    card->setFaceImage(std::string("https://h/face.jpg"));
    card->setBarcodeText(std::string("2000000000015"));
    card->setMagnetText(std::string(";123=45?"));
    card->setPrintedText(std::string("12 34"));
    card->setBrand(brand);
    // The card and its brand must be saved before they are read through the child context, where
    // they are looked up by identifier.
    saveContext(mainContext);

    // Goes through real JSON text rather than handing the values straight over, so that a type
    // changed by writing or parsing would show.
    auto text = NSJSONSerialization::dataWithJSONObject(Value(CardsContent::makeCardsContent(std::vector{card})), true);
    ASSERT_TRUE(text);
    auto list = NSJSONSerialization::JSONObjectWithData(*text);
    ASSERT_TRUE(list && list->isArray());
    // The back end answers with an absolute change time and a view count.
    ValueArray answered = *list->arrayPtr();
    (*answered[0].dictionaryPtr())["modifiedAt"] = 1700000000.5;
    (*answered[0].dictionaryPtr())["views"] = 12.9;

    // A child context on its own queue, so the card read is a different object from the one
    // written, and what it holds was read and not merely left in place.
    auto context = std::make_shared<NSManagedObjectContext>(NSManagedObjectContextConcurrencyType::PrivateQueue);
    context->setParentContext(mainContext);
    std::vector<std::shared_ptr<ZDCard>> read;
    context->performBlockAndWait([&] { read = CardsContent::parseCardsContent(answered, context); });
    ASSERT_EQ(read.size(), 1u);
    auto copy = read[0];
    // The objects belong to different contexts, so their object IDs are compared and not their
    // pointers.
    EXPECT_EQ(copy->objectID()->isEqual(*card->objectID()), true);  // found by its identifier, not made anew
    EXPECT_EQ(copy->name(), card->name());
    // Not part of the dictionary: the reader derives it from the name, written in Latin letters.
    EXPECT_EQ(copy->searchTerms(), "Lubimyj magazin");
    for (auto key : {"comment", "notes", "barcodeType", "backImage", "faceImage", "barcodeText", "magnetText", "printedText"})
        EXPECT_EQ(copy->stringForKey(key), card->stringForKey(key)) << key;
    EXPECT_TRUE(copy->barcodeChanged());
    EXPECT_EQ(copy->brand()->identifier(), "b-1");
    // 12.9 is cut to 12, not rounded to 13.
    EXPECT_EQ(copy->viewsCount(), 12);
    // The server counts seconds from 1970 and the store from the reference date, so the offset
    // between the two is subtracted.
    EXPECT_DOUBLE_EQ(copy->modifiedAt(), 1700000000.5 - NSDate::kSince1970);
    // The order comes from the place in the list, counted from 1, and not from a field in the
    // dictionary.
    EXPECT_EQ(copy->order(), 1);
}

// The three dictionaries are a new card with a null name, a known card with a brand that does not
// exist and a number for a name, and one without a hash.
TEST_F(CardsContentTest, ReaderFillsDefaultsAndLeavesLocalStateAlone) {
    auto brand = newBrand("b-1");
    auto existing = newCard();
    existing->setIdentifier(std::string("known"));
    existing->setBrand(brand);
    existing->setOriginState(DataEntityOriginModified);
    existing->setUnsentViewsCount(3);
    existing->setOrder(40);
    existing->setName(std::string("local name"));
    saveContext(mainContext);

    ValueArray answered{
        Value(ValueDictionary{{"hash", "new"}, {"cardName", Value()}, {"barcodeChanged", 2}, {"brandHash", "b-1"}}),
        Value(ValueDictionary{{"hash", "known"}, {"brandHash", "nowhere"}, {"cardName", 5}}),
        Value(ValueDictionary{{"cardName", "no hash"}}),
    };
    std::vector<std::shared_ptr<ZDCard>> read;
    mainContext->performBlockAndWait([&] { read = CardsContent::parseCardsContent(answered, mainContext); });
    ASSERT_EQ(read.size(), 3u);

    EXPECT_EQ(read[0]->identifier(), "new");
    EXPECT_EQ(read[0]->name(), "");
    // A missing text becomes an empty one, not an unset one.
    EXPECT_EQ(read[0]->faceImage(), "");
    // The 2 in the dictionary reads as true, as a number other than zero.
    EXPECT_TRUE(read[0]->barcodeChanged());
    EXPECT_EQ(read[0]->brand(), brand);
    EXPECT_EQ(read[0]->viewsCount(), 0);
    // A missing change time reads as 0 seconds since 1970, which is a negative time from the
    // reference date.
    EXPECT_DOUBLE_EQ(read[0]->modifiedAt(), -NSDate::kSince1970);
    EXPECT_EQ(read[0]->order(), 1);

    EXPECT_EQ(read[1], existing);
    EXPECT_EQ(existing->name(), "");  // the server's values replace local changes
    // An unknown brand hash takes away the brand the card had instead of keeping it.
    EXPECT_FALSE(existing->brand());
    EXPECT_EQ(existing->order(), 2);
    // The server does not send this state or the unsent views, so the local change and the 3 views
    // stay to be sent later.
    EXPECT_EQ(existing->originState(), DataEntityOriginModified);
    EXPECT_EQ(existing->unsentViewsCount(), 3);

    EXPECT_EQ(read[2]->identifier(), "");
    EXPECT_EQ(read[2]->order(), 3);
}

TEST_F(CardsContentTest, ADictionaryWithoutAHashSelectsTheCardWithTheEmptyIdentifier) {
    // Two decoys, one brand without an identifier and one with an empty identifier. An empty
    // brandHash must pick neither.
    auto anonymousBrand = std::dynamic_pointer_cast<ZDBrand>(insertObject(mainContext, ZDBrand::entityName));
    auto emptyBrand = newBrand("");
    auto unnamed = newCard();  // no identifier at all: not the empty one
    unnamed->setName(std::string("kept"));
    auto empty = newCard();
    empty->setIdentifier(std::string(""));
    empty->setName(std::string("before"));
    empty->setUnsentViewsCount(2);
    saveContext(mainContext);

    // Reads in the main context itself, so the cards returned can be compared by pointer with
    // those made above.
    auto read = [&](const ValueArray& answered) {
        std::vector<std::shared_ptr<ZDCard>> cards;
        mainContext->performBlockAndWait([&] { cards = CardsContent::parseCardsContent(answered, mainContext); });
        return cards;
    };
    // A missing hash, an empty one and one that is not text all read as the empty identifier.
    auto cards = read(ValueArray{
        Value(ValueDictionary{{"cardName", "first"}, {"brandHash", ""}}),
        Value(ValueDictionary{{"hash", ""}, {"cardName", "second"}}),
        Value(ValueDictionary{{"hash", 5}, {"cardName", "third"}, {"views", 4}}),
    });
    ASSERT_EQ(cards.size(), 3u);
    for (auto& card : cards) {
        EXPECT_EQ(card.get(), empty.get());
        EXPECT_FALSE(card->brand()) << "an empty brand hash names no brand";
    }
    // All three dictionaries land on one card, so the last one wins: the name is "third" and the
    // views are 4.
    EXPECT_EQ(empty->name(), "third");
    EXPECT_EQ(empty->viewsCount(), 4);
    EXPECT_EQ(empty->unsentViewsCount(), 2);
    EXPECT_EQ(unnamed->name(), "kept");
    EXPECT_TRUE(mainContext->insertedObjects().empty()) << "no card made anew";

    // Without such a card the first dictionary without a hash creates it and the next one selects it.
    mainContext->deleteObject(empty);
    ASSERT_TRUE(saveContext(mainContext));
    cards = read(ValueArray{Value(ValueDictionary{{"cardName", "new"}}), Value(ValueDictionary{{"cardName", "again"}})});
    ASSERT_EQ(cards.size(), 2u);
    // The second dictionary finds the card that the first has just created, although nothing was
    // saved in between; otherwise one list would leave two cards with the empty identifier.
    EXPECT_EQ(cards[0].get(), cards[1].get());
    EXPECT_NE(cards[0].get(), unnamed.get());
    EXPECT_EQ(cards[0]->identifier(), "");
    EXPECT_EQ(cards[0]->name(), "again");
    EXPECT_EQ(unnamed->name(), "kept");
}

// Mapping a card list costs about the number of cards.
TEST_F(CardsContentTest, ReadingCostsAboutTheNumberOfCards) {
    // The list is built before the function is returned, so its cost stays out of the reading
    // itself. The hashes all differ, so n dictionaries give n cards, while the brand hashes repeat
    // after seven.
    EXPECT_TRUE(zdtest::costGrowsLinearly("cards", [this](std::size_t n) -> std::function<void()> {
        ValueArray list;
        for (std::size_t i = 0; i < n; ++i)
            list.push_back(Value(ValueDictionary{{"hash", "CARD-" + std::to_string(i)},
                                                 {"cardName", "Карта " + std::to_string(i)},
                                                 {"barcodeType", "barcode_EAN13"},
                                                 {"barcodeNumber", std::to_string(2000000000000LL + static_cast<long long>(i))},
                                                 {"brandHash", "BRAND-" + std::to_string(i % 7)}}));
        // The list is captured by value because the local one is gone by the time the returned
        // function runs.
        return [this, list, n] {
            // A fresh context for each call, never saved to its parent, so that cards from an
            // earlier call are not found again and the store does not grow.
            auto context = std::make_shared<ZendarManagedObjectContext>(NSManagedObjectContextConcurrencyType::PrivateQueue);
            context->setParentContext(mainContext);
            std::size_t read = 0;
            context->performBlockAndWait([&] { read = CardsContent::parseCardsContent(list, context).size(); });
            EXPECT_EQ(read, n);
        };
    }, 100));
}

}  // namespace
