/*
 * Pins down how URL text is split, refused, resolved against a base, taken apart by path and
 * query, and escaped. Most tests are tables of input and expected text run through one loop, with
 * the input printed on failure. Parsing gives an optional, so a test first asserts that there is a
 * URL and then reads its parts. One test measures cost instead of results, to keep path resolution
 * linear.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/NSURL.h"
#include "testing/CostGrowth.h"

TEST(URL, ParsesItsParts) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        int port;  // -1 none
        const char* path;
        const char* query;     // nullptr none
        const char* fragment;  // nullptr none
    } cases[] = {
        {"https://API.example.com:8443/apiZendarox/cards?x=1&y=%20#top", "https", "api.example.com", 8443,
         "/apiZendarox/cards", "x=1&y=%20", "top"},
        {"http://127.0.0.1/a%20b/c.png", "http", "127.0.0.1", -1, "/a b/c.png", nullptr, nullptr},
        {"HTTP://[::1]:80/", "http", "::1", 80, "/", nullptr, nullptr},
        {"file:///tmp/x.json", "file", "", -1, "/tmp/x.json", nullptr, nullptr},
        {"zendarox://offer?id=5", "zendarox", "offer", -1, "", "id=5", nullptr},
        {"mailto:a@b.c", "mailto", "", -1, "a@b.c", nullptr, nullptr},
        {"images/a.png", "", "", -1, "images/a.png", nullptr, nullptr},
        {"https://h/p?", "https", "h", -1, "/p", "", nullptr},
    };
    // Two things are easy to break here: host() is lower case and path() is percent-decoded, while
    // absoluteString() must still give back the text exactly as it came in.
    for (auto& c : cases) {
        auto u = NSURL::URLWithString(c.text);
        ASSERT_TRUE(u) << c.text;
        EXPECT_EQ(u->scheme(), c.scheme) << c.text;
        EXPECT_EQ(u->host(), c.host) << c.text;
        EXPECT_EQ(u->port().value_or(-1), c.port) << c.text;
        EXPECT_EQ(u->path(), c.path) << c.text;
        EXPECT_EQ(u->query().has_value(), c.query != nullptr) << c.text;
        if (c.query) {
            EXPECT_EQ(*u->query(), c.query) << c.text;
        }
        EXPECT_EQ(u->fragment().has_value(), c.fragment != nullptr) << c.text;
        if (c.fragment) {
            EXPECT_EQ(*u->fragment(), c.fragment) << c.text;
        }
        EXPECT_EQ(u->absoluteString(), c.text);
    }
}

TEST(URL, RefusesTextThatIsNotAURL) {
    // Among the reasons for refusal are a raw space, escapes without two hex digits, a port above
    // 65535 or with a letter in it, characters outside ASCII and an IPv6 bracket that is never
    // closed.
    for (const char* bad : {"http://a b/", "http://h/%zz", "http://h/%4", "http://h:99999/", "http://h:12a/",
                            "http://h/ü", "http://h/<x>", "http://[::1/"}) {
        EXPECT_FALSE(NSURL::URLWithString(bad)) << bad;
    }
}

TEST(URL, ResolvesAgainstABase) {
    auto base = *NSURL::URLWithString("https://h.example/a/b/c?q=1");
    struct {
        const char* rel;
        const char* expected;
    } cases[] = {
        {"d", "https://h.example/a/b/d"},
        {"../d", "https://h.example/a/d"},
        {"../../../../d", "https://h.example/d"},
        {"/x/./y/../z", "https://h.example/x/z"},
        {"?r=2", "https://h.example/a/b/c?r=2"},
        {"//other.example/p", "https://other.example/p"},
        {"http://x.example/../y", "http://x.example/y"},
        {"#f", "https://h.example/a/b/c?q=1#f"},
    };
    // A relative path replaces what follows the base's last slash: "../d" starts from /a/b/, goes
    // up to /a/ and gives /a/d. Surplus ".." segments stop at the root. "?r=2" keeps the path and
    // replaces the query, while "#f" keeps both.
    for (auto& c : cases) {
        auto u = NSURL::URLWithString(c.rel, base);
        ASSERT_TRUE(u) << c.rel;
        EXPECT_EQ(u->absoluteString(), c.expected) << c.rel;
    }
}

// The examples of RFC 3986 section 5.4, normal and abnormal.
TEST(URL, ResolvesTheStandardsExamples) {
    // The base has a parameter and a query, so the table shows when "d;p" and "q" survive: "?y"
    // keeps the first and drops the second, "#s" keeps both, and "g" drops both.
    auto base = *NSURL::URLWithString("http://a/b/c/d;p?q");
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"}, {"g", "http://a/b/c/g"}, {"./g", "http://a/b/c/g"}, {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"}, {"//g", "http://g"}, {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"}, {"g#s", "http://a/b/c/g#s"}, {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"}, {"g;x", "http://a/b/c/g;x"}, {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"}, {"..", "http://a/b/"}, {"../", "http://a/b/"}, {"../g", "http://a/b/g"},
        {"../..", "http://a/"}, {"../../", "http://a/"}, {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"}, {"../../../../g", "http://a/g"}, {"/./g", "http://a/g"},
        {"/../g", "http://a/g"}, {"g.", "http://a/b/c/g."}, {".g", "http://a/b/c/.g"}, {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"}, {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"}, {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"}, {"http://x/b/c/./../../g", "http://x/g"},
    };
    for (const auto& [relative, expected] : cases) {
        auto u = NSURL::URLWithString(relative, base);
        ASSERT_TRUE(u) << relative;
        EXPECT_EQ(u->absoluteString(), expected) << relative;
    }
}

// Resolving a path of many segments, dot segments among them, costs about the path's length.
TEST(URL, ResolvingALongPathCostsAboutItsLength) {
    auto base = *NSURL::URLWithString("https://h.example/a/b/c");
    // Works in two stages: given n it builds the path of n pieces, then returns a closure that
    // does nothing but resolve it, so the building stays out of that closure. The path is captured
    // by value because the local string is gone when the closure runs.
    auto resolving = [&](std::string piece) {
        return [&base, piece](std::size_t n) -> std::function<void()> {
            std::string path;
            for (std::size_t i = 0; i < n; ++i) path += piece;
            return [&base, path] { ASSERT_TRUE(NSURL::URLWithString(path, base)); };
        };
    };
    EXPECT_TRUE(zdtest::costGrowsLinearly("plain segments", resolving("s/"), 4000));
    EXPECT_TRUE(zdtest::costGrowsLinearly("dot segments", resolving("./"), 8000));
    EXPECT_TRUE(zdtest::costGrowsLinearly("segments taken back", resolving("s/../"), 2000));
    std::string back;
    for (int i = 0; i < 4000; ++i) back += "s/../";
    // The 4000 pairs cancel out, so what is left is the base's directory /a/b/ with "end" after
    // it. Speed must not come at the price of a wrong result.
    EXPECT_EQ(NSURL::URLWithString(back + "end", base)->absoluteString(), "https://h.example/a/b/end");
}

TEST(URL, PathComponentsAndExtensions) {
    auto u = *NSURL::URLWithString("https://h/dir/photo.large.JPG?x=1");
    EXPECT_EQ(u.lastPathComponent(), "photo.large.JPG");
    EXPECT_EQ(u.pathExtension(), "JPG");
    // A trailing slash does not make an empty last component. In the two lines after this, neither
    // a leading dot nor a final one starts an extension.
    EXPECT_EQ(NSURL::URLWithString("https://h/dir/")->lastPathComponent(), "dir");
    EXPECT_EQ(NSURL::URLWithString("https://h/.hidden")->pathExtension(), "");
    EXPECT_EQ(NSURL::URLWithString("https://h/a.")->pathExtension(), "");
    EXPECT_EQ(u.URLByDeletingLastPathComponent().absoluteString(), "https://h/dir/?x=1");
    auto appended = NSURL::URLWithString("https://h/base")->URLByAppendingPathComponent("a b?#");
    // The component is taken as plain text, so its "?" and "#" are escaped; left raw they would
    // start a query or a fragment when the URL is parsed again.
    EXPECT_EQ(appended.absoluteString(), "https://h/base/a%20b%3F%23");
    EXPECT_EQ(appended.lastPathComponent(), "a b?#");
}

TEST(URL, FileURLsRoundTripTheirPath) {
    // The "#" in the name is the trap: unless it is escaped in absoluteString(), parsing again
    // would cut the path at /x and take the rest for a fragment.
    auto u = NSURL::fileURLWithPath("/tmp/Карты и фото/x#1.png");
    EXPECT_TRUE(u.isFileURL());
    EXPECT_EQ(u.path(), "/tmp/Карты и фото/x#1.png");
    auto again = NSURL::URLWithString(u.absoluteString());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->path(), u.path());
}

TEST(URL, PercentEncodingKeepsOnlyUnreservedAndAllowed) {
    // Escaping works on UTF-8 bytes, so the one letter Ж becomes two escapes. The second argument
    // in the next check names further characters to leave alone: "/" stays while ":" is escaped.
    EXPECT_EQ(NSURL::percentEncode("a b+c&d=e-._~Ж"), "a%20b%2Bc%26d%3De-._~%D0%96");
    EXPECT_EQ(NSURL::percentEncode("a/b:c", "/"), "a/b%3Ac");
    EXPECT_EQ(NSURL::percentDecode("a%20b%D0%96"), "a bЖ");
    EXPECT_FALSE(NSURL::percentDecode("%"));
    EXPECT_FALSE(NSURL::percentDecode("%a"));
    EXPECT_FALSE(NSURL::percentDecode("%xy"));
}

TEST(URL, QueryItemsAreDecoded) {
    // Four items come out: "flag" has no "=" and so has no value, which differs from an empty one;
    // "=v" has an empty name and is still kept; and the "+" in "1+2" stays a plus instead of
    // turning into a space.
    auto items = NSURL::URLWithString("z://x?utm_source=a%20b&flag&=v&k=1+2")->queryItems();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].first, "utm_source");
    EXPECT_EQ(items[0].second, "a b");
    EXPECT_FALSE(items[1].second.has_value());
    EXPECT_EQ(items[2].first, "");
    EXPECT_EQ(items[3].second, "1+2");
}
