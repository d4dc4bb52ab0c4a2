#pragma once
// NSURL: an absolute or relative URL parsed into its parts (RFC 3986), file URLs, path components and
// percent-encoding. Accessors answer the decoded path and the raw (still encoded) query and fragment.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class NSURL {
public:
    // nullopt for text that is not a URL (spaces, non-ASCII, a bad percent escape, a bad port).
    static std::optional<NSURL> URLWithString(std::string_view text);
    // Resolves text against a base URL (RFC 3986 section 5).
    static std::optional<NSURL> URLWithString(std::string_view text, const NSURL& base);
    // A file URL for an absolute path (a relative path is taken from the working folder).
    static NSURL fileURLWithPath(std::string_view path);

    const std::string& absoluteString() const { return text_; }
    const std::string& scheme() const { return scheme_; }  // lower case
    const std::string& host() const { return host_; }      // lower case, brackets removed
    std::optional<int> port() const { return port_; }
    const std::string& user() const { return user_; }
    std::string path() const;                   // percent-decoded
    const std::string& encodedPath() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    bool isFileURL() const { return scheme_ == "file"; }
    bool hasAuthority() const { return hasAuthority_; }

    std::string lastPathComponent() const;
    std::string pathExtension() const;
    std::vector<std::string> pathComponents() const;
    NSURL URLByAppendingPathComponent(std::string_view component) const;
    NSURL URLByDeletingLastPathComponent() const;
    // Name/value pairs of the query, decoded ("+" stays "+").
    std::vector<std::pair<std::string, std::optional<std::string>>> queryItems() const;

    bool operator==(const NSURL& o) const { return text_ == o.text_; }

    // Percent-encoding. `allowed` lists the characters kept as they are besides the RFC 3986 unreserved
    // set (letters, digits, "-", ".", "_", "~"). Hex digits are upper case.
    static std::string percentEncode(std::string_view text, std::string_view allowed = {});
    // nullopt for a malformed escape.
    static std::optional<std::string> percentDecode(std::string_view text);

    // Character sets in the manner of the platform's URL allowed sets (beyond the unreserved set).
    static constexpr std::string_view kPathAllowed = "!$&'()*+,;=:@/";
    static constexpr std::string_view kQueryAllowed = "!$&'()*+,;=:@/?";
    static constexpr std::string_view kFragmentAllowed = "!$&'()*+,;=:@/?";
    static constexpr std::string_view kHostAllowed = "!$&'()*+,;=:[]";

private:
    NSURL() = default;
    bool parse(std::string_view text);
    void rebuild();

    std::string text_;
    std::string scheme_;
    bool hasAuthority_ = false;
    std::string user_;
    std::string host_;
    std::optional<int> port_;
    std::string path_;  // encoded
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};
