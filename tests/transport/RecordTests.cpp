/*
 * Checks how the HTTP client's records are built, compared and turned into wire form. A Request
 * starts as an empty POST with its own identifier, an Attachment supplies a name, type and bytes,
 * and urlRequest() or curlString() encodes whatever the request holds at the moment of the call.
 * That is why the encoding tests keep one Request, change its method, URL or maps, and ask again.
 * Nothing here is sent: the addresses are only text, and the one test that touches the disk writes
 * to a temporary folder.
 */
#include <gtest/gtest.h>

#include "TransportTestSupport.h"
#include "foundation/NSFileManager.h"
#include "net/NSURLRequest.h"
#include "testing/TestSupport.h"

using Request = HTTPClient::Request;
using Response = HTTPClient::Response;
using Attachment = HTTPClient::Attachment;

TEST(Records, NewRequestsAndResponses) {
    Request a, b;
    EXPECT_NE(a.identifier(), b.identifier());
    const std::string& id = a.identifier();
    // An ASSERT, since the loop below relies on the layout: 32 upper-case hexadecimal digits in
    // groups of 8-4-4-4-12, with dashes at 8, 13, 18 and 23. A lower-case digit fails too.
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(id[i], '-');
        else EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(id[i])) || (id[i] >= 'A' && id[i] <= 'F')) << id;
    }
    EXPECT_EQ(a.method(), "POST");
    EXPECT_EQ(a.url(), "");
    EXPECT_TRUE(a.headers().empty() && a.parameters().empty() && a.userInfo().empty() && a.attachments().empty());
    EXPECT_FALSE(a.serverCertificateFiles() || a.clientPublicKeyFile() || a.clientPublicKeyPassphrase());

    Response r;
    // A fresh response has no status at all, which differs from Status::Undefined, a real status
    // with raw value 3.
    EXPECT_FALSE(r.status() || r.request() || r.error() || r.data() || r.content() || r.httpResponse());
}

TEST(Records, RequestsCompareByIdentifier) {
    auto a = std::make_shared<Request>(), b = std::make_shared<Request>();
    EXPECT_FALSE(*a == *b);
    // Copying the identifier alone makes the two equal, so no other field has to be copied first.
    b->setIdentifier(a->identifier());
    EXPECT_TRUE(*a == *b);
    EXPECT_TRUE(*a == *a);
    EXPECT_NE(a, b);  // still two objects
    // The identifier is compared exactly as text: the same digits in lower case make a different
    // request. The cast to unsigned char matters because std::tolower is undefined for negative
    // values.
    std::string lower = a->identifier();
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    b->setIdentifier(lower);
    EXPECT_FALSE(*a == *b);
}

TEST(Records, ResponseStatus) {
    EXPECT_EQ(Response::statusWithRawValue(2), Response::Status::ServiceFailure);
    EXPECT_EQ(Response::statusWithRawValue(0), Response::Status::Success);
    // Raw values outside 0 to 3 give no status; they are not folded into Undefined.
    EXPECT_FALSE(Response::statusWithRawValue(4));
    EXPECT_FALSE(Response::statusWithRawValue(-1));
    EXPECT_EQ(Response::rawValue(Response::Status::Undefined), 3);
    EXPECT_EQ(Response::statusDescription(Response::Status::Success), "Success");
    EXPECT_EQ(Response::statusDescription(Response::Status::NetworkFailure), "Network Failure");
    EXPECT_EQ(Response::statusDescription(Response::Status::ServiceFailure), "Service Failure");
    EXPECT_EQ(Response::statusDescription(Response::Status::Undefined), "Undefined");
}

TEST(Attachments, FileNameTypeAndBytes) {
    std::string folder = zdtest::makeTempFolder("photos");
    std::string photo = folder + "/3F2A.jpg";
    // The length is passed explicitly, and "\xD8" ends before "j" because that is no hexadecimal
    // digit, so the file holds two binary bytes and four letters. The reads below need this file,
    // hence the ASSERT.
    ASSERT_TRUE(NSFileManager::defaultManager().writeAtomically(photo, std::string_view("\xFF\xD8jpeg", 6)));

    Attachment readable("cardImage", photo);
    EXPECT_EQ(readable.name(), "cardImage");
    EXPECT_EQ(readable.fileName(), "3F2A.jpg");
    // With no type passed in, the extension decides, and the answer is a bare category, not a full
    // type such as "image/jpeg".
    EXPECT_EQ(readable.mimeType(), "image");
    EXPECT_EQ(readable.data(), (NSData{0xFF, 0xD8, 'j', 'p', 'e', 'g'}));

    // Name and type come from the path alone, so they work for a file that doesn't exist. Its
    // bytes become the text "[No data]" instead of an error or an empty body, and a directory is
    // treated the same way.
    Attachment missing("cardImage", folder + "/missing/3F2A.jpg");
    EXPECT_EQ(missing.fileName(), "3F2A.jpg");
    EXPECT_EQ(missing.mimeType(), "image");
    EXPECT_EQ(std::string(missing.data().begin(), missing.data().end()), "[No data]");
    Attachment directory("x", folder);
    EXPECT_EQ(std::string(directory.data().begin(), directory.data().end()), "[No data]");

    // A type passed in wins over the extension, even an empty one: std::string() gives "" although
    // the path ends in .jpg.
    EXPECT_EQ(Attachment("f", photo, std::string("image/jpeg")).mimeType(), "image/jpeg");
    EXPECT_EQ(Attachment("f", photo, std::string()).mimeType(), "");
    EXPECT_EQ(Attachment("f", "a/b/").fileName(), "b");
}

TEST(Attachments, TypeFromExtension) {
    // Case is ignored ("photo.JPEG"), text and sound files both count as "document", and an
    // unknown extension gives "". A dot in a folder name yields no type ("a.b/c"), while a bare
    // "jpg" without a dot is still taken as an image.
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {{"/x/Library/3F2A.jpg", "image"}, {"photo.JPEG", "image"}, {"a.png", "image"},
                 {"clip.mov", "video"},           {"clip.mp4", "video"},   {"terms.pdf", "document"},
                 {"notes.txt", "document"},       {"song.mp3", "document"}, {"data.zdx", ""},
                 {"archive.zip", ""},              {"a.b/c", ""},           {"jpg", "image"}};
    for (auto& c : cases) EXPECT_EQ(Attachment::detectMimeType(c.path), c.type) << c.path;
}

TEST(Encoding, TextFormsAndFormEncoding) {
    // Letters, digits and "-._~" pass unchanged; other characters are escaped byte by byte in
    // UTF-8, so "ä" becomes two escapes and a space becomes %20, not "+". Booleans are written as
    // 1 and 0. Numbers are turned into text first and then escaped, which is how the plus sign of
    // 1e+300 ends up as %2B.
    struct Case {
        Value value;
        const char* encoded;
    } cases[] = {
        {Value("x y"), "x%20y"},
        {Value("1+1=2&3"), "1%2B1%3D2%263"},
        {Value("ä"), "%C3%A4"},
        {Value("-._~"), "-._~"},
        {Value("!*'();:@&=+$,/?%#[]"), "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
        {Value(5), "5"},
        {Value(-12), "-12"},
        {Value(true), "1"},
        {Value(false), "0"},
        {Value(0.5), "0.5"},
        {Value(0.1), "0.1"},
        {Value(1e300), "1e%2B300"},
        {Value("[{\"a\":1}]"), "%5B%7B%22a%22%3A1%7D%5D"},
    };
    for (auto& c : cases)
        EXPECT_EQ(Request::joinUrlQuery({{"k", c.value}}), std::string("k=") + c.encoded) << c.value.description();
    EXPECT_EQ(Request::joinUrlQuery({}), "");
    EXPECT_EQ(Request::joinUrlQuery({{"first", 1}, {"second", 2}}), "first=1&second=2");
    EXPECT_EQ(Request::joinUrlQuery({{"a b", "c"}}), "a b=c");  // keys go as they are
}

TEST(Encoding, SplitUrlQuery) {
    // The splitter is lenient. Question marks are dropped wherever they stand, so "p?a=1" yields
    // the key "pa". A piece without exactly one "=" is skipped, as "b" and "x=1=2" show. Values
    // are not decoded, so "%20" stays as it is, and the last of two equal keys wins. It is
    // therefore no exact inverse of joinUrlQuery.
    EXPECT_EQ(Value(Request::splitUrlQuery("?a=1&b=2")), Value(ValueDictionary{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(Value(Request::splitUrlQuery("a=1&&b")), Value(ValueDictionary{{"a", "1"}}));
    EXPECT_TRUE(Request::splitUrlQuery("x=1=2").empty());
    EXPECT_EQ(Value(Request::splitUrlQuery("a=%20")), Value(ValueDictionary{{"a", "%20"}}));
    EXPECT_EQ(Value(Request::splitUrlQuery("p?a=1")), Value(ValueDictionary{{"pa", "1"}}));
    EXPECT_EQ(Value(Request::splitUrlQuery("a=1&a=2")), Value(ValueDictionary{{"a", "2"}}));
}

TEST(Encoding, MethodsAndBodies) {
    Request r;
    r.setUrl("https://127.0.0.1:8443/apiZendarox/x");
    r.headers()["Accept"] = "application/vnd.apiZendarox.v2.5+json";
    r.parameters()["a"] = "x y";
    auto post = r.urlRequest();
    EXPECT_EQ(post.HTTPMethod(), "POST");
    EXPECT_EQ(post.URL()->absoluteString(), r.url());
    EXPECT_EQ(std::string(post.HTTPBody()->begin(), post.HTTPBody()->end()), "a=x%20y");
    // The header was set as "Accept" and is looked up as "accept": field names ignore case.
    EXPECT_EQ(post.valueForHTTPHeaderField("accept"), "application/vnd.apiZendarox.v2.5+json");

    r.setMethod("PUT");
    EXPECT_EQ(r.urlRequest().HTTPMethod(), "PUT");
    // PUT carries its parameters in the body exactly as POST does; only the method name differs.
    EXPECT_EQ(r.urlRequest().HTTPBody(), post.HTTPBody());

    r.setMethod("GET");
    auto get = r.urlRequest();
    // GET moves the same encoded text behind a "?" in the URL and has no body. Once the parameters
    // are cleared the "?" goes too.
    EXPECT_EQ(get.URL()->absoluteString(), r.url() + "?a=x%20y");
    EXPECT_FALSE(get.HTTPBody());
    r.parameters().clear();
    EXPECT_EQ(r.urlRequest().URL()->absoluteString(), r.url());

    r.setMethod("POST");
    EXPECT_EQ(r.urlRequest().HTTPBody(), NSData{});  // an empty map: an empty body, still a POST

    r.setMethod("DELETE");
    // The address is still valid here, so the method alone causes the failure, which shows as a
    // request without a URL. The method then returns to POST so that the next check fails for its
    // address only.
    EXPECT_FALSE(r.urlRequest().URL());
    r.setMethod("POST");
    r.setUrl("not a url");
    EXPECT_FALSE(r.urlRequest().URL());
}

TEST(Encoding, MultipartLayout) {
    Request r;
    r.setUrl("https://127.0.0.1:8443/apiZendarox/cards/imageCreation");
    // PUT and the form Content-Type below are set on purpose: attachments override both, giving
    // POST and a multipart type, while Accept and Authorization pass through.
    r.setMethod("PUT");
    r.headers()["Accept"] = "x";
    r.headers()["Content-Type"] = "application/x-www-form-urlencoded";
    r.headers()["Authorization"] = "Bearer t";
    r.parameters()["id"] = 7;
    auto photo = std::make_shared<Attachment>();
    photo->setName("cardImage");
    photo->setFileName("3F2A.jpg");
    photo->setMimeType("image");
    // A zero byte, a non-text byte and a line break show that attachment bytes are copied raw,
    // without escaping or cutting at the zero.
    photo->setData(NSData{0x00, 0xFF, '\r', '\n'});
    // Without a file name and type, the part has neither a filename nor a Content-Type line.
    auto bare = std::make_shared<Attachment>();
    bare->setName("note");
    bare->setData(NSData{'n'});
    r.attachments() = {photo, bare};

    auto request = r.urlRequest();
    // Parameters come first, then attachments in list order. The raw bytes need a std::string with
    // an explicit length of 4, since a plain literal would end at its zero byte.
    std::string expected =
        "--Asrf456BGe4h\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\n7\r\n"
        "--Asrf456BGe4h\r\nContent-Disposition: form-data; name=\"cardImage\"; filename=\"3F2A.jpg\"\r\n"
        "Content-Type: image\r\n\r\n" + std::string("\x00\xFF\r\n", 4) + "\r\n"
        "--Asrf456BGe4h\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nn\r\n"
        "--Asrf456BGe4h--\r\n";
    ASSERT_TRUE(request.HTTPBody());
    EXPECT_EQ(std::string(request.HTTPBody()->begin(), request.HTTPBody()->end()), expected);
    EXPECT_EQ(request.HTTPMethod(), "POST");
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Type"), "multipart/form-data; boundary=Asrf456BGe4h");
    // The length covers the whole body, including the closing boundary and its line break.
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Length"), std::to_string(expected.size()));
    EXPECT_EQ(request.valueForHTTPHeaderField("Accept"), "x");
    EXPECT_EQ(request.valueForHTTPHeaderField("Authorization"), "Bearer t");
}

TEST(Encoding, MultipartChoosesAnotherBoundaryWhenTheDataHoldsIt) {
    Request r;
    r.setUrl("https://127.0.0.1/x");
    auto a = std::make_shared<Attachment>();
    a->setName("f");
    // The data imitates a closing line with the usual boundary; a receiver would end the body
    // there if that boundary were kept.
    std::string tricky = "\r\n--Asrf456BGe4h--\r\n";
    a->setData(NSData(tricky.begin(), tricky.end()));
    r.attachments() = {a};
    auto request = r.urlRequest();
    std::string type = *request.valueForHTTPHeaderField("Content-Type");
    // 9 is the length of "boundary=", so the rest of the header value is the boundary itself.
    std::string boundary = type.substr(type.find("boundary=") + 9);
    EXPECT_NE(boundary, "Asrf456BGe4h");
    std::string body(request.HTTPBody()->begin(), request.HTTPBody()->end());
    EXPECT_EQ(body.find("--" + boundary + "\r\n"), 0u);
    EXPECT_EQ(tricky.find(boundary), std::string::npos);
    // The closing line is the boundary plus six characters: two dashes before it, two after it,
    // and the line break.
    EXPECT_EQ(body.substr(body.size() - boundary.size() - 6), "--" + boundary + "--\r\n");
}

TEST(Encoding, CurlString) {
    Request r;
    r.setUrl("https://h/p");
    r.headers()["Accept"] = "x";
    r.parameters()["a"] = 1;
    // A shell joins the adjacent quoted pieces, so "Accept":"x" reaches curl as the single
    // argument Accept:x.
    EXPECT_EQ(r.curlString(), "curl -k -i -d \"a=1\" -H \"Accept\":\"x\" \"https://h/p\"");
    r.setMethod("GET");
    EXPECT_EQ(r.curlString(), "curl -k -i -H \"Accept\":\"x\" \"https://h/p?a=1\"");
    auto a = std::make_shared<Attachment>();
    a->setName("f");
    // 0xFF and 0xFE can't occur in UTF-8, so the body can't be shown as text and -d is left out,
    // while the multipart header still appears.
    a->setData(NSData{0xFF, 0xFE});
    r.attachments() = {a};
    std::string multipart = r.curlString();
    EXPECT_EQ(multipart.find("-d "), std::string::npos);  // the body is not text
    EXPECT_NE(multipart.find("-H \"Content-Type\":\"multipart/form-data; boundary=Asrf456BGe4h\""), std::string::npos);
}
