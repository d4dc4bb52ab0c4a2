/*
 * Builds the stack the tests run on: a model, a coordinator over an SQLite file, a main-queue
 * context on top and, where a test wants them, private-queue children below it. The fixture makes
 * the first three before each test, and a reopened view shares nothing with them but the file
 * path. The fetching and saving helpers go through the context's queue themselves, while inserting
 * and setting values do not, so for a child those belong inside a performBlockAndWait. The helpers
 * record a test failure when something goes wrong, so an expected failure has to be provoked by
 * calling the context directly.
 */
#pragma once
// A small model for the object store tests (brands with cards, offers, logos and folders) and a fixture
// that opens it on a fresh file.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "coredata/NSEntityDescription.h"
#include "coredata/NSManagedObject.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSManagedObjectModel.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "foundation/NSValueTransformer.h"
#include "testing/TestSupport.h"

// A card with typed accessors, as the application writes its entity classes.
class TestCard : public NSManagedObject {
public:
    std::optional<std::string> name() const { return stringForKey("name"); }
    // No name becomes an empty value, which clears the attribute; an empty string would be kept as
    // a text.
    void setName(const std::optional<std::string>& v) { setValue(v ? Value(*v) : Value(), "name"); }
    // The narrowing loses nothing while the attribute is an Integer32, as it is by default.
    std::int32_t order() const { return static_cast<std::int32_t>(integerForKey("order")); }
    void setOrder(std::int32_t v) { setValue(Value(v), "order"); }
    std::shared_ptr<NSManagedObject> brand() const { return objectForKey("brand"); }
    void setBrand(const std::shared_ptr<NSManagedObject>& b) { setObjectForKey(b, "brand"); }
};

// Stores a text as its bytes reversed, so that a test sees the transformer was used both ways.
class ReversingTransformer : public NSValueTransformer {
public:
    Value transformedValue(const Value& value) const override {
        auto s = value.asString();
        if (!s) return Value();
        // Works on bytes, not characters: "AB" becomes the bytes B, A, and a multi-byte character
        // is unreadable until it is reversed again.
        return Value(NSData(s->rbegin(), s->rend()));
    }
    Value reverseTransformedValue(const Value& value) const override {
        // Anything but data gives an empty value, just as anything but text does in the other
        // direction.
        auto* d = value.dataPtr();
        if (!d) return Value();
        return Value(std::string(d->rbegin(), d->rend()));
    }
};

// The defaults describe the model the fixture opens. Other options passed to reopen put a
// different model on the same file, which is how a change of model is set up.
struct ModelOptions {
    int version = 1;
    bool withCardNotes = true;    // version 2 adds nothing here; tests drop or add this attribute
    bool withCardRating = false;  // an attribute added by a later version
    bool withStickers = false;    // an entity added by a later version
    bool withFolders = true;
    NSAttributeType orderType = NSAttributeType::Integer32;
};

inline std::shared_ptr<NSManagedObjectModel> makeTestModel(ModelOptions o = {}) {
    // A local static runs its initialiser once per process, even with several threads, so later
    // calls do not register the transformer again if a test has removed it.
    static const bool registered = [] {
        NSValueTransformer::setValueTransformer(std::make_shared<ReversingTransformer>(), "ReversingTransformer");
        return true;
    }();
    (void)registered;
    auto model = std::make_shared<NSManagedObjectModel>(o.version);
    auto& brand = model->addEntity("Brand");
    brand.addAttribute("identifier", NSAttributeType::String);
    brand.addAttribute("name", NSAttributeType::String);
    brand.addAttribute("brandType", NSAttributeType::String);
    // Not optional and without a default, so a new brand starts at zero and can be saved without
    // setting it.
    brand.addAttribute("order", NSAttributeType::Integer32).setOptional(false);
    brand.addAttribute("supported", NSAttributeType::Boolean).setOptional(false);
    brand.addAttribute("title", NSAttributeType::Transformable).setValueTransformerName("ReversingTransformer");
    // Names the entity Card before it has been added, so the two are matched by name. The inverse
    // has to agree with the relationship on the other side.
    brand.addRelationship("cards", "Card").setInverse("brand").setToMany(true).setDeleteRule(NSDeleteRule::Nullify);
    // To-many on both sides, so a brand can have several offers and an offer several brands; only
    // the brand's side keeps an order.
    brand.addRelationship("offers", "Offer").setInverse("brands").setToMany(true).setOrdered(true);
    // Deleting a brand takes its logo along, while its cards only lose their link.
    brand.addRelationship("logo", "Logo").setInverse("brand").setDeleteRule(NSDeleteRule::Cascade);

    auto& card = model->addEntity("Card");
    card.setManagedObjectClass<TestCard>();
    card.addAttribute("identifier", NSAttributeType::String);
    card.addAttribute("name", NSAttributeType::String);
    card.addAttribute("barcodeText", NSAttributeType::String);
    card.addAttribute("order", o.orderType).setOptional(false);
    card.addAttribute("originState", NSAttributeType::Integer32).setOptional(false);
    card.addAttribute("modifiedAt", NSAttributeType::Double).setOptional(false);
    card.addAttribute("createdAt", NSAttributeType::Date);
    card.addAttribute("photo", NSAttributeType::Binary);
    card.addAttribute("big", NSAttributeType::Integer64).setOptional(false);
    card.addAttribute("small", NSAttributeType::Integer16).setOptional(false);
    if (o.withCardNotes) card.addAttribute("notes", NSAttributeType::String);
    // Not optional, so the default matters: an object whose rating was never set has 3 and not 0.
    if (o.withCardRating) card.addAttribute("rating", NSAttributeType::Integer32).setOptional(false).setDefaultValue(3);
    card.addRelationship("brand", "Brand").setInverse("cards").setDeleteRule(NSDeleteRule::Nullify);
    // Depends on the same option as the Folder entity below; with only one of them the
    // relationship or its inverse would point at nothing.
    if (o.withFolders) card.addRelationship("folder", "Folder").setInverse("cards");

    auto& offer = model->addEntity("Offer");
    offer.addAttribute("identifier", NSAttributeType::String);
    offer.addRelationship("brands", "Brand").setInverse("offers").setToMany(true);

    auto& logo = model->addEntity("Logo");
    logo.addAttribute("url", NSAttributeType::String);
    logo.addRelationship("brand", "Brand").setInverse("logo");

    if (o.withFolders) {
        auto& folder = model->addEntity("Folder");
        folder.addAttribute("name", NSAttributeType::String);
        // A folder that still has cards refuses to be deleted, unlike a brand, which lets its
        // cards go.
        folder.addRelationship("cards", "Card").setInverse("folder").setToMany(true).setDeleteRule(NSDeleteRule::Deny);
    }
    if (o.withStickers) {
        auto& sticker = model->addEntity("Sticker");
        sticker.addAttribute("text", NSAttributeType::String);
    }
    return model;
}

// Both options are needed for a file written under another model: the first allows the migration
// and the second has the mapping worked out from the two models.
inline ValueDictionary migrationOptions() {
    return {{std::string(NSMigratePersistentStoresAutomaticallyOption), Value(true)},
            {std::string(NSInferMappingModelAutomaticallyOption), Value(true)}};
}

// Opens a coordinator on the file; null with the error when it cannot.
inline std::shared_ptr<NSPersistentStoreCoordinator> openStore(const std::string& path,
                                                              std::shared_ptr<NSManagedObjectModel> model,
                                                              NSError* error = nullptr,
                                                              const ValueDictionary& options = migrationOptions()) {
    auto coordinator = std::make_shared<NSPersistentStoreCoordinator>(std::move(model));
    // On failure the coordinator is dropped with this function, so callers never get one without a
    // store.
    if (!coordinator->addPersistentStoreWithType(NSSQLiteStoreType, "", NSURL::fileURLWithPath(path), options, error))
        return nullptr;
    return coordinator;
}

inline std::shared_ptr<NSManagedObjectContext> makeMainContext(std::shared_ptr<NSPersistentStoreCoordinator> coordinator) {
    auto context = std::make_shared<NSManagedObjectContext>(NSManagedObjectContextConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(std::move(coordinator));
    return context;
}

inline std::shared_ptr<NSManagedObjectContext> makeChild(const std::shared_ptr<NSManagedObjectContext>& parent) {
    // Blocks given to a child run off the main thread. The merge policy is left at its default, so
    // conflicts are errors unless a test sets another.
    auto child = std::make_shared<NSManagedObjectContext>(NSManagedObjectContextConcurrencyType::PrivateQueue);
    child->setParentContext(parent);
    return child;
}

inline NSManagedObjectPtr insert(const std::shared_ptr<NSManagedObjectContext>& context, std::string_view entity,
                                 const ValueDictionary& values = {}) {
    auto object = NSEntityDescription::insertNewObjectForEntityForName(entity, context);
    // The return value of setValue is not looked at, so a value the attribute refuses leaves it
    // unset without failing the test.
    for (auto& [k, v] : values) object->setValue(v, k);
    return object;
}

inline std::vector<NSManagedObjectPtr> fetchAll(const std::shared_ptr<NSManagedObjectContext>& context,
                                                std::string_view entity, NSPredicatePtr predicate = nullptr,
                                                std::vector<NSSortDescriptor> sort = {}) {
    // The request is built on the calling thread and only its execution runs on the context's
    // queue. The result is copied to a local before the wait ends.
    auto request = NSFetchRequest::fetchRequestWithEntityName(entity);
    request->setPredicate(std::move(predicate));
    request->setSortDescriptors(std::move(sort));
    std::vector<NSManagedObjectPtr> out;
    context->performBlockAndWait([&] {
        NSError error;
        auto result = context->executeFetchRequest(*request, &error);
        // A failed fetch marks the test as failed and returns an empty list, so a caller that
        // takes the first element needs to know there is one.
        EXPECT_TRUE(result.has_value()) << error.description();
        if (result) out = *result;
    });
    return out;
}

inline NSPredicatePtr predicate(std::string_view format, const ValueArray& args = {}) {
    NSError error;
    auto p = NSPredicate::predicateWithFormat(format, args, &error);
    // A format that does not parse yields null, and a null predicate means no filter, so without
    // this check a typing error would match every object.
    EXPECT_TRUE(p) << error.description();
    return p;
}

inline std::vector<std::string> names(const std::vector<NSManagedObjectPtr>& objects, std::string_view key = "name") {
    std::vector<std::string> out;
    // A missing value gets a placeholder so that the list keeps one entry for each object and
    // their positions still agree.
    for (auto& o : objects) out.push_back(o->stringForKey(key).value_or("<nil>"));
    return out;
}

class CoreDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = zdtest::makeTempFolder("store");
        path = folder + "/Model.sqlite";
        NSError error;
        coordinator = openStore(path, makeTestModel(), &error);
        // A fatal failure in SetUp makes the test framework skip the test body, so tests can use
        // the context without checking it.
        ASSERT_TRUE(coordinator) << error.description();
        context = makeMainContext(coordinator);
    }

    // A second, independent view of the file, as another process would have.
    std::shared_ptr<NSManagedObjectContext> reopen(ModelOptions options = {}) {
        NSError error;
        // Builds a new model and coordinator each time, so no object or pending change is shared
        // and only saved state is visible.
        auto other = openStore(path, makeTestModel(options), &error);
        EXPECT_TRUE(other) << error.description();
        return other ? makeMainContext(other) : nullptr;
    }

    // Records a failure whenever the save is refused, so it suits only saves that must succeed.
    bool save(const std::shared_ptr<NSManagedObjectContext>& c) {
        bool ok = false;
        NSError error;
        c->performBlockAndWait([&] { ok = c->save(&error); });
        EXPECT_TRUE(ok) << error.description();
        return ok;
    }

    // Members are destroyed in reverse order, so the fixture lets go of the context before the
    // coordinator it was built on.
    std::string folder;
    std::string path;
    std::shared_ptr<NSPersistentStoreCoordinator> coordinator;
    std::shared_ptr<NSManagedObjectContext> context;
};
