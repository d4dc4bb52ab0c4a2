// Photo uploads as HTTP clients write them: the multipart parameters of the body's type and of its parts in
// every form MIME allows are read, and the photo is stored; what an upload cut short by the end of the server
// left behind is gone once it starts again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "BackendTestSupport.h"
#include "InProcessBackend.h"
#include "testing/TestSupport.h"

namespace zdtest {
namespace {

const std::string kPicture = "\xFF\xD8\xFF\xE0 a photo of a card";

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(UploadFormTest, TheMultipartParametersAreReadInEveryFormMimeAllows) {
    const std::string dataDir = makeTempFolder("backend");
    InProcessBackend server(dataDir, ZD_BACKEND_SEED_DIR);
    ASSERT_TRUE(server.ready());
    const std::string plainPart = R"(Content-Disposition: form-data; name="cardImage"; filename="photo.jpg")";
    struct Case {
        const char* type;         // the body's Content-Type
        const char* disposition;  // its part's
        const char* boundary;     // as it stands in the body
    } cases[] = {
        {"multipart/form-data; boundary=Bnd; charset=utf-8", plainPart.c_str(), "Bnd"},
        {"multipart/form-data; charset=utf-8; boundary=Bnd", plainPart.c_str(), "Bnd"},
        {"multipart/form-data; BOUNDARY=Bnd", plainPart.c_str(), "Bnd"},
        {"Multipart/Form-Data;Boundary=\"Bnd\" ", plainPart.c_str(), "Bnd"},
        {"multipart/form-data; boundary=\"Bnd: a=b/c?\"", plainPart.c_str(), "Bnd: a=b/c?"},
        {"multipart/form-data; boundary=\"B\\nd\"", plainPart.c_str(), "Bnd"},
        {"multipart/form-data; boundary=Bnd",
         R"(Content-Disposition: form-data; name="cardImage"; filename="a\"b.jpg")", "Bnd"},
        {"multipart/form-data; boundary=Bnd",
         R"(Content-Disposition: form-data; filename="x; name=y.jpg"; name="cardImage")", "Bnd"},
        {"multipart/form-data; boundary=Bnd", R"(content-disposition: Form-Data; NAME=cardImage; Filename=a.jpg)",
         "Bnd"},
        {"multipart/form-data; boundary=Bnd",
         R"(Content-Disposition: form-data; name="card\Image"; filename*=UTF-8''%D1%84.jpg)", "Bnd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " / " + c.disposition);
        const std::string body = std::string("--") + c.boundary + "\r\n" + c.disposition +
                                 "\r\nContent-Type: image/jpeg\r\n\r\n" + kPicture + "\r\n--" + c.boundary + "--\r\n";
        const std::string reply = server.serve(server.request("POST", "/apiZendarox/cards/imageCreation", c.type, body));
        ASSERT_EQ(InProcessBackend::statusOf(reply), 200) << InProcessBackend::errorOf(reply);
        const auto answer = nlohmann::json::parse(InProcessBackend::bodyOf(reply));
        const std::string address = answer.value("imagePath", "");
        ASSERT_NE(address.find("/uploads/"), std::string::npos) << address;
        EXPECT_EQ(fileText(dataDir + "/uploads/" + address.substr(address.rfind('/') + 1)), kPicture);
    }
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
