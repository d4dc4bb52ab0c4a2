/*
 * Splits URL text into components, which stay percent-encoded, and builds text back from them.
 * parse fills the components and keeps the text as given; methods that change a component call
 * rebuild so that the text follows. Resolving against a base combines the two sets of components
 * and removes dot segments from the path. The path and query accessors decode on request, falling
 * back to the raw text when an escape is malformed.
 */
#include "foundation/NSURL.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

namespace {

bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Gives -1 for anything but a hexadecimal digit; callers rely on the sign to refuse bad escapes.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters a URL text may hold at all.
bool validURLText(std::string_view t) {
    for (std::size_t i = 0; i < t.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        // Refuses controls, spaces and every byte outside ASCII, so other characters must be
        // percent-encoded beforehand.
        if (c <= 0x20 || c >= 0x7F) return false;
        if (std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) return false;
        if (c == '%') {
            // Both digits must lie within the text: "%4" at the end is refused.
            if (i + 2 >= t.size()) return false;
            if (hexValue(t[i + 1]) < 0 || hexValue(t[i + 2]) < 0) return false;
        }
    }
    return true;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// An empty port means none; otherwise digits up to 65535.
bool parsePort(std::string_view p, std::optional<int>& port) {
    // Succeeds without touching port, so "host:" parses like "host".
    if (p.empty()) return true;
    long v = 0;
    for (char c : p) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        v = v * 10 + (c - '0');
        // Testing after each digit keeps v at 655359 or less, so a long run of digits cannot
        // overflow it.
        if (v > 65535) return false;
    }
    port = static_cast<int>(v);
    return true;
}

// RFC 3986 5.2.4, walking the input with an index: each step looks at what is left without copying it, so a
// path costs about its length.
std::string removeDotSegments(std::string_view in) {
    std::string output;
    output.reserve(in.size());
    auto dropLastSegment = [&output] {
        // Cuts the last segment together with its slash: "/a/b" becomes "/a". On empty output it
        // does nothing, so ".." cannot climb above the root.
        auto pos = output.rfind('/');
        output.erase(pos == std::string::npos ? 0 : pos);
    };
    // For "/a/b/../c" the output grows to "/a/b", "/../" cuts it to "/a" and leaves "/c" to read,
    // and the result is "/a/c".
    std::size_t i = 0;
    while (i < in.size()) {
        const std::string_view input = in.substr(i);
        if (input.starts_with("../")) i += 3;
        else if (input.starts_with("./")) i += 2;
        else if (input.starts_with("/./")) i += 2;  // leaves "/" and what follows
        else if (input == "/.") {
            output += '/';
            i = in.size();
        } else if (input.starts_with("/../")) {
            dropLastSegment();
            i += 3;  // leaves "/" and what follows
        } else if (input == "/..") {
            dropLastSegment();
            output += '/';
            i = in.size();
        } else if (input == "." || input == "..") {
            i = in.size();
        } else {
            // A segment is copied with its leading slash, so the search starts after that slash
            // and stops before the next one.
            std::size_t next = input.find('/', input[0] == '/' ? 1 : 0);
            if (next == std::string_view::npos) next = input.size();
            output += input.substr(0, next);
            i += next;
        }
    }
    return output;
}

}  // namespace

// Works on bytes, so "é" in UTF-8 becomes "%C3%A9". A "%" is encoded too unless allowed holds it:
// text that is already encoded gets a second layer, "%20" turning into "%2520".
std::string NSURL::percentEncode(std::string_view text, std::string_view allowed) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (isUnreserved(c) || (c < 0x80 && allowed.find(ch) != std::string_view::npos)) {
            out += ch;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Gives nullopt for an incomplete or non-hexadecimal escape. The resulting bytes are not checked
// to be UTF-8, and "+" stays a plus.
std::optional<std::string> NSURL::percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Expects a fresh object, since components absent from the text are not cleared. A false return
// may leave some already filled; URLWithString then discards the object.
bool NSURL::parse(std::string_view t) {
    if (!validURLText(t)) return false;
    std::string_view rest = t;
    // scheme
    auto colon = rest.find(':');
    auto firstDelim = rest.find_first_of("/?#");
    // A colon ends a scheme only when it comes before any "/", "?" or "#", so "a/b:c" is all path.
    // If the characters before it do not fit a scheme, the text stays whole and is parsed as a
    // relative one.
    if (colon != std::string_view::npos && colon > 0 && (firstDelim == std::string_view::npos || colon < firstDelim)) {
        std::string_view s = rest.substr(0, colon);
        bool ok = std::isalpha(static_cast<unsigned char>(s[0]));
        for (char c : s) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
        if (ok) {
            scheme_ = lower(std::string(s));
            rest.remove_prefix(colon + 1);
        }
    }
    // fragment and query
    if (auto h = rest.find('#'); h != std::string_view::npos) {
        fragment_ = std::string(rest.substr(h + 1));
        rest = rest.substr(0, h);
    }
    // The fragment is already cut off, so a "?" inside it does not start a query. A bare "?" at
    // the end gives an empty query, which differs from none.
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        query_ = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    // authority
    if (rest.rfind("//", 0) == 0) {
        // Recorded apart from the host because a file URL has an empty host, yet rebuild must
        // still write its "//".
        hasAuthority_ = true;
        rest.remove_prefix(2);
        auto end = rest.find('/');
        std::string_view auth = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        if (auto at = auth.rfind('@'); at != std::string_view::npos) {
            // Everything before the last "@" is kept as one undecoded piece, including a colon and
            // what follows it.
            user_ = std::string(auth.substr(0, at));
            auth.remove_prefix(at + 1);
        }
        std::string_view hostPart = auth;
        // An IPv6 address holds colons itself, so the brackets are handled first and the port is
        // sought only after "]". The host is stored without brackets, and rebuild restores them
        // when it sees a colon.
        if (!auth.empty() && auth[0] == '[') {
            auto close = auth.find(']');
            if (close == std::string_view::npos) return false;
            hostPart = auth.substr(1, close - 1);
            auth.remove_prefix(close + 1);
            if (!auth.empty() && auth[0] != ':') return false;
            if (!auth.empty() && !parsePort(auth.substr(1), port_)) return false;
        } else if (auto pc = auth.rfind(':'); pc != std::string_view::npos) {
            hostPart = auth.substr(0, pc);
            if (!parsePort(auth.substr(pc + 1), port_)) return false;
        }
        host_ = lower(std::string(hostPart));
    }
    path_ = std::string(rest);
    text_ = std::string(t);
    return true;
}

// Must run after any component changes, as text_ is not derived on reading. Empty but present
// queries and fragments keep their "?" and "#".
void NSURL::rebuild() {
    std::string t;
    if (!scheme_.empty()) t += scheme_ + ":";
    if (hasAuthority_) {
        t += "//";
        if (!user_.empty()) t += user_ + "@";
        t += host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
        if (port_) t += ":" + std::to_string(*port_);
    }
    t += path_;
    if (query_) t += "?" + *query_;
    if (fragment_) t += "#" + *fragment_;
    text_ = std::move(t);
}

std::optional<NSURL> NSURL::URLWithString(std::string_view text) {
    NSURL u;
    if (!u.parse(text)) return std::nullopt;
    return u;
}

// Follows the reference resolution of RFC 3986. Each component comes from the reference if it
// gives one, otherwise from the base; the fragment is taken from the reference alone.
std::optional<NSURL> NSURL::URLWithString(std::string_view text, const NSURL& base) {
    auto r = URLWithString(text);
    if (!r) return std::nullopt;
    // A reference with its own scheme is complete and takes nothing from the base.
    if (!r->scheme_.empty()) {
        r->path_ = removeDotSegments(r->path_);
        r->rebuild();
        return r;
    }
    NSURL t;
    t.scheme_ = base.scheme_;
    if (r->hasAuthority_) {
        t.hasAuthority_ = true;
        t.user_ = r->user_;
        t.host_ = r->host_;
        t.port_ = r->port_;
        t.path_ = removeDotSegments(r->path_);
        t.query_ = r->query_;
    } else {
        t.hasAuthority_ = base.hasAuthority_;
        t.user_ = base.user_;
        t.host_ = base.host_;
        t.port_ = base.port_;
        if (r->path_.empty()) {
            t.path_ = base.path_;
            // With an empty path, "#f" keeps the base's path and query, while "?x" keeps the path
            // and replaces the query.
            t.query_ = r->query_ ? r->query_ : base.query_;
        } else {
            if (r->path_[0] == '/') {
                t.path_ = removeDotSegments(r->path_);
            } else {
                std::string merged;
                // A base with an authority but no path counts as the root, so the joined path does
                // not run into the host.
                if (base.hasAuthority_ && base.path_.empty()) merged = "/" + r->path_;
                else {
                    auto slash = base.path_.rfind('/');
                    // The reference replaces what follows the base's last slash: "/a/b" with
                    // "../c" merges to "/a/../c", which then reduces to "/c".
                    merged = (slash == std::string::npos ? std::string() : base.path_.substr(0, slash + 1)) + r->path_;
                }
                t.path_ = removeDotSegments(merged);
            }
            t.query_ = r->query_;
        }
    }
    t.fragment_ = r->fragment_;
    t.rebuild();
    return t;
}

NSURL NSURL::fileURLWithPath(std::string_view path) {
    std::string p(path);
    // A relative path is joined to the working directory, or to the root when that cannot be read.
    if (p.empty() || p[0] != '/') {
        char buf[PATH_MAX];
        std::string cwd = getcwd(buf, sizeof buf) ? buf : "/";
        p = cwd + (cwd.back() == '/' ? "" : "/") + p;
    }
    NSURL u;
    u.scheme_ = "file";
    u.hasAuthority_ = true;
    // "?", "#" and "%" are not in the allowed set, so they remain part of the file name:
    // "/tmp/a?b" becomes "/tmp/a%3Fb".
    u.path_ = percentEncode(p, "!$&'()*+,;=:@/");
    u.rebuild();
    return u;
}

std::string NSURL::path() const {
    auto d = percentDecode(path_);
    std::string p = d ? *d : path_;
    // The platform answers paths without a trailing slash (except the root).
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// The root slash is a component of its own and empty segments are dropped: "/a//b/" gives "/", "a"
// and "b".
std::vector<std::string> NSURL::pathComponents() const {
    std::vector<std::string> out;
    std::string p = path();
    if (p.empty()) return out;
    if (p[0] == '/') out.push_back("/");
    std::size_t i = 0;
    while (i < p.size()) {
        auto next = p.find('/', i);
        if (next == std::string::npos) next = p.size();
        if (next > i) out.push_back(p.substr(i, next - i));
        i = next + 1;
    }
    return out;
}

// For the root this is "/"; for an empty path, "".
std::string NSURL::lastPathComponent() const {
    auto comps = pathComponents();
    return comps.empty() ? std::string() : comps.back();
}

std::string NSURL::pathExtension() const {
    std::string last = lastPathComponent();
    auto dot = last.rfind('.');
    // A name that starts with its only dot or ends in a dot has no extension: ".profile" and "a."
    // give "", "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return {};
    return last.substr(dot + 1);
}

NSURL NSURL::URLByAppendingPathComponent(std::string_view component) const {
    NSURL u = *this;
    std::string enc = percentEncode(component, "!$&'()*+,;=:@/");
    // Exactly one slash should join the parts, so one is added if the path lacks it and one
    // leading slash of the component is dropped. Slashes inside the component still separate
    // segments; query and fragment stay as they were.
    if (u.path_.empty() || u.path_.back() != '/') u.path_ += '/';
    if (!enc.empty() && enc[0] == '/') enc.erase(0, 1);
    u.path_ += enc;
    u.rebuild();
    return u;
}

NSURL NSURL::URLByDeletingLastPathComponent() const {
    NSURL u = *this;
    std::string p = u.path_;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    // The slash before the removed component stays: "/a/b/" gives "/a/", and the root stays "/". A
    // relative path of one component gives "./".
    u.path_ = slash == std::string::npos ? std::string("./") : p.substr(0, slash + 1);
    u.rebuild();
    return u;
}

std::vector<std::pair<std::string, std::optional<std::string>>> NSURL::queryItems() const {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    if (!query_) return out;
    std::string_view q = *query_;
    while (!q.empty()) {
        auto amp = q.find('&');
        // Items are split before decoding, so an encoded "&" or "=" stays inside its name or
        // value. "a=1&b&&c=" gives a with "1", b with nullopt and c with "", the empty item being
        // skipped.
        std::string_view item = q.substr(0, amp);
        q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
        if (item.empty()) continue;
        // Only the first "=" separates: "k=a=b" has the value "a=b".
        auto eq = item.find('=');
        auto name = percentDecode(item.substr(0, eq)).value_or(std::string(item.substr(0, eq)));
        std::optional<std::string> value;
        if (eq != std::string_view::npos) {
            auto raw = item.substr(eq + 1);
            value = percentDecode(raw).value_or(std::string(raw));
        }
        out.emplace_back(std::move(name), std::move(value));
    }
    return out;
}
