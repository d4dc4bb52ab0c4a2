// Photo uploads: what an upload cut short by the end of the server left behind is gone once it starts again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "BackendTestSupport.h"
#include "testing/TestSupport.h"

namespace zdtest {
namespace {

const std::string kPicture = "\xFF\xD8\xFF\xE0 a photo of a card";

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A server ended between an upload's write and its rename (killed, or the machine gone) leaves the upload's
// temporary file behind: the server removes such files when it starts, and only those.
TEST(UploadFormTest, AnUploadCutShortLeavesNoFileOnceTheServerStartsAgain) {
    const std::string dataDir = makeTempFolder("backend");
    std::filesystem::create_directories(dataDir + "/uploads");
    const std::string unfinished = dataDir + "/uploads/0123456789abcdef0123456789abcdef.jpg.part-a1b2c3d4e5f6";
    const std::string notOurs = dataDir + "/uploads/notes.part-of-something";
    writeFile(unfinished, kPicture);
    writeFile(notOurs, "kept");

    TestBackend backend(TestBackend::Options{false, {}, dataDir});
    EXPECT_FALSE(std::filesystem::exists(unfinished));
    EXPECT_TRUE(std::filesystem::exists(notOurs));

    // The uploads go on as before.
    auto client = backend.client();
    client.setBearer(backend.registerDevice(client).token);
    auto stored = client.send("POST", "/apiZendarox/cards/imageCreation",
                              BackendClient::multipartBody("Bnd", "cardImage", "photo.jpg", "image/jpeg", kPicture),
                              "multipart/form-data; boundary=Bnd");
    ASSERT_EQ(stored.status, 200) << stored.body;
    const std::string address = stored.json().value("imagePath", "");
    EXPECT_EQ(client.get(address.substr(address.find("/uploads/"))).body, kPicture);
}

}  // namespace
}  // namespace zdtest
