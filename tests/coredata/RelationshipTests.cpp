// Relationships: inverses kept in step, ordered lists, delete rules.
#include <gtest/gtest.h>

#include "CoreDataFixture.h"
#include "coredata/CoreDataErrors.h"

// Changes one side of a relationship and reads the other side straight away, before any save, then
// in most tests saves and looks again through reopen(). The first reading shows what the context
// does in memory, the second what reached the store. The tests share the fixture's context and
// build their own small graph of brands, cards, logos, offers and folders in it. A save has to
// come before reopen(), because a new context sees only what was saved.
TEST_F(CoreDataTest, SettingOneSideKeepsTheInverseInStep) {
    auto a = insert(context, "Brand", {{"name", "A"}});
    auto b = insert(context, "Brand", {{"name", "B"}});
    auto card = insert(context, "Card", {{"name", "card"}});

    card->setObjectForKey(a, "brand");
    EXPECT_EQ(names(a->objectsForKey("cards")), std::vector<std::string>{"card"});
    // Moving the card takes it out of the old brand.
    b->addObjectForKey(card, "cards");
    // The change was made from the brand's list, yet the card's own pointer has to follow it. A
    // card has one brand, so entering b's list means leaving a's.
    EXPECT_EQ(card->objectForKey("brand"), b);
    EXPECT_TRUE(a->objectsForKey("cards").empty());
    // Setting null clears the pointer and also removes the card from b's list.
    card->setObjectForKey(nullptr, "brand");
    EXPECT_TRUE(b->objectsForKey("cards").empty());

    // One-to-one: a logo taken by another brand leaves the first.
    auto logo = insert(context, "Logo", {{"url", "u"}});
    a->setObjectForKey(logo, "logo");
    b->setObjectForKey(logo, "logo");
    // The logo's own brand holds a single object, so when b takes the logo, a must be left without
    // one.
    EXPECT_FALSE(a->objectForKey("logo"));
    EXPECT_EQ(logo->objectForKey("brand"), b);

    // Many-to-many.
    auto offer = insert(context, "Offer", {{"identifier", "o"}});
    offer->setObjectsForKey({a, b}, "brands");
    EXPECT_EQ(a->objectsForKey("offers").size(), 1u);
    EXPECT_EQ(b->objectsForKey("offers").size(), 1u);
    a->removeObjectForKey(offer, "offers");
    // The offer was removed from a's list only, but its own list shrinks from A and B to B alone.
    EXPECT_EQ(names(offer->objectsForKey("brands")), std::vector<std::string>{"B"});

    ASSERT_TRUE(save(context));
    auto other = reopen();
    // The sort fixes which brand is which: index 0 is A and index 1 is B. Unsorted, a fetch
    // promises no order.
    auto brands = fetchAll(other, "Brand", nullptr, {NSSortDescriptor("name", true)});
    ASSERT_EQ(brands.size(), 2u);
    EXPECT_TRUE(brands[0]->objectsForKey("offers").empty());
    EXPECT_EQ(brands[1]->objectsForKey("offers").size(), 1u);
    EXPECT_EQ(brands[1]->objectForKey("logo")->stringForKey("url"), "u");
}

TEST_F(CoreDataTest, OrderedRelationshipsKeepTheirOrderThroughSavesAndChildren) {
    auto brand = insert(context, "Brand", {{"name", "B"}});
    // The identifiers go in as o3, o1, o2, which is not their sorted order, so a list that came
    // back sorted would fail.
    for (auto id : {"o3", "o1", "o2"}) brand->addObjectForKey(insert(context, "Offer", {{"identifier", id}}), "offers");
    EXPECT_EQ(names(brand->objectsForKey("offers"), "identifier"), (std::vector<std::string>{"o3", "o1", "o2"}));
    EXPECT_EQ(brand->objectsForKey("offers")[0]->objectsForKey("brands")[0], brand);
    ASSERT_TRUE(save(context));

    auto child = makeChild(context);
    child->performBlockAndWait([&] {
        // An object belongs to its own context, so the child looks the brand up by its ID and
        // works on its own copy.
        auto b = child->existingObjectWithID(brand->objectID());
        auto offers = b->objectsForKey("offers");
        // The child sees o3, o1, o2, so indexes 2, 0, 1 give o2, o3, o1, and the new o4 goes last.
        b->setObjectsForKey({offers[2], offers[0], offers[1], insert(child, "Offer", {{"identifier", "o4"}})}, "offers");
        ASSERT_TRUE(child->save());
    });
    // Saving the child passes its changes up to the parent only. The new order is visible here
    // before the parent has written it to the file.
    EXPECT_EQ(names(brand->objectsForKey("offers"), "identifier"), (std::vector<std::string>{"o2", "o3", "o1", "o4"}));
    ASSERT_TRUE(save(context));
    auto other = reopen();  // kept: objects reach their relationships through their context
    auto reopened = fetchAll(other, "Brand");
    ASSERT_EQ(reopened.size(), 1u);
    EXPECT_EQ(names(reopened[0]->objectsForKey("offers"), "identifier"), (std::vector<std::string>{"o2", "o3", "o1", "o4"}));
}

TEST_F(CoreDataTest, NullifyLeavesTheOtherSideAndCascadeRemovesIt) {
    auto brand = insert(context, "Brand", {{"name", "B"}});
    auto logo = insert(context, "Logo", {{"url", "u"}});
    brand->setObjectForKey(logo, "logo");
    auto card = insert(context, "Card", {{"name", "card"}});
    card->setObjectForKey(brand, "brand");
    ASSERT_TRUE(save(context));

    // Deleting a card nullifies: the brand stays, without the card.
    context->deleteObject(card);
    // The inverse is updated by the deletion itself and does not wait for the save.
    EXPECT_TRUE(brand->objectsForKey("cards").empty());
    EXPECT_FALSE(brand->isDeleted());
    ASSERT_TRUE(save(context));

    // Deleting the brand cascades to its logo.
    auto second = insert(context, "Card", {{"name", "second"}});
    second->setObjectForKey(brand, "brand");
    ASSERT_TRUE(save(context));
    context->deleteObject(brand);
    // Both rules have already run by the time deleteObject returns: the logo is marked deleted
    // with its brand, while the second card stays and only loses its pointer.
    EXPECT_TRUE(logo->isDeleted());
    EXPECT_FALSE(second->isDeleted());
    EXPECT_FALSE(second->objectForKey("brand"));
    ASSERT_TRUE(save(context));

    auto other = reopen();
    EXPECT_TRUE(fetchAll(other, "Brand").empty());
    EXPECT_TRUE(fetchAll(other, "Logo").empty());
    auto cards = fetchAll(other, "Card");
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]->stringForKey("name"), "second");
    EXPECT_FALSE(cards[0]->objectForKey("brand"));
}

TEST_F(CoreDataTest, DenyKeepsAnObjectThatStillHoldsOthers) {
    auto folder = insert(context, "Folder", {{"name", "F"}});
    auto card = insert(context, "Card", {{"name", "card"}});
    card->setObjectForKey(folder, "folder");
    ASSERT_TRUE(save(context));

    context->deleteObject(folder);
    NSError error;
    // The deny rule speaks up at save time: deleteObject itself reports nothing, and the save
    // fails because the card still points at the folder.
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.code, NSValidationRelationshipDeniedDeleteError);
    // The refused save must leave the file as it was, so a new context still finds the folder.
    EXPECT_EQ(fetchAll(reopen(), "Folder").size(), 1u);

    // Once the card is gone too, the folder may go.
    context->deleteObject(card);
    // The folder is still marked deleted from before, so it need not be deleted again. With the
    // card going in the same save, nothing holds it any longer.
    EXPECT_TRUE(context->save(&error)) << error.description();
    EXPECT_TRUE(fetchAll(reopen(), "Folder").empty());
}

TEST_F(CoreDataTest, DeletingAnUnsavedObjectJustDropsIt) {
    auto brand = insert(context, "Brand", {{"name", "B"}});
    ASSERT_TRUE(save(context));
    auto card = insert(context, "Card", {{"name", "temp"}});
    card->setObjectForKey(brand, "brand");
    context->deleteObject(card);
    // The card was never saved, so there is no row to delete later, and it leaves its context at
    // once.
    EXPECT_FALSE(card->managedObjectContext());
    EXPECT_TRUE(brand->objectsForKey("cards").empty());
    // The brand was saved earlier, so an empty set here means that the card is no longer waiting
    // to be written.
    EXPECT_TRUE(context->insertedObjects().empty());
    ASSERT_TRUE(save(context));
    EXPECT_TRUE(fetchAll(reopen(), "Card").empty());
}

TEST_F(CoreDataTest, KeyPathsReachThroughToOneRelationships) {
    auto brand = insert(context, "Brand", {{"name", "Shop"}, {"brandType", "partner"}});
    auto card = insert(context, "Card", {{"name", "card"}});
    card->setObjectForKey(brand, "brand");
    EXPECT_EQ(card->valueForKeyPath("brand.brandType"), Value("partner"));
    // The brand has no logo, so the path ends in a null value partway and gives no error.
    EXPECT_EQ(card->valueForKeyPath("brand.logo.url"), Value());
    // A to-many step collects one value per object, so a single card still gives an array of one.
    EXPECT_EQ(brand->valueForKeyPath("cards.name"), Value(ValueArray{Value("card")}));
}
