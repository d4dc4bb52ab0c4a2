/*
 * Reads string tables with a strict one-pass parser and caches them by file path. The parser
 * checks the encoding of the whole text first, then takes key, "=", value and ";" in turn,
 * stopping at the first error with its line number. NSStringsTableAtPath checks the file's size
 * and modification time, returns the cached result while both match, and otherwise reads and
 * parses again. The parser has no shared state; a mutex guards the cache.
 */
#include "foundation/NSStringsTable.h"

#include <sys/stat.h>

#include <mutex>
#include <unordered_map>

#include "foundation/Log.h"
#include "foundation/NSFileManager.h"

namespace {

// Serves one parse call: pos_ only moves forward and the error state is not reset. It holds a
// view, so the text must outlive the parser.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::optional<NSStringsTable> parse(NSError* error) {
        // Once this holds, the rest can work byte by byte: the bytes of a multi-byte character are
        // all 0x80 or above and cannot be mistaken for quotes, backslashes or separators.
        if (!validUTF8(text_)) return fail(error, "the text is not UTF-8");
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        NSStringsTable table;
        while (true) {
            if (!skipSpaceAndComments()) return fail(error, "a comment is not closed");
            // The end is accepted only between entries, so a text of nothing but spaces and
            // comments gives an empty table, not an error.
            if (pos_ >= text_.size()) break;
            std::string key, value;
            if (!quoted(key)) return fail(error, "a key in double quotes is expected");
            if (!skipSpaceAndComments() || !expect('=')) return fail(error, "\"=\" is expected after the key");
            if (!skipSpaceAndComments() || !quoted(value)) return fail(error, "a value in double quotes is expected");
            if (!skipSpaceAndComments() || !expect(';')) return fail(error, "\";\" is expected after the value");
            // emplace leaves the first value in place and reports false for a repeated key, which
            // fails the whole table.
            if (!table.emplace(key, std::move(value)).second) return fail(error, "the key \"" + key + "\" is given twice");
        }
        return table;
    }

private:
    std::optional<NSStringsTable> fail(NSError* error, const std::string& reason) {
        if (!error_.empty()) return std::nullopt;
        std::size_t line = 1;
        for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i)
            if (text_[i] == '\n') ++line;
        error_ = "line " + std::to_string(line) + ": " + (detail_.empty() ? reason : detail_);
        if (error) *error = NSError(std::string(NSStringsTableErrorDomain), NSStringsTableFormatError, error_);
        return std::nullopt;
    }

    // Reads the lead byte for the number n of continuation bytes, then gathers six bits from each:
    // E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
    static bool validUTF8(std::string_view s) {
        std::size_t i = 0;
        while (i < s.size()) {
            auto c = static_cast<unsigned char>(s[i]);
            std::size_t n;
            std::uint32_t cp;
            if (c < 0x80) {
                ++i;
                continue;
            } else if ((c & 0xE0) == 0xC0) {
                n = 1, cp = c & 0x1F;
            } else if ((c & 0xF0) == 0xE0) {
                n = 2, cp = c & 0x0F;
            } else if ((c & 0xF8) == 0xF0) {
                n = 3, cp = c & 0x07;
            } else {
                return false;
            }
            // i + n is the index of the character's last byte, so a sequence cut off by the end of
            // the text is refused before it is read.
            if (i + n >= s.size()) return false;
            for (std::size_t k = 1; k <= n; ++k) {
                auto d = static_cast<unsigned char>(s[i + k]);
                if ((d & 0xC0) != 0x80) return false;
                cp = (cp << 6) | (d & 0x3F);
            }
            static constexpr std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
            // Refuses overlong forms, values above Unicode's range and surrogates. C0 80 decodes
            // to 0, below the minimum of 0x80 for two bytes.
            if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
            i += n + 1;
        }
        return true;
    }

    bool skipSpaceAndComments() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (text_.compare(pos_, 2, "/*") == 0) {
                auto end = text_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) return false;
                pos_ = end + 2;
            } else if (text_.compare(pos_, 2, "//") == 0) {
                auto end = text_.find('\n', pos_);
                // A line comment may end with the text, without a newline.
                pos_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else {
                break;
            }
        }
        return true;
    }

    // Moves past the character only when it matches, and skips no space itself; callers do that
    // first.
    bool expect(char c) {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }

    // Needs a code point that is not a surrogate, which quoted() ensures. U+00E9 takes the
    // two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
    static void appendUTF8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Four hexadecimal digits after "\u" at pos_.
    std::optional<std::uint32_t> hex4() {
        if (pos_ + 4 > text_.size()) return std::nullopt;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            char c = text_[pos_ + k];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return std::nullopt;
        }
        // Moves only after all four digits are valid, so on failure pos_ still points at the first
        // digit's place.
        pos_ += 4;
        return v;
    }

    // Appends the decoded text to out. A missing opening quote returns false with no detail, so
    // the caller's reason is reported; later failures go through bad(). Unescaped bytes, raw
    // newlines included, are copied as they are.
    bool quoted(std::string& out) {
        if (!expect('"')) return false;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last character leaves the loop and is reported as an unclosed
            // text.
            if (pos_ >= text_.size()) break;
            char e = text_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '\'': out += '\''; break;
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case '0': out += '\0'; break;
                case 'u':
                case 'U': {
                    auto cp = hex4();
                    if (!cp) return bad("\\u needs four hexadecimal digits");
                    if (*cp >= 0xDC00 && *cp <= 0xDFFF) return bad("a low surrogate stands alone");
                    if (*cp >= 0xD800 && *cp <= 0xDBFF) {
                        if (text_.compare(pos_, 2, "\\u") != 0 && text_.compare(pos_, 2, "\\U") != 0)
                            return bad("a high surrogate stands alone");
                        pos_ += 2;
                        auto low = hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) return bad("a high surrogate stands alone");
                        *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
                    }
                    appendUTF8(out, *cp);
                    break;
                }
                default: return bad(std::string("unknown escape \\") + e);
            }
        }
        return bad("a quoted text is not closed");
    }

    bool bad(std::string reason) {
        detail_ = std::move(reason);
        return false;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string detail_;
    std::string error_;
};

// The size and time a file had when it was read, with the result. A null table records a failed
// read or parse, so an unchanged bad file is not tried again on later calls.
struct CachedTable {
    off_t size = -1;
    struct timespec modified {};
    std::shared_ptr<const NSStringsTable> table;
};

}  // namespace

std::optional<NSStringsTable> NSStringsTableParse(std::string_view text, NSError* error) {
    return Parser(text).parse(error);
}

std::shared_ptr<const NSStringsTable> NSStringsTableAtPath(const std::string& path) {
    static std::mutex mutex;
    static auto* cache = new std::unordered_map<std::string, CachedTable>;  // never freed, like the bundle

    struct stat st {};
    // A missing path or one that is not a regular file returns before the cache is consulted.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    {
        std::lock_guard lock(mutex);
        auto it = cache->find(path);
        if (it != cache->end() && it->second.size == st.st_size && it->second.modified.tv_sec == st.st_mtim.tv_sec &&
            it->second.modified.tv_nsec == st.st_mtim.tv_nsec)
            return it->second.table;
    }
    // Reading and parsing run without the lock, so a slow file does not hold up other paths. Two
    // threads may load the same file at once; the later store replaces the earlier, and callers
    // keep the table they hold.
    std::shared_ptr<const NSStringsTable> table;
    auto text = NSFileManager::defaultManager().stringContentsAtPath(path);
    if (!text) {
        ZDLogError("String table {} cannot be read", path);
    } else {
        NSError error;
        if (auto parsed = NSStringsTableParse(*text, &error))
            table = std::make_shared<const NSStringsTable>(std::move(*parsed));
        else
            ZDLogError("String table {} is malformed: {}", path, error.localizedDescription());
    }
    // The stamp was taken before reading, so if the file changes between the two, the next call
    // normally sees a different stamp and reads again.
    std::lock_guard lock(mutex);
    (*cache)[path] = CachedTable{st.st_size, st.st_mtim, table};
    return table;
}
