// Card synchronisation: deleted cards, photos, the live cards, their views and, for a signed-in user, the
// back end's list merged into the store.
#include <algorithm>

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

        auto cardsText = [&]() { return service::jsonText(Value(CardsContent::makeCardsContent(live)), true); };
        if (!failed && !live.empty()) {
            auto request = httpClient_->authorizedRequest("/cards/creation");
            addDeviceHash(*request);
            if (auto text = cardsText()) request->parameters()["cards"] = *text;
            if (service::succeeded(httpClient_->sendRequest(request))) {
                std::string identifiers;
                for (auto& card : live) {
                    card->setOriginState(DataEntityOriginIddle);
                    identifiers += (identifiers.empty() ? "" : ", ") + identifierOf(card);
                }
                NSLog("sent actual cards: '{}'", identifiers);
            } else {
                failed = true;
            }
        }

        for (auto& card : live) {
            if (failed) break;
            if (card->unsentViewsCount() < 1) continue;
            if (sendCardVisited(card)) card->setUnsentViewsCount(0);
            else failed = true;
        }

        if (!failed && defaults->authStatus() == AuthorizationStatus::Authorized) {
            auto request = httpClient_->authorizedRequest("/cards/actualList");
            addDeviceHash(*request);
            request->userInfo()["requiredPermissions"] = "Authorization";
            if (!live.empty())
                if (auto text = cardsText()) request->parameters()["cards"] = *text;
            auto response = httpClient_->sendRequest(request);
            const ValueArray* list =
                service::hasUsableContent(response) ? service::member(*response->content(), "actualList").arrayPtr() : nullptr;
            if (list && !std::all_of(list->begin(), list->end(), [](const Value& v) { return v.isDictionary(); }))
                list = nullptr;
            // Without the list the back end's cards are unknown: nothing is merged and no card is deleted.
            if (list) {
                auto received = CardsContent::parseCardsContent(*list, base);
                std::vector<std::shared_ptr<ZDCard>> stale;
                for (auto& card : live)
                    if (std::find(received.begin(), received.end(), card) == received.end()) stale.push_back(card);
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

    if (failed) return false;
    UserDefaults::sharedDefaults()->setCardSynchronizationDate(NSDate::now());
    NSNotificationCenter::defaultCenter().postNotificationName(CardsSynchronizedNotification, sharedAs<ServiceManager>());
    return true;
}
