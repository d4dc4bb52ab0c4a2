// Card synchronisation: deleted cards, photos, the live cards, their views and, for a signed-in user, the
// back end's list merged into the store.
#include <algorithm>
#include <charconv>

#include "api/CardsContent.h"
#include "api/ServiceManager.h"
#include "api/ServiceSupport.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPredicate.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSNotificationCenter.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/UserDefaults.h"
#include "store/ZDCard.h"
#include "store/ZendarManagedObjectContext.h"
#include "transport/HTTPClientAttachment.h"
#include "transport/HTTPClientRequest.h"
#include "util/NSURL+Resource.h"
#include "util/ResourceDiskCache.h"

namespace {

enum class PhotoSide { Face, Back };

std::string identifierOf(const std::shared_ptr<ZDCard>& card) { return card->identifier().value_or(""); }

// ["a", "b"]
std::string listForm(const std::vector<std::shared_ptr<ZDCard>>& cards) {
    std::string out = "[";
    for (std::size_t i = 0; i < cards.size(); ++i) out += (i ? ", \"" : "\"") + identifierOf(cards[i]) + "\"";
    return out + "]";
}

bool isRemoteAddress(const std::string& reference) {
    return reference.rfind("http://", 0) == 0 || reference.rfind("https://", 0) == 0;
}

// A picture the back end takes: JPEG, PNG, GIF or WebP, told by the first bytes.
bool isPicture(const NSData& bytes) {
    auto starts = [&bytes](std::string_view magic, std::size_t at = 0) {
        return bytes.size() >= at + magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin() + at,
                                                               [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
    };
    return starts("\xFF\xD8\xFF") || starts("\x89PNG\r\n\x1A\n") || starts("GIF87a") || starts("GIF89a") ||
           (starts("RIFF") && starts("WEBP", 8));
}

// The photo file a reference names: a bare file name of a readable picture file in the card-photo folder (the
// Library folder). Only such files are uploaded, on purpose: a name with a path could send any readable file
// of the device, and a missing or damaged photo would be refused at every run and stall every later one.
struct PhotoFile {
    std::string path;
    NSData bytes;
};
std::optional<PhotoFile> photoFile(const std::string& reference) {
    if (!NSFileManager::isSafeFileName(reference)) return std::nullopt;
    auto& fm = NSFileManager::defaultManager();
    std::string path = NSFileManager::joinPath(fm.libraryDirectory(), reference);
    bool isDirectory = false;
    if (!fm.fileExistsAtPath(path, &isDirectory) || isDirectory) return std::nullopt;
    auto bytes = fm.contentsAtPath(path);
    if (!bytes || !isPicture(*bytes)) return std::nullopt;
    return PhotoFile{std::move(path), std::move(*bytes)};
}

// Photo files uploaded for cards whose card list the back end has not stored yet: their addresses and file names,
// in turn. The back end removes an upload that no stored card names after a grace time, and refuses a card list
// naming one it no longer has (409, "missingPhotos"): the file is then uploaded again. Forgotten once a card list
// is stored, which names every live card's photos.
constexpr std::string_view kUploadedPhotoFilesKey = "uploadedPhotoFiles";
// The refusal for good last told to the person (CardsRefusalReasonKey's value), until a card list is stored.
constexpr std::string_view kCardsRefusalToldKey = "cardsRefusalTold";
// A wait for room that long is the owner's room spent, not a moment's load.
constexpr long kLastingWaitSeconds = 24 * 3600;

std::vector<std::string> uploadedPhotoFiles(UserDefaults& defaults) {
    std::vector<std::string> pairs;
    const Value value = defaults.propertyForKey(kUploadedPhotoFilesKey);
    if (const ValueArray* stored = value.arrayPtr())
        for (const Value& text : *stored)
            if (const std::string* s = text.stringPtr()) pairs.push_back(*s);
    if (pairs.size() % 2) pairs.pop_back();
    return pairs;
}

void rememberUploadedPhoto(UserDefaults& defaults, const std::string& address, const std::string& file) {
    ValueArray pairs;
    for (auto& text : uploadedPhotoFiles(defaults)) pairs.emplace_back(std::move(text));
    pairs.emplace_back(address);
    pairs.emplace_back(file);
    defaults.setProperty(Value(std::move(pairs)), kUploadedPhotoFilesKey);
}

// The name an upload's address ends with ("…/uploads/<name>"), "" for another address.
std::string uploadName(const std::string& address) {
    const auto at = address.rfind("/uploads/");
    return isRemoteAddress(address) && at != std::string::npos ? address.substr(at + 9) : std::string();
}

// The photos a reply to a card list names as uploads the back end no longer has (409, "missingPhotos").
std::vector<std::string> missingPhotos(const std::shared_ptr<HTTPClient::Response>& response) {
    std::vector<std::string> missing;
    if (!response || !response->httpResponse() || response->httpResponse()->statusCode() != 409 || !response->content())
        return missing;
    if (const ValueArray* list = service::member(*response->content(), "missingPhotos").arrayPtr())
        for (const Value& address : *list)
            if (auto text = service::text(address); text && !uploadName(*text).empty()) missing.push_back(*text);
    return missing;
}

// Why the back end refuses a card list until the person removes cards or photos, or nothing: 413, more than it
// keeps for one owner; 429 with a wait of a day or more, the owner's room spent.
std::optional<std::string_view> refusalForGood(const std::shared_ptr<HTTPClient::Response>& response) {
    if (!response || !response->httpResponse() || service::succeeded(response)) return std::nullopt;
    const auto& http = *response->httpResponse();
    if (http.statusCode() == 413) return CardsRefusalTooManyCards;
    if (http.statusCode() != 429) return std::nullopt;
    const auto retryAfter = http.valueForHTTPHeaderField("Retry-After");
    long seconds = 0;
    if (!retryAfter) return std::nullopt;
    const auto [end, ec] = std::from_chars(retryAfter->data(), retryAfter->data() + retryAfter->size(), seconds);
    if (ec != std::errc() || end != retryAfter->data() + retryAfter->size()) return std::nullopt;
    return seconds >= kLastingWaitSeconds ? std::optional(CardsRefusalNoRoom) : std::nullopt;
}

}  // namespace

bool ServiceManager::synchronizeCards() {
    // One run at a time: two runs would send the same cards and race on the same stored objects.
    std::lock_guard lock(cardsSynchronizationMutex_);
    return runCardsSynchronization();
}

bool ServiceManager::runCardsSynchronization() {
    auto context = managedObjectContext(NSThread::currentThread());
    NSManagedObjectContextPtr base = context;
    auto defaults = UserDefaults::sharedDefaults();
    bool failed = false;
    // The back end refuses the cards for good: the run answers false, yet sends the views and merges the list it
    // can, leaving the cards it did not take as they are.
    std::optional<std::string_view> refused;

    context->performBlockAndWait([&] {
        auto finish = [&] {
            context->fixCardsSpecialOffersForActualCards(base);
            saveContext(base);
        };
        try {
            requestAnonymousToken();
        } catch (const NSErrorException&) {
            // Without a token nothing can be sent, so the run answers false and stores no synchronisation date:
            // reporting success would tell the caller the cards are on the server when none went out.
            failed = true;
            finish();
            return;
        }
        const auto deviceHash = defaults->deviceIdentifier();
        auto addDeviceHash = [&](HTTPClient::Request& request) {
            if (deviceHash) request.parameters()["deviceHash"] = *deviceHash;
        };
        // Told to the person once, until a card list is stored again.
        auto tellRefusal = [&](std::string_view reason) {
            refused = reason;
            if (defaults->stringForKey(kCardsRefusalToldKey) == std::string(reason)) return;
            NSLog("The back end keeps no more of the cards ({}); the person is told", reason);
            defaults->setProperty(Value(std::string(reason)), kCardsRefusalToldKey);
            NSNotificationCenter::defaultCenter().postNotificationName(
                CardsRefusedNotification, sharedAs<ServiceManager>(),
                ValueDictionary{{std::string(CardsRefusalReasonKey), Value(std::string(reason))}});
        };

        // Deleted cards, one by one, until the back end refuses one.
        auto deletedPredicate = NSPredicate::predicateWithFormat("originState == %@", {Value(DataEntityOriginDeleted)});
        for (auto& card : context->fetchCards(kDefaultFetchLimit, deletedPredicate)) {
            if (failed) break;
            auto request = httpClient_->authorizedRequest("/cards/deletion");
            addDeviceHash(*request);
            auto content = CardsContent::makeCardsContent(std::vector<std::shared_ptr<ZDCard>>{card});
            if (auto text = service::jsonText(content.front(), true)) request->parameters()["card"] = *text;
            if (service::succeeded(httpClient_->sendRequest(request))) {
                NSLog("sent deleted card '{}'", identifierOf(card));
                context->deleteObject(card);
            } else {
                failed = true;
            }
        }

        auto livePredicate = NSPredicate::predicateWithFormat("originState != %@", {Value(DataEntityOriginDeleted)});
        auto live = context->fetchCards(kDefaultFetchLimit, livePredicate);
        std::stable_sort(live.begin(), live.end(), [](auto& a, auto& b) { return a->order() < b->order(); });

        // Photos that exist only on the device, face before back, card by card.
        auto upload = [&](const std::shared_ptr<ZDCard>& card, PhotoSide side) {
            const std::string identifier = identifierOf(card);
            const std::string reference = (side == PhotoSide::Face ? card->faceImage() : card->backImage()).value_or("");
            if (failed || reference.empty() || reference.rfind("http", 0) == 0) return;
            auto file = photoFile(reference);
            if (!file) {
                // Nothing to send: the card keeps its reference and goes out with it; no run fails for it.
                NSLog("No photo file for the {} image of card '{}'; not uploaded", side == PhotoSide::Face ? "face" : "back",
                      identifier);
                return;
            }
            auto request = httpClient_->authorizedRequest("/cards/imageCreation");
            auto attachment = std::make_shared<HTTPClient::Attachment>();
            attachment->setName("cardImage");
            attachment->setFileName(reference);
            attachment->setMimeType(HTTPClient::Attachment::detectMimeType(file->path));
            attachment->setData(file->bytes);
            const double kilobytes = static_cast<double>(file->bytes.size()) / 1024.0;
            if (side == PhotoSide::Face)
                NSLog("Sending face image for card {} with size '{} kb'", identifier, kilobytes);
            else
                NSLog("Sending back image for card '{}' with size '{} kb'", identifier, kilobytes);
            request->attachments().push_back(attachment);

            auto response = httpClient_->sendRequest(request);
            std::optional<std::string> imagePath;
            if (service::hasUsableContent(response)) imagePath = service::text(*response->content(), "imagePath");
            // Only a web address can stand in for the photo; anything else is a failed upload.
            if (!imagePath || !isRemoteAddress(*imagePath)) {
                failed = true;
                return;
            }
            if (side == PhotoSide::Face) card->setFaceImage(imagePath);
            else card->setBackImage(imagePath);
            // Kept until a card list naming it is stored, should the back end need the photo again.
            rememberUploadedPhoto(*defaults, *imagePath, reference);

            auto url = URLWithResourceString(*imagePath);
            auto cachePath = url ? cachedResourcePath(*url) : std::nullopt;
            if (url && cachePath) {
                ResourceDiskCache::shared().write(*cachePath, file->bytes, nullptr, true);
                NSLog("{} image for card '{}', new URL '{}', cached to {}", side == PhotoSide::Face ? "sent face" : "Sent back",
                      identifier, url->absoluteString(), NSURL::fileURLWithPath(*cachePath).lastPathComponent());
            } else if (side == PhotoSide::Face) {
                NSLog("Failed to attach face image for card '{}', face image {}", identifier, *imagePath);
            }
        };
        for (auto& card : live) {
            upload(card, PhotoSide::Face);
            upload(card, PhotoSide::Back);
        }

        // A photo the back end no longer has (its card list came after the upload's grace time): the card gets its
        // file again, to be uploaded anew; the file it was uploaded from, else the copy the resource cache keeps of
        // the upload. Without either the photo is gone, and the card goes without it rather than naming nothing.
        auto restore = [&](const std::vector<std::string>& missing) {
            const auto files = uploadedPhotoFiles(*defaults);
            auto& fm = NSFileManager::defaultManager();
            auto localFile = [&](const std::string& address) -> std::optional<std::string> {
                for (std::size_t i = 0; i + 1 < files.size(); i += 2)
                    if (uploadName(files[i]) == uploadName(address) && photoFile(files[i + 1])) return files[i + 1];
                const std::string name = uploadName(address);
                auto url = URLWithResourceString(address);
                auto cached = url ? cachedResourcePath(*url) : std::nullopt;
                auto bytes = cached ? fm.contentsAtPath(*cached) : std::nullopt;
                if (!NSFileManager::isSafeFileName(name) || !bytes || !isPicture(*bytes) ||
                    !fm.writeAtomically(NSFileManager::joinPath(fm.libraryDirectory(), name), *bytes))
                    return std::nullopt;
                return name;
            };
            bool again = false;
            for (auto& card : live) {
                for (PhotoSide side : {PhotoSide::Face, PhotoSide::Back}) {
                    const std::string reference =
                        (side == PhotoSide::Face ? card->faceImage() : card->backImage()).value_or("");
                    const bool gone = !uploadName(reference).empty() &&
                                      std::any_of(missing.begin(), missing.end(), [&](const std::string& address) {
                                          return uploadName(address) == uploadName(reference);
                                      });
                    if (!gone) continue;
                    const auto file = localFile(reference);
                    NSLog("The back end no longer has the {} image of card '{}': {}", side == PhotoSide::Face ? "face" : "back",
                          identifierOf(card), file ? "uploaded again" : "no copy of it is left");
                    if (side == PhotoSide::Face) card->setFaceImage(file);
                    else card->setBackImage(file);
                    again = true;
                }
            }
            return again;
        };

        auto cardsText = [&]() { return service::jsonText(Value(CardsContent::makeCardsContent(live)), true); };
        if (!failed && !live.empty()) {
            for (bool retried = false;;) {
                auto request = httpClient_->authorizedRequest("/cards/creation");
                addDeviceHash(*request);
                if (auto text = cardsText()) request->parameters()["cards"] = *text;
                auto response = httpClient_->sendRequest(request);
                if (service::succeeded(response)) {
                    std::string identifiers;
                    for (auto& card : live) {
                        card->setOriginState(DataEntityOriginIddle);
                        identifiers += (identifiers.empty() ? "" : ", ") + identifierOf(card);
                    }
                    NSLog("sent actual cards: '{}'", identifiers);
                    // Every live card's photo is named by a stored card now.
                    if (!uploadedPhotoFiles(*defaults).empty()) defaults->setProperty(Value(), kUploadedPhotoFilesKey);
                    if (defaults->stringForKey(kCardsRefusalToldKey)) defaults->setProperty(Value(), kCardsRefusalToldKey);
                    break;
                }
                if (const auto missing = missingPhotos(response); !retried && !missing.empty() && restore(missing)) {
                    retried = true;
                    for (auto& card : live) {
                        upload(card, PhotoSide::Face);
                        upload(card, PhotoSide::Back);
                    }
                    if (!failed) continue;
                    break;
                }
                if (const auto reason = refusalForGood(response)) tellRefusal(*reason);
                else failed = true;
                break;
            }
        }

        for (auto& card : live) {
            if (failed) break;
            if (card->unsentViewsCount() < 1) continue;
            // Only the views of cards the back end holds, while it refuses the others.
            if (refused && card->originState() == DataEntityOriginModified) continue;
            if (sendCardVisited(card)) card->setUnsentViewsCount(0);
            else failed = true;
        }

        if (!failed && defaults->authStatus() == AuthorizationStatus::Authorized) {
            auto request = httpClient_->authorizedRequest("/cards/actualList");
            addDeviceHash(*request);
            request->userInfo()["requiredPermissions"] = "Authorization";
            // Cards the back end refused go along no more: the list comes without them.
            if (!live.empty() && !refused)
                if (auto text = cardsText()) request->parameters()["cards"] = *text;
            auto response = httpClient_->sendRequest(request);
            const ValueArray* list =
                service::hasUsableContent(response) ? service::member(*response->content(), "actualList").arrayPtr() : nullptr;
            if (list && !std::all_of(list->begin(), list->end(), [](const Value& v) { return v.isDictionary(); }))
                list = nullptr;
            if (!list)
                if (const auto reason = refusalForGood(response)) tellRefusal(*reason);
            // Without the list the back end's cards are unknown: nothing is merged and no card is deleted.
            if (list) {
                // A card the back end has not taken (changed here, not yet stored there) keeps what it holds: its
                // copy in the list is not read over it, and its absence from the list removes nothing.
                auto unsent = [](const std::shared_ptr<ZDCard>& card) { return card->originState() == DataEntityOriginModified; };
                ValueArray taken;
                for (const Value& entry : *list) {
                    const auto hash = service::text(*entry.dictionaryPtr(), "hash");
                    const bool keptHere = std::any_of(live.begin(), live.end(), [&](const std::shared_ptr<ZDCard>& card) {
                        return unsent(card) && hash && card->identifier() == *hash;
                    });
                    if (!keptHere) taken.push_back(entry);
                }
                auto received = CardsContent::parseCardsContent(taken, base);
                std::vector<std::shared_ptr<ZDCard>> stale;
                for (auto& card : live)
                    if (!unsent(card) && std::find(received.begin(), received.end(), card) == received.end())
                        stale.push_back(card);
                NSLog("received actual cards '{}'", listForm(received));
                NSLog("received deleted cards '{}'", listForm(stale));
                deleteObjects(base, std::vector<NSManagedObjectPtr>(stale.begin(), stale.end()));

                bool magnetSet = false;
                bool barcodeInserted = defaults->barcodeCardInserted();
                for (auto& card : received) {
                    if (!magnetSet && !card->magnetText().value_or("").empty()) {
                        defaults->setMagnetEnabled(true);
                        magnetSet = true;
                    }
                    if (!barcodeInserted && !card->barcodeText().value_or("").empty()) {
                        NSLog("At least one card with barcode was inserted");
                        defaults->setBarcodeCardInserted(true);
                        barcodeInserted = true;
                    }
                }
            } else if (service::hasUsableContent(response)) {
                NSLog("The cards list reply holds no list of cards; nothing is merged");
            }
        }
        finish();
    });

    if (failed || refused) return false;
    UserDefaults::sharedDefaults()->setCardSynchronizationDate(NSDate::now());
    NSNotificationCenter::defaultCenter().postNotificationName(CardsSynchronizedNotification, sharedAs<ServiceManager>());
    return true;
}
