// Card creation (an upsert), the owner's actual list, deletion and photo upload.
#include <chrono>
#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>

#include "BackendTestSupport.h"
#include "DataStoreLock.h"

namespace zdtest {
namespace {

using nlohmann::json;

// Runs the card calls of a live back end over HTTP and judges them by what it hands back. Cards go
// in through `createCards`, come out through `actualList`, and `stats()` shows what the store
// kept, so a refusal is checked by its status and by the count. The fixture has registered
// `device` and set its token on `client` before a test body starts; a second owner needs a client,
// a registration and a bearer of its own. A photo goes the other way round: it is uploaded first,
// and the address in the reply is then written into a card.
const std::string kCardsBoundary = "Asrf456BGe4h";

// The boundary has to be the same text in the body and in the content type, so both take it from
// `kCardsBoundary`. The file name ends in .jpg whatever the bytes are; the restart test sends a
// PNG this way and expects image/png back, so the name must not decide the type served. `send`
// takes the whole path, unlike `apiPost`, which is given paths without the prefix.
BackendReply uploadPhoto(BackendClient& as, const std::string& bytes, const std::string& part = "cardImage") {
    return as.send("POST", "/apiZendarox/cards/imageCreation",
                   BackendClient::multipartBody(kCardsBoundary, part, "3f2a9c0d1e2b4c5d6e7f8091a2b3c4d5.jpg", "image",
                                                bytes),
                   "multipart/form-data; boundary=" + kCardsBoundary);
}

TEST_F(BackendTest, CreationStoresEveryCardAndTheListGivesThemBack) {
    // The age has a half second in it, so that a server that drops fractions fails the bounds on
    // `modifiedAt` below.
    json full = cardDictionary("3f2a9c0d1e2b4c5d6e7f8091a2b3c4d5", "Зелёная корзина", "green-basket", 90.5);
    full["cardComment"] = "семейная";
    full["cardNotes"] = "Notes: ask for the receipt";
    full["barcodeChanged"] = true;
    full["stripeNumber"] = "%B6012345678901234^CARD/HOLDER^2512?";
    full["printedNumber"] = "6012 3456 7890";
    // The server's clock and this one: the same machine's.
    auto clockNow = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    // The two readings must enclose the call: the server turns the age into a moment somewhere
    // between them.
    const double before = clockNow();
    ASSERT_EQ(createCards(client, device, {full, cardDictionary("second"), cardDictionary("third")}).status, 200);
    const double after = clockNow();

    json list = actualList(client, device);
    ASSERT_EQ(list.size(), 3u);
    const json& card = list[0];
    // Exactly the members the application reads, with their types.
    std::set<std::string> members;
    // Fourteen members are sent and fourteen come back, but not the same ones: `updatedAgo` and
    // `card_structure_version` stay out, `views` and `modifiedAt` are added. Comparing whole sets
    // catches a member too many as well as one missing.
    for (const auto& [key, value] : card.items()) members.insert(key);
    EXPECT_EQ(members, (std::set<std::string>{"hash", "cardName", "cardComment", "cardNotes", "barcodeType",
                                              "barcodeChanged", "backSidePhoto", "faceSidePhoto", "barcodeNumber",
                                              "stripeNumber", "printedNumber", "brandHash", "views", "modifiedAt"}));
    EXPECT_EQ(card["hash"], "3f2a9c0d1e2b4c5d6e7f8091a2b3c4d5");
    EXPECT_EQ(card["cardName"], "Зелёная корзина");
    EXPECT_EQ(card["cardComment"], "семейная");
    EXPECT_EQ(card["cardNotes"], "Notes: ask for the receipt");
    EXPECT_EQ(card["barcodeChanged"], true);
    EXPECT_EQ(card["stripeNumber"], "%B6012345678901234^CARD/HOLDER^2512?");
    EXPECT_EQ(card["printedNumber"], "6012 3456 7890");
    EXPECT_EQ(card["brandHash"], "green-basket");
    // The type is checked apart from the value because nlohmann's comparison takes 0.0 as equal to
    // 0.
    EXPECT_TRUE(card["views"].is_number_integer());
    EXPECT_EQ(card["views"], 0);
    // "updatedAgo" comes back as the absolute moment of the change, in seconds since 1970: taken from the moment
    // the server read the list, between this clock's readings around the call (to the microsecond).
    EXPECT_GE(card["modifiedAt"].get<double>(), before - 90.5 - 1e-6);
    // With readings of 1000.0 and 1000.2 the moment must lie from 909.5 to 909.7, give or take the
    // microsecond.
    EXPECT_LE(card["modifiedAt"].get<double>(), after - 90.5 + 1e-6);
    EXPECT_EQ(list[1]["hash"], "second");
    EXPECT_EQ(list[2]["hash"], "third");

    // Sending again updates in place and follows the new order; another device sees none of it.
    json renamed = cardDictionary("third", "Третья");
    // The same three hashes in reverse order, one with a new name. A list that is still three long
    // shows that a hash already stored is updated and not added again.
    ASSERT_EQ(createCards(client, device, {renamed, cardDictionary("second"), full}).status, 200);
    list = actualList(client, device);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["hash"], "third");
    EXPECT_EQ(list[0]["cardName"], "Третья");
    EXPECT_EQ(list[1]["hash"], "second");
    EXPECT_EQ(list[2]["hash"], full["hash"]);

    // The stranger is registered only now, with a token of its own, and must find an empty list
    // rather than the three cards above.
    auto stranger = backend.client();
    auto other = backend.registerDevice(stranger);
    stranger.setBearer(other.token);
    EXPECT_TRUE(actualList(stranger, other).empty());
}

TEST_F(BackendTest, AWalletOfManyCardsGoesInOneRequest) {
    std::vector<json> cards;
    // The cards differ by hash and name only; the barcode number is the same in all 150, so it
    // cannot be what tells cards apart.
    for (int i = 0; i < 150; ++i)
        cards.push_back(cardDictionary("card-" + std::to_string(i), "Карта лояльности номер " + std::to_string(i)));
    auto reply = createCards(client, device, cards);
    ASSERT_EQ(reply.status, 200) << reply.body;
    json list = actualList(client, device);
    ASSERT_EQ(list.size(), 150u);
    // The last card also proves the order: sorted as text the hashes would end with card-99, so
    // 149 in the last place means the order sent was kept.
    EXPECT_EQ(list[149]["hash"], "card-149");
}

TEST_F(BackendTest, AnOlderCopyDoesNotUndoANewerChange) {
    // Ages are compared as moments: the first copy changed 5 s before its call, the second 3600 s
    // before its own, so the second is the older although it arrives later. It is still answered
    // 200, as an old copy is no error, but the stored name stays.
    ASSERT_EQ(createCards(client, device, {cardDictionary("shared", "New name", "", 5)}).status, 200);
    ASSERT_EQ(createCards(client, device, {cardDictionary("shared", "Old name", "", 3600)}).status, 200);
    EXPECT_EQ(actualList(client, device)[0]["cardName"], "New name");
    // An age of 0 means changed just now, which is later than the stored moment, so this copy
    // wins.
    ASSERT_EQ(createCards(client, device, {cardDictionary("shared", "Newest name", "", 0)}).status, 200);
    EXPECT_EQ(actualList(client, device)[0]["cardName"], "Newest name");
}

TEST_F(BackendTest, TheActualListHoldsEveryCardSentWithIt) {
    ASSERT_EQ(createCards(client, device, {cardDictionary("kept")}).status, 200);
    // The list call takes cards too and must store them before it answers. "kept" is sent a second
    // time and must not appear twice; "just-sent" reaches the server in this call alone.
    auto reply = client.apiPost("/cards/actualList", {{"deviceHash", device.deviceHash},
                                                      {"cards", cardsText({cardDictionary("kept"),
                                                                           cardDictionary("just-sent", "Новая")})}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    json list = reply.json().at("actualList");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]["hash"], "just-sent");
    EXPECT_EQ(list[1]["cardName"], "Новая");
}

TEST_F(BackendTest, DeletionRemovesTheOwnersCardOnly) {
    // Both devices own a card with the hash "mine", so a deletion that looked at the hash without
    // the owner would take the stranger's card as well.
    auto stranger = backend.client();
    auto other = backend.registerDevice(stranger);
    stranger.setBearer(other.token);
    ASSERT_EQ(createCards(client, device, {cardDictionary("mine"), cardDictionary("also-mine")}).status, 200);
    ASSERT_EQ(createCards(stranger, other, {cardDictionary("mine")}).status, 200);

    auto deleted = client.apiPost("/cards/deletion",
                                  {{"deviceHash", device.deviceHash}, {"card", cardDictionary("mine").dump(2)}});
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    ASSERT_EQ(actualList(client, device).size(), 1u);
    EXPECT_EQ(actualList(stranger, other).size(), 1u);
    // Deleting what is gone already succeeds: the card is gone either way.
    EXPECT_EQ(client.apiPost("/cards/deletion", {{"card", cardDictionary("mine").dump()}}).status, 200);
    // An empty list is valid JSON but no card object, and a missing field names no card: both are
    // refused, while a well-formed card that is already gone is not.
    EXPECT_EQ(client.apiPost("/cards/deletion", {{"card", "[]"}}).status, 422);
    EXPECT_EQ(client.apiPost("/cards/deletion", {}).status, 422);
}

// A list is taken whole or not at all. In the cases that are lists, a valid card stands before the
// bad one, so a server that stored cards as it read them would leave "valid" behind and fail the
// count after the loop.
TEST_F(BackendTest, ABadCardListChangesNothing) {
    json nameless = cardDictionary("x");
    nameless.erase("hash");
    json numericName = cardDictionary("y");
    numericName["cardName"] = 42;
    json newerFormat = cardDictionary("z");
    newerFormat["card_structure_version"] = 2;
    json textFlag = cardDictionary("w");
    textFlag["barcodeChanged"] = "yes";
    json brandWithNewline = cardDictionary("v", "Карта", "green-basket\nsportline");
    // `dump` writes characters below U+0020 as escapes, so the request stays valid JSON and the
    // character appears only once the server has parsed it; DEL and U+0085 travel as they are. The
    // NUL case gives its length of 8, since a string built from the bare literal would end at
    // "card".
    auto withHash = [](const std::string& hash) { return cardDictionary(hash).dump(); };
    const std::string valid = cardDictionary("valid").dump();
    struct Case {
        const char* what;
        std::string cards;
    } cases[] = {
        {"not JSON", "[{\"hash\": "},
        {"not a list", valid},
        {"not an object", "[" + valid + ", \"card\"]"},
        {"no hash", "[" + valid + "," + nameless.dump() + "]"},
        {"name is a number", "[" + valid + "," + numericName.dump() + "]"},
        {"unknown structure version", "[" + valid + "," + newerFormat.dump() + "]"},
        {"flag is a text", "[" + valid + "," + textFlag.dump() + "]"},
        {"NUL in the hash", "[" + valid + "," + withHash(std::string("card\0one", 8)) + "]"},
        {"newline in the hash", "[" + valid + "," + withHash("card\none") + "]"},
        {"escape in the hash", "[" + valid + "," + withHash("card\x1b[2J") + "]"},
        {"DEL in the hash", "[" + valid + "," + withHash("card\x7f") + "]"},
        {"next-line control (U+0085) in the hash", "[" + valid + "," + withHash("card\xc2\x85one") + "]"},
        {"newline in the brand hash", "[" + valid + "," + brandWithNewline.dump() + "]"},
    };
    for (const auto& c : cases) {
        auto reply = client.apiPost("/cards/creation", {{"deviceHash", device.deviceHash}, {"cards", c.cards}});
        EXPECT_EQ(reply.status, 422) << c.what << ": " << reply.body;
    }
    // One count serves for all the cases, as they share one server: a card left by any of them
    // would show here.
    EXPECT_EQ(stats()["cards"], 0);
    // Letters of any script and blanks are no control characters.
    EXPECT_EQ(createCards(client, device, {cardDictionary("карта №1 ¼")}).status, 200);
    EXPECT_EQ(stats()["cards"], 1);
    // This deletion also brings the count back to 0, which the last check of the test relies on.
    EXPECT_EQ(client.apiPost("/cards/deletion", {{"card", cardDictionary("карта №1 ¼").dump()}}).status, 200);

    // A device hash that is not this token's is refused too.
    auto stranger = backend.client();
    auto other = backend.registerDevice(stranger);
    // The token is `client`'s and the device hash the other device's. Both are valid by
    // themselves; the mismatch is what must be refused.
    EXPECT_EQ(createCards(client, other, {cardDictionary("valid")}).status, 422);
    EXPECT_EQ(stats()["cards"], 0);
}

TEST_F(BackendTest, AnUploadedPhotoIsServedAtItsImagePathAcrossRestarts) {
    const std::string photo = seedPicture("offer-orbita-premiere-content.png");
    auto reply = uploadPhoto(client, photo);
    ASSERT_EQ(reply.status, 200) << reply.body;
    std::string imagePath = reply.json().at("imagePath");
    // `rfind` with position 0 looks at the start of the text alone, so a result of 0 means that
    // the address begins with this origin and folder.
    ASSERT_EQ(imagePath.rfind(backend.mediaOrigin() + "/uploads/", 0), 0u) << imagePath;

    // The picture is fetched with no client identity and no bearer set, and must be served all the
    // same.
    BackendClient media(backend.mediaOrigin(), backend.certsDir(), BackendClient::Identity::None);
    auto served = media.get(imagePath.substr(backend.mediaOrigin().size()));
    ASSERT_EQ(served.status, 200);
    EXPECT_EQ(served.body, photo);
    EXPECT_EQ(served.header("Content-Type"), "image/png");

    json card = cardDictionary("photographed");
    // One side of the card shows the server's own upload, the other a picture of another host.
    // After the restart the first must carry the current media origin and the second must come
    // back unchanged.
    card["faceSidePhoto"] = imagePath;
    card["backSidePhoto"] = "https://cdn.example/back.jpg";
    ASSERT_EQ(createCards(client, device, {card}).status, 200);

    // After a restart the media listener may have another port; the stored address follows it.
    backend.restart();
    // A new client is needed because the server may have moved to other ports. It reuses the token
    // given out before the restart, so the registration has to outlive it too.
    auto again = backend.client();
    again.setBearer(device.token);
    json listed = actualList(again, device)[0];
    std::string face = listed["faceSidePhoto"];
    ASSERT_EQ(face.rfind(backend.mediaOrigin() + "/uploads/", 0), 0u) << face;
    EXPECT_EQ(listed["backSidePhoto"], "https://cdn.example/back.jpg");
    // `media` was made with the origin from before the restart, so the second fetch takes a client
    // of its own.
    BackendClient media2(backend.mediaOrigin(), backend.certsDir(), BackendClient::Identity::None);
    EXPECT_EQ(media2.get(face.substr(backend.mediaOrigin().size())).body, photo);
}

// A photo the data store cannot record (here it stays locked past the store's busy time-out) leaves no file
// behind in the uploads folder: the upload fails whole.
TEST_F(BackendTest, AnUploadTheStoreCannotRecordLeavesNoFile) {
    const std::string photo = seedPicture("offer-orbita-premiere-content.png");
    const std::string uploads = backend.dataDir() + "/uploads";
    // The forms that take an `error_code` do not throw: a folder that does not exist counts as 0
    // files, which is right here, as no upload has been stored yet.
    auto filesIn = [](const std::string& folder) {
        std::error_code error;
        std::size_t count = 0;
        for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::end(it);
             it.increment(error))
            ++count;
        return count;
    };
    {
        // The lock lives to the end of this block. It has to be gone before `stats()` and the
        // second upload, which need the store again.
        DataStoreLock lock(backend.dataDir());
        ASSERT_TRUE(lock.locked());
        auto refused = uploadPhoto(client, photo);
        EXPECT_GE(refused.status, 500) << refused.body;
    }
    EXPECT_EQ(filesIn(uploads), 0u);
    EXPECT_EQ(stats()["uploads"], 0);

    // The same photo goes through once the lock is gone. This shows that the lock caused the
    // refusal, and that `filesIn` does see a stored file, so the 0 above means something.
    auto stored = uploadPhoto(client, photo);
    ASSERT_EQ(stored.status, 200) << stored.body;
    EXPECT_EQ(filesIn(uploads), 1u);
}

TEST_F(BackendTest, PhotoUploadRefusesWhatIsNoPicture) {
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(60, 'j');
    // The status tells the kinds of refusal apart: 422 for a form that can be read but holds no
    // picture in `cardImage`, 400 for a body that breaks off, 415 for another content type, 413
    // for size. The oversized picture has 11 << 20 = 11534336 bytes after its 64 bytes of JPEG,
    // against a limit of 10485760.
    struct Case {
        const char* what;
        std::string body;
        std::string contentType;
        long status;
    } cases[] = {
        {"unreadable file placeholder",
         BackendClient::multipartBody(kCardsBoundary, "cardImage", "a.jpg", "image", "[No data]"),
         "multipart/form-data; boundary=" + kCardsBoundary, 422},
        {"empty file", BackendClient::multipartBody(kCardsBoundary, "cardImage", "a.jpg", "image", ""),
         "multipart/form-data; boundary=" + kCardsBoundary, 422},
        {"another part name", BackendClient::multipartBody(kCardsBoundary, "photo", "a.jpg", "image", jpeg),
         "multipart/form-data; boundary=" + kCardsBoundary, 422},
        {"no closing boundary",
         "--" + kCardsBoundary +
             "\r\nContent-Disposition: form-data; name=\"cardImage\"; filename=\"a.jpg\"\r\n\r\n" + jpeg,
         "multipart/form-data; boundary=" + kCardsBoundary, 400},
        {"form instead of multipart", "cardImage=abc", "application/x-www-form-urlencoded", 415},
        {"over 10 MiB",
         BackendClient::multipartBody(kCardsBoundary, "cardImage", "a.jpg", "image", jpeg + std::string(11 << 20, 'x')),
         "multipart/form-data; boundary=" + kCardsBoundary, 413},
    };
    for (const auto& c : cases) {
        auto reply = client.send("POST", "/apiZendarox/cards/imageCreation", c.body, c.contentType);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        // The status stands in the JSON body as well, and the two must agree.
        EXPECT_EQ(reply.json().at("status"), c.status) << c.what;
    }
    // After six refusals nothing may be recorded; the check comes before the good upload below,
    // which would add to the count.
    EXPECT_EQ(stats()["uploads"], 0);
    // The same layout with picture bytes is taken.
    EXPECT_EQ(uploadPhoto(client, jpeg).status, 200);
}

}  // namespace
}  // namespace zdtest
