// The resource-string rules: whatever a server or a stored record names, a local file is only ever one inside
// the bundle, Library or Documents folder (links and ".." resolved), and a remote one is cached under its
// digest in Caches. Nothing here reaches the network: remote resources are only named, never fetched.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "util/NSURL+Resource.h"

namespace {

// The path as the system resolves it: links and ".." while what came before exists, the rest by its text. A
// name the system refuses (longer than a file name may be) is text too: it can be no link. One walk from the
// root, each step from the resolved folder before it.
std::optional<std::string> resolved(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const std::string path = text[0] == '/' ? text : std::filesystem::current_path().string() + "/" + text;
    std::filesystem::path base = "/";
    bool existing = true;
    std::vector<std::string_view> tail;  // past what exists
    for (std::size_t i = 0; i <= path.size();) {
        std::size_t end = std::min(path.find('/', i), path.size());
        std::string_view name(path.data() + i, end - i);
        i = end + 1;
        if (name.empty() || name == ".") continue;
        if (existing) {
            std::error_code error;
            auto next = std::filesystem::canonical(base / name, error);
            if (!error) {
                base = std::move(next);
                continue;
            }
            existing = false;
        }
        if (name != "..") tail.push_back(name);
        else if (!tail.empty()) tail.pop_back();
        else base = base.parent_path();
    }
    std::string out = base.string();
    for (auto name : tail) {
        if (out.back() != '/') out += '/';
        out += name;
    }
    return out;
}

bool inside(const std::string& path, const std::string& folder) {
    auto p = resolved(path);
    auto f = resolved(folder);
    if (!p || !f) return false;
    return *p == *f || (p->size() > f->size() && p->compare(0, f->size(), *f) == 0 && (*p)[f->size()] == '/');
}

bool isCacheName(const std::string& name) {
    auto dot = name.find('.');
    std::string digest = name.substr(0, dot);
    if (digest.size() != 40 || digest.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
    if (dot == std::string::npos) return true;
    std::string extension = name.substr(dot + 1);
    if (extension.empty() || extension.size() > 8) return false;
    for (unsigned char c : extension)
        if (!std::isalnum(c)) return false;
    return true;
}

void prepareFiles() {
    auto& fm = NSFileManager::defaultManager();
    const std::string library = fm.libraryDirectory();
    const std::string documents = fm.documentsDirectory();
    std::filesystem::create_directories(library + "/folder");
    std::filesystem::create_directories(documents);
    std::filesystem::create_directories(fm.cachesDirectory());
    std::ofstream(library + "/photo.jpg") << "\xFF\xD8\xFF";
    std::ofstream(documents + "/notes.txt") << "notes";
    std::error_code error;
    // Names that lead out of the sandbox by a link must not count as inside it.
    std::filesystem::create_directory_symlink("/etc", library + "/outside", error);
    std::filesystem::create_symlink("/etc/hostname", documents + "/host", error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool prepared = [] {
        fuzz::prepareSandbox();
        prepareFiles();
        return true;
    }();
    (void)prepared;
    auto& fm = NSFileManager::defaultManager();
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Also as an absolute path under the home folder, the form stored records use.
    for (const std::string& resource : {text, fm.homeDirectory() + "/" + text}) {
        auto url = URLWithResourceString(resource);
        if (!url) continue;
        auto path = cachedResourcePath(*url);
        if (url->isFileURL()) {
            const std::string file = url->path();
            if (!inside(file, NSBundle::mainBundle()->bundlePath()) && !inside(file, fm.libraryDirectory()) &&
                !inside(file, fm.documentsDirectory()))
                fuzz::violated("a local resource lies inside the bundle, Library or Documents");
            if (!path || *path != file) fuzz::violated("a local resource is its own cache file");
            dataWithResourceString(resource);
        } else {
            if (url->scheme() != "http" && url->scheme() != "https") fuzz::violated("only web addresses are remote");
            if (!path) fuzz::violated("a web address has a cache file");
            const std::string caches = fm.cachesDirectory() + "/";
            if (path->compare(0, caches.size(), caches) != 0 || !isCacheName(path->substr(caches.size())))
                fuzz::violated("a web address is cached as Caches/<sha1>.<ext>");
        }
    }
    return 0;
}
