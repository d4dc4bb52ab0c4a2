/*
 * Turns a file path into a multipart part: it takes the file's name from the path, finds a type
 * word and loads the bytes. The constructor does all of this once, so later changes to the file
 * don't reach the part. The type comes from the extension alone, through a fixed table, and the
 * contents are not examined.
 */
#include "transport/HTTPClientAttachment.h"

#include <map>

#include "foundation/NSFileManager.h"
#include "util/String+Extensions.h"
#include "transport/TransportText.h"

namespace {

// The type classes of file-name extensions, standing in for the platform's type registry: what it files under
// images, under movies, and under other content (texts, documents, audio, source code). Archives, executables
// and unknown extensions are none of these.
const std::map<std::string, std::string>& extensionClasses() {
    // Built once, on first use, and only read afterwards. Keys must be lower case, because the
    // lookup lowers the extension first.
    static const auto& table = *new std::map<std::string, std::string>([] {
        std::map<std::string, std::string> t;
        for (auto e : {"jpg", "jpeg", "jpe", "jfif", "png", "gif", "bmp", "tif", "tiff", "heic", "heif", "webp",
                       "ico", "icns", "svg", "tga", "psd", "pict", "pct", "exr", "dng", "cr2", "nef", "arw", "orf",
                       "raf", "rw2", "pbm", "pgm", "ppm", "pnm", "xbm", "jp2", "j2k", "jpx", "avif"})
            t[e] = "image";
        for (auto e : {"mov", "qt", "mp4", "m4v", "mpg", "mpeg", "mpe", "m2v", "avi", "3gp", "3gpp", "3g2", "3gp2",
                       "mkv", "webm", "wmv", "flv", "f4v", "vob", "mts", "m2ts", "dv"})
            t[e] = "video";
        for (auto e : {"pdf", "txt", "text", "rtf", "rtfd", "html", "htm", "xhtml", "xml", "json", "csv", "tsv",
                       "md", "markdown", "doc", "docx", "dot", "dotx", "xls", "xlsx", "ppt", "pptx", "pps", "ppsx",
                       "key", "pages", "numbers", "odt", "ods", "odp", "epub", "mp3", "m4a", "aac", "wav", "aiff",
                       "aif", "caf", "flac", "ogg", "oga", "wma", "mid", "midi", "vcf", "ics", "eml", "log", "yaml",
                       "yml", "c", "h", "cpp", "hpp", "m", "mm", "swift", "py", "js", "css", "sh", "rb", "java",
                       "plist", "strings"})
            t[e] = "document";
        return t;
    }());  // never freed: other threads may use it during exit
    return table;
}

}  // namespace

HTTPClient::Attachment::Attachment(std::string name, const std::string& filePath, std::optional<std::string> mimeType)
    : name_(std::move(name)) {
    auto pieces = split(filePath, "/");
    fileName_ = pieces.empty() ? std::string() : pieces.back();
    // Only an absent type is detected; an empty string passed by the caller is kept as it is.
    mimeType_ = mimeType ? *mimeType : detectMimeType(filePath);
    bool directory = false;
    auto& fm = NSFileManager::defaultManager();
    std::optional<NSData> bytes;
    if (fm.fileExistsAtPath(filePath, &directory) && !directory) bytes = fm.contentsAtPath(filePath);
    // Tests whether a read gave a result, not its length: an empty result stays empty, while a
    // directory or missing file gets the placeholder.
    if (bytes) {
        data_ = std::move(*bytes);
    } else {
        static constexpr std::string_view kNoData = "[No data]";
        data_.assign(kNoData.begin(), kNoData.end());
    }
}

std::string HTTPClient::Attachment::detectMimeType(const std::string& filePath) {
    auto pieces = split(filePath, ".");
    if (pieces.empty()) return "";
    // Only the text after the last dot counts: "a.tar.gz" gives "gz", which is not in the table,
    // so the result is "".
    std::string extension = pieces.back();
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which
    // non-ASCII bytes can be.
    for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = extensionClasses().find(extension);
    return it == extensionClasses().end() ? "" : it->second;
}
