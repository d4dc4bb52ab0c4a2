#include "util/String+Extensions.h"

#include <libxml/parser.h>
#include <unicode/fmtable.h>
#include <unicode/numfmt.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <fmt/core.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

#include "foundation/Digest.h"
#include "foundation/LibraryTable.h"
#include "foundation/Log.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSURL.h"
#include "util/UnicodeSupport.h"

using util_unicode::forEachCharacter;
using util_unicode::toUnicode;
using util_unicode::toUTF8;

namespace {

// Byte offsets of the character boundaries (0 and size() included).
std::vector<std::size_t> boundaries(const std::string& text) {
    std::vector<std::size_t> out{0};
    forEachCharacter(text, [&](std::size_t, std::size_t end) { out.push_back(end); });
    return out;
}

UChar32 nextCodePoint(std::string_view s, std::size_t& i) {
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    U8_NEXT(s.data(), pos, static_cast<int32_t>(s.size()), c);
    i = static_cast<std::size_t>(pos);
    return c < 0 ? 0xFFFD : c;
}

// Whether any UTF-16 unit of the character s[start, end) is in the set (member == true), or is not in it
// (member == false).
bool anyUnit(std::string_view s, std::size_t start, std::size_t end, const NSCharacterSet& set, bool member) {
    std::size_t i = start;
    while (i < end) {
        UChar32 c = nextCodePoint(s, i);
        if (c <= 0xFFFF) {
            if (set.characterIsMember(static_cast<char16_t>(c)) == member) return true;
        } else {
            if (set.characterIsMember(static_cast<char16_t>(U16_LEAD(c))) == member) return true;
            if (set.characterIsMember(static_cast<char16_t>(U16_TRAIL(c))) == member) return true;
        }
    }
    return false;
}

std::string filter(const std::string& text, const NSCharacterSet& set, bool keepMembers) {
    std::string out;
    out.reserve(text.size());
    forEachCharacter(text, [&](std::size_t start, std::size_t end) {
        // Deleting keeps a character with a unit outside the set; leaving keeps one with a unit inside.
        if (anyUnit(text, start, end, set, keepMembers)) out.append(text, start, end - start);
    });
    return out;
}

std::string valueText(const Value& v) {
    if (auto* s = v.stringPtr()) return *s;
    if (auto* b = v.boolPtr()) return *b ? "1" : "0";
    if (auto* i = v.integerPtr()) return std::to_string(*i);
    if (auto* d = v.doublePtr()) {
        if (std::isfinite(*d) && *d == std::trunc(*d) && std::fabs(*d) < 1e15)
            return std::to_string(static_cast<long long>(*d));
        return fmt::format("{}", *d);
    }
    return v.description();
}

// Removes "&" followed by three to five ASCII letters or digits and ";".
std::string removeShortReferences(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '&') {
            std::size_t n = 0;
            while (n < 6 && i + 1 + n < text.size() && std::isalnum(static_cast<unsigned char>(text[i + 1 + n])) &&
                   static_cast<unsigned char>(text[i + 1 + n]) < 0x80)
                ++n;
            if (n >= 3 && n <= 5 && i + 1 + n < text.size() && text[i + 1 + n] == ';') {
                i += n + 2;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// libxml2 (2.9) checks the attributes of an element against each other, and looks names up through every
// namespace declared, in time to their square. Past these a start tag is taken as the text's first error.
constexpr std::size_t kMaxAttributes = 64;
constexpr std::size_t kMaxNamespaces = 64;

// How much of the document libxml2 is given: all of it, or up to the first start tag with more attributes, or
// a namespace declaration more, than the limits allow. One pass; comments, CDATA and processing instructions
// are stepped over, quoted values skipped.
std::size_t markupWithinLimits(std::string_view document) {
    auto skipTo = [&](std::size_t from, std::string_view end) {
        const std::size_t at = document.find(end, from);
        return at == std::string_view::npos ? document.size() : at + end.size();
    };
    std::size_t namespaces = 0;
    std::size_t i = 0;
    while ((i = document.find('<', i)) != std::string_view::npos) {
        const std::string_view rest = document.substr(i);
        if (rest.starts_with("<!--")) i = skipTo(i + 4, "-->");
        else if (rest.starts_with("<![CDATA[")) i = skipTo(i + 9, "]]>");
        else if (rest.starts_with("<?")) i = skipTo(i + 2, "?>");
        else if (rest.starts_with("<!") || rest.starts_with("</")) i += 2;
        else {
            const std::size_t tag = i;
            std::size_t attributes = 0;
            // The word read last (an attribute's name when an "=" follows it).
            std::size_t wordStart = i + 1, wordEnd = i + 1;
            bool inWord = true;
            char quote = 0;
            for (++i; i < document.size(); ++i) {
                const char c = document[i];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                    inWord = false;
                } else if (c == '>' || c == '<') {
                    break;
                } else if (c == '=') {
                    ++attributes;
                    const std::string_view name = document.substr(wordStart, (inWord ? i : wordEnd) - wordStart);
                    if (name == "xmlns" || name.starts_with("xmlns:")) ++namespaces;
                    inWord = false;
                    wordStart = wordEnd = i + 1;
                } else if (std::isspace(static_cast<unsigned char>(c))) {
                    if (inWord) wordEnd = i;
                    inWord = false;
                } else if (!inWord) {
                    wordStart = i;
                    inWord = true;
                }
            }
            if (attributes > kMaxAttributes || namespaces > kMaxNamespaces) return tag;
        }
    }
    return document.size();
}

void collectCharacters(void* context, const xmlChar* chars, int length) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(chars), static_cast<std::size_t>(length));
}
void ignoreCDATA(void*, const xmlChar*, int) {}
void ignoreStructuredError(void*, xmlErrorPtr) {}

// libxml2, opened by the first markup stripped rather than at the program's start.
#define ZD_XML_FUNCTIONS(X) \
    X(xmlInitParser) X(xmlCreatePushParserCtxt) X(xmlCtxtUseOptions) X(xmlParseChunk) X(xmlFreeParserCtxt)
struct XmlLibrary {
#define ZD_XML_MEMBER(fn) decltype(&::fn) fn = nullptr;
    ZD_XML_FUNCTIONS(ZD_XML_MEMBER)
#undef ZD_XML_MEMBER
};

LibraryTable<XmlLibrary>& xmlLibrary() {
    static auto* table = new LibraryTable<XmlLibrary>(  // never freed: texts may be stripped at exit
        "Texts with markup are shown empty: libxml2 cannot be opened", {"libxml2.so.2"},
        [](const SharedLibrary& library, XmlLibrary& xml, std::string* error) {
            if (!ZD_BIND_FUNCTIONS(ZD_XML_FUNCTIONS, library, xml, error)) return false;
            xml.xmlInitParser();
            return true;
        });
    return *table;
}

}  // namespace

std::size_t characterCount(const std::string& text) {
    std::size_t n = 0;
    forEachCharacter(text, [&](std::size_t, std::size_t) { ++n; });
    return n;
}

std::optional<std::string> subscript(const std::string& text, std::size_t index) {
    return subscript(text, index, index + 1);
}

std::optional<std::string> subscript(const std::string& text, std::size_t start, std::size_t end) {
    if (start > end) return std::nullopt;
    auto b = boundaries(text);
    if (end >= b.size()) return std::nullopt;
    return text.substr(b[start], b[end] - b[start]);
}

std::string sha1(const std::string& text) { return Digest::sha1Hex(text); }
std::string md5(const std::string& text) { return Digest::md5Hex(text); }

std::optional<std::string> insert(const std::string& text, const std::string& inserted, std::size_t atIndex) {
    auto b = boundaries(text);
    if (atIndex >= b.size()) return std::nullopt;
    std::string out = text;
    out.insert(b[atIndex], inserted);
    return out;
}

void replace(std::string& text, const std::string& target, const std::string& replacement) {
    if (target.empty()) return;
    if (replacement.find(target) != std::string::npos) {
        // Searching again would find the inserted text for ever: one left-to-right pass instead.
        std::size_t pos = text.find(target);
        if (pos == std::string::npos) return;
        std::string out;
        out.reserve(text.size());
        std::size_t from = 0;
        while (pos != std::string::npos) {
            out.append(text, from, pos - from);
            out += replacement;
            from = pos + target.size();
            pos = text.find(target, from);
        }
        out.append(text, from, std::string::npos);
        text = std::move(out);
        return;
    }
    // Search again after each replacement until no occurrence is left. Everything before the replaced spot
    // held no occurrence, so the next one cannot start earlier than target.size() - 1 before it.
    // Moving each "a" past each "b" ("ab" → "ba") takes up to a quarter of the squared length; a rewrite
    // that grows the text may never end. So the square of the input's length bounds the replacements.
    const std::size_t side = text.size() + 1;
    const std::size_t limit =
        side > std::numeric_limits<std::size_t>::max() / side ? std::numeric_limits<std::size_t>::max()
                                                              : std::max<std::size_t>(side * side, 1024);
    std::size_t count = 0;
    std::size_t pos = text.find(target);
    while (pos != std::string::npos) {
        if (count == limit) {
            // Sizes only: the text may hold a secret.
            ZDLogError("replace stopped after {} replacements of a {}-byte target; the {}-byte text still holds it",
                       count, target.size(), text.size());
            return;
        }
        text.replace(pos, target.size(), replacement);
        ++count;
        std::size_t back = target.size() - 1;
        pos = text.find(target, pos > back ? pos - back : 0);
    }
}

std::string replaced(const std::string& text, const std::string& target, const std::string& replacement) {
    std::string copy = text;
    replace(copy, target, replacement);
    return copy;
}

std::string replacedPlaceholders(const std::string& text,
                                 const std::vector<std::pair<std::string, std::string>>& placeholders) {
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        bool replacedHere = false;
        for (const auto& [placeholder, value] : placeholders) {
            if (placeholder.empty() || text.compare(position, placeholder.size(), placeholder) != 0) continue;
            out += value;
            position += placeholder.size();
            replacedHere = true;
            break;
        }
        if (!replacedHere) out += text[position++];
    }
    return out;
}

std::string trimmed(const std::string& text) {
    auto ws = NSCharacterSet::whitespaceAndNewlineCharacterSet();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t i = start;
        UChar32 c = nextCodePoint(text, i);
        if (!ws.longCharacterIsMember(static_cast<char32_t>(c))) break;
        start = i;
    }
    std::size_t end = text.size();
    while (end > start) {
        int32_t pos = static_cast<int32_t>(end);
        UChar32 c;
        U8_PREV(text.data(), static_cast<int32_t>(start), pos, c);
        if (c < 0 || !ws.longCharacterIsMember(static_cast<char32_t>(c))) break;
        end = static_cast<std::size_t>(pos);
    }
    return text.substr(start, end - start);
}

double doubleValue(const std::string& text) {
    thread_local std::unique_ptr<icu::NumberFormat> format;
    thread_local std::string formatLocale;
    const icu::Locale& locale = icu::Locale::getDefault();
    if (!format || formatLocale != locale.getName()) {
        UErrorCode status = U_ZERO_ERROR;
        format.reset(icu::NumberFormat::createInstance(locale, status));
        if (U_FAILURE(status)) format.reset();
        formatLocale = locale.getName();
    }
    if (!format || text.empty()) return 0.0;
    icu::UnicodeString u = toUnicode(text);
    icu::Formattable result;
    icu::ParsePosition position(0);
    format->parse(u, result, position);
    // The whole text must be the number.
    if (position.getIndex() != u.length() || position.getErrorIndex() >= 0) return 0.0;
    UErrorCode status = U_ZERO_ERROR;
    double d = result.getDouble(status);
    return U_SUCCESS(status) ? d : 0.0;
}

std::string digitsString(const std::string& text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        UChar32 c = nextCodePoint(text, i);
        if (u_charType(c) == U_DECIMAL_DIGIT_NUMBER) out += static_cast<char>('0' + u_charDigitValue(c));
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string stringWithQueryParameters(const ValueDictionary& queryParameters) {
    std::string out;
    for (const auto& [key, value] : queryParameters) {
        if (!out.empty()) out += '&';
        out += NSURL::percentEncode(key);
        out += '=';
        out += NSURL::percentEncode(valueText(value));
    }
    return out;
}

std::string transformed(const std::string& text, const std::vector<std::string_view>& transforms) {
    icu::UnicodeString u = toUnicode(text);
    for (auto id : transforms) {
        if (auto* t = util_unicode::transliterator(id)) t->transliterate(u);
    }
    return toUTF8(u);
}

std::string stringByDeletingCharactersInSet(const std::string& text, const NSCharacterSet& set) {
    return filter(text, set, false);
}

std::string stringByLeavingCharactersInSet(const std::string& text, const NSCharacterSet& set) {
    return filter(text, set, true);
}

std::string stringByRemovingHTMLTags(const std::string& text) {
    const XmlLibrary* xml = xmlLibrary().get();
    if (!xml) return {};
    std::string document = "<root>" + removeShortReferences(text) + "</root>";
    std::string content;
    // A tag past the limits ends the text as an error would: what came before it is kept.
    if (const std::size_t readable = markupWithinLimits(document); readable < document.size()) document.resize(readable);
    if (document.size() > static_cast<std::size_t>(INT_MAX)) return content;

    xmlSAXHandler sax{};
    sax.initialized = XML_SAX2_MAGIC;
    sax.characters = collectCharacters;
    sax.ignorableWhitespace = collectCharacters;
    sax.cdataBlock = ignoreCDATA;  // without it libxml2 would hand CDATA to `characters`
    sax.serror = ignoreStructuredError;
    xmlParserCtxtPtr ctxt = xml->xmlCreatePushParserCtxt(&sax, &content, nullptr, 0, nullptr);
    if (!ctxt) return content;
    // No entity substitution, no DTD loading, no network; errors are not printed.
    xml->xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xml->xmlParseChunk(ctxt, document.data(), static_cast<int>(document.size()), 1);
    xml->xmlFreeParserCtxt(ctxt);
    return content;
}

void reopenMarkupLibraryForTesting(std::initializer_list<const char*> names) {
    xmlLibrary().reopenForTesting(names);
}

std::vector<std::string> split(const std::string& text, std::string_view separator) {
    std::vector<std::string> out;
    std::size_t pieceStart = 0;
    auto flush = [&](std::size_t end) {
        if (end > pieceStart) out.push_back(text.substr(pieceStart, end - pieceStart));
    };
    forEachCharacter(text, [&](std::size_t start, std::size_t end) {
        if (std::string_view(text).substr(start, end - start) == separator) {
            flush(start);
            pieceStart = end;
        }
    });
    flush(text.size());
    return out;
}

std::string stringByAppendingPathComponent(const std::string& path, const std::string& component) {
    return NSFileManager::joinPath(path, component);
}
