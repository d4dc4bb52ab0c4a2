// The mapping of the back end's replies into the store: the card list, the offer categories and special
// offers, the brand list and the city list. The first byte picks the reply, the rest is its JSON. Whatever
// the reply holds, the mapping keeps to the records it may touch and never fails the process.
#include "FuzzSupport.h"
#include "api/CardsContent.h"
#include "api/ServiceManager.h"
#include "dispatch/NSOperationQueue.h"
#include "dispatch/NSThread.h"
#include "foundation/NSJSONSerialization.h"
#include "settings/UserCityManager.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ValueTransformers.h"
#include "store/ZendarManagedObjectContext.h"
#include "util/NSURL+Resource.h"

namespace {

// The list under the key when it is a list of objects, as the service takes it.
const ValueArray* objectList(const Value& document, std::string_view key) {
    auto* list = document[key].arrayPtr();
    if (!list) return nullptr;
    for (auto& item : *list)
        if (!item.isDictionary()) return nullptr;
    return list;
}

// The offer mapping hands every picture address to the resource cache; here nothing may be downloaded, so
// the cache's queue holds them until they are cancelled.
void dropPictureDownloads() {
    auto queue = fileManagerOperationQueue();
    queue->cancelAllOperations();
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    queue->setSuspended(true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto main = [] {
        fuzz::prepareSandbox();
        registerValueTransformers();
        fileManagerOperationQueue()->setSuspended(true);
        return managedObjectContext(NSThread::mainThread());
    }();
    fuzz::Input input(data, size);
    const int kind = input.byte() % 4;
    auto document = NSJSONSerialization::JSONObjectWithData(input.rest());
    if (!document) return 0;

    auto manager = ServiceManager::sharedManager();
    // A context of its own for each reply, discarded with what it pushed into the main context.
    auto context = std::make_shared<ZendarManagedObjectContext>(NSManagedObjectContextConcurrencyType::PrivateQueue);
    context->setParentContext(main);
    switch (kind) {
        case 0:
            if (auto* list = document->arrayPtr())
                context->performBlockAndWait([&] { CardsContent::parseCardsContent(*list, context); });
            break;
        case 1:
            if (auto* categories = objectList(*document, "categories"))
                context->performBlockAndWait([&] { manager->mapCategories(*categories, context); });
            if (auto* offers = objectList(*document, "specialOffers"))
                context->performBlockAndWait([&] { manager->mapSpecialOffers(*offers, context); });
            dropPictureDownloads();
            break;
        case 2:
            // The brand list is saved by the calling thread's context: here the main one, into the store.
            if (auto* brands = document->dictionaryPtr()) {
                try {
                    manager->parseBrandsContent(*brands);
                } catch (const NSErrorException&) {
                    // a document without a brand list is refused before the store is touched
                }
            }
            break;
        case 3:
            // A city list is taken whole or not at all.
            if (auto cities = UserCityManager::citiesFromDocument(*document))
                if (cities->size() != (*document)["cities"].arrayPtr()->size()) fuzz::violated("a city list is taken whole");
            break;
    }
    main->rollback();
    return 0;
}
