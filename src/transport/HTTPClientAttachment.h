#pragma once
// HTTPClient::Attachment: a file that travels with a request as one part of a multipart body: the form field's
// name, the file's name, a type word ("image", "video", "document" or none) and the file's bytes, read once.
#include <optional>
#include <string>

#include "foundation/Value.h"
#include "transport/HTTPClient.h"

class HTTPClient::Attachment {
public:
    Attachment() = default;
    // The file name is the path's last component. Without a type given, it is found from the extension. A file
    // that cannot be read is sent as the 9 bytes "[No data]".
    Attachment(std::string name, const std::string& filePath, std::optional<std::string> mimeType = std::nullopt);

    const std::string& name() const { return name_; }
    void setName(std::string v) { name_ = std::move(v); }
    const std::string& fileName() const { return fileName_; }
    void setFileName(std::string v) { fileName_ = std::move(v); }
    const std::string& mimeType() const { return mimeType_; }
    void setMimeType(std::string v) { mimeType_ = std::move(v); }
    const NSData& data() const { return data_; }
    NSData& data() { return data_; }
    void setData(NSData v) { data_ = std::move(v); }

    // "image", "video", "document" or "" for the path's extension; the file need not exist.
    static std::string detectMimeType(const std::string& filePath);

private:
    std::string name_;
    std::string fileName_;
    std::string mimeType_;
    NSData data_;
};
