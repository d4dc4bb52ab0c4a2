// The brand catalogue, from the shipped brands.json or from the back end.
#include <set>

#include "api/ServiceManager.h"
#include "api/ServiceSupport.h"
#include "coredata/NSManagedObjectContext.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSJSONSerialization.h"
#include "store/LocalizedString.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/UserDefaults.h"
#include "store/ZDBrand.h"
#include "store/ZendarManagedObjectContext.h"
#include "transport/HTTPClientRequest.h"

namespace {

// The strings of a list joined with " "; nothing unless it is a list of strings.
std::optional<std::string> joinedWords(const Value& value) {
    // One item that is not text voids the whole list, while an empty list still gives an empty
    // string rather than nothing.
    auto* list = value.arrayPtr();
    if (!list) return std::nullopt;
    std::string joined;
    bool first = true;
    for (auto& item : *list) {
        auto* s = item.stringPtr();
        if (!s) return std::nullopt;
        // The separator goes before each word but the first, so ["visa", "debit"] becomes "visa
        // debit" with no trailing space.
        joined += (first ? "" : " ") + *s;
        first = false;
    }
    return joined;
}

NSError dataFormatError() {
    return ServiceManager::serviceError(ServiceUnexpectedDataFormat, "Unexpected json dictionary format");
}

// The document's brand list; a document without one would empty the catalogue, so it is refused before the
// store is touched.
const ValueArray& brandList(const ValueDictionary& document) {
    // The result is a reference, not a copy, so the document must outlive its use.
    auto* list = service::member(document, "brands").arrayPtr();
    if (!list) throw NSErrorException(dataFormatError());
    return *list;
}

}  // namespace

// Makes the stored catalogue match the document: each entry is written onto the brand prepared for
// its id, then stored brands that no entry touched are deleted, and one save ends the block.
// Throws before any change if there is no list. An empty list is accepted and clears the
// catalogue. The answer tells whether the save succeeded, and both fetch methods set the load date
// by it.
bool ServiceManager::parseBrandsContent(const ValueDictionary& document) {
    const ValueArray& entries = brandList(document);
    auto context = managedObjectContext(NSThread::currentThread());
    NSManagedObjectContextPtr base = context;
    bool saved = false;
    context->performBlockAndWait([&] {
        // Brands are matched by address, which relies on the context handing out one object per
        // stored record, both when preparing and when fetching.
        std::set<const NSManagedObject*> kept;
        std::int32_t order = 0;
        for (auto& item : entries) {
            auto* entry = item.dictionaryPtr();
            auto identifier = entry ? service::text(*entry, "id") : std::nullopt;
            // An entry without an id is skipped, so a stored brand it was meant for counts as
            // unlisted below.
            if (!identifier) continue;
            auto brand = std::dynamic_pointer_cast<ZDBrand>(
                prepareObject(base, ZDBrand::entityName, ValueDictionary{{"identifier", *identifier}}));
            if (!brand) continue;
            // A missing or malformed name leaves the brand without texts rather than dropping it.
            auto* names = service::object(*entry, "shopName");
            auto name = std::make_shared<LocalizedString>(names ? *names : ValueDictionary{});
            brand->setName(name);
            brand->setSearchTerms(name->latinString());
            brand->setBrandType(service::text(*entry, "brandType"));
            brand->setBrandImage(service::text(*entry, "listLogo"));
            brand->setBackgroundColor(service::text(*entry, "cardBgColor"));
            const Value& supported = service::member(*entry, "supported");
            // Text such as "true" does not count: a value that is not a number leaves the brand
            // unsupported.
            brand->setSupported(supported.isNumber() && supported.asBool().value_or(false));
            brand->setNumberExpression(service::text(*entry, "binRegExp"));
            brand->setKeywords(joinedWords(service::member(*entry, "keywords")));
            brand->setRegions(joinedWords(service::member(*entry, "regions")));
            // The order advances only for entries that were stored: if the second of three has no
            // id, the others get 0 and 1.
            brand->setOrder(order++);
            kept.insert(brand.get());
        }
        std::vector<NSManagedObjectPtr> unlisted;
        // This must follow the loop over the entries, since kept is complete only then.
        for (auto& brand : context->fetchBrands())
            if (!kept.count(brand.get())) unlisted.push_back(brand);
        deleteObjects(base, unlisted);
        saved = saveContext(base);
    });
    return saved;
}

void ServiceManager::fetchActualBrands() {
    requestAnonymousToken();
    auto request = httpClient_->authorizedRequest("/brands/actualList");
    request->setMethod("GET");
    auto response = httpClient_->sendRequest(request);
    // The next statement dereferences the content, so this call has to leave by throwing.
    if (!service::hasUsableContent(response)) service::throwReplyFailure(response);
    // The load date says the catalogue holds this list: a catalogue that was not saved must be loaded again.
    if (parseBrandsContent(*response->content())) UserDefaults::sharedDefaults()->setBrandsFetchingDate(NSDate::now());
}

bool ServiceManager::fetchActualBrandsAndReturnError(NSError* error) {
    return serviceCallReturningError([this] { fetchActualBrands(); }, error);
}

// Loads the shipped list only if its file is newer than the last load. That date is shared with
// fetchActualBrands, so a back end list is not overwritten by an older shipped one.
void ServiceManager::fetchBundleBrands() {
    auto path = NSBundle::mainBundle()->pathForResource("brands", "json");
    if (!path)
        throw NSErrorException(serviceError(ServiceMissedResource, "Missed file brands.json inside bundle"));
    auto& fm = NSFileManager::defaultManager();
    auto modified = fm.modificationDateAtPath(*path);
    if (!modified)
        throw NSErrorException(NSError(std::string(NSCocoaErrorDomain), 260, "The file brands.json could not be read"));
    auto defaults = UserDefaults::sharedDefaults();
    // A load at 12:00 of a file modified at 10:00 gives 7200 seconds and returns; a file modified
    // at 13:00 gives -3600 and is read.
    if (auto loaded = defaults->brandsFetchingDate(); loaded && loaded->timeIntervalSinceDate(*modified) >= 0) return;

    auto data = fm.contentsAtPath(*path);
    if (!data) throw NSErrorException(NSError(std::string(NSCocoaErrorDomain), 256, "The file brands.json could not be read"));
    NSError error;
    auto document = NSJSONSerialization::JSONObjectWithData(*data, &error);
    if (!document) throw NSErrorException(error);
    if (!document->isDictionary()) throw NSErrorException(dataFormatError());
    // After a failed save the date stays as it was, so the next call tries the file again.
    if (parseBrandsContent(*document->dictionaryPtr())) defaults->setBrandsFetchingDate(NSDate::now());
}

bool ServiceManager::fetchBundleBrandsAndReturnError(NSError* error) {
    return serviceCallReturningError([this] { fetchBundleBrands(); }, error);
}
