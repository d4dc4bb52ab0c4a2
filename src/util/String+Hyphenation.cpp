#include "util/String+Hyphenation.h"

#include <hyphen.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <mutex>
#include <vector>

#include "foundation/NSFileManager.h"
#include "util/UnicodeSupport.h"

namespace {

constexpr const char* kDictionaryFolder = "/usr/share/hyphen";
constexpr char16_t kSoftHyphen = 0x00AD;

struct Dictionary {
    const char* file;
    std::once_flag once;
    HyphenDict* dict = nullptr;  // kept for the life of the process; read-only once loaded
};

// libhyphen keeps the last of two patterns for the same letters and loses the memory of the first (the
// Russian dictionary has one such pair). Dropping the earlier ones loads the same patterns without the leak.
std::string withoutShadowedPatterns(const std::string& contents) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < contents.size()) {
        std::size_t end = contents.find('\n', start);
        if (end == std::string::npos) end = contents.size();
        lines.push_back(std::string_view(contents).substr(start, end - start));
        start = end + 1;
    }
    auto key = [](std::string_view line) {
        std::string k;
        for (char c : line) {
            if (c < '0' || c > '9') k += c;
        }
        return k;
    };
    // Pattern lines are lower case without blanks; the first line names the encoding, and keyword lines
    // (LEFTHYPHENMIN 2, NEXTLEVEL, ...) are upper case. Each NEXTLEVEL starts patterns of its own.
    auto isPattern = [](std::string_view line) {
        return !line.empty() && !(line[0] >= 'A' && line[0] <= 'Z') &&
               line.find_first_of(" \t\r%") == std::string_view::npos;
    };
    std::vector<std::string> keys(lines.size());
    std::map<std::string, std::size_t> last;
    int level = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].substr(0, 9) == "NEXTLEVEL") ++level;
        if (!isPattern(lines[i])) continue;
        keys[i] = std::to_string(level) + ":" + key(lines[i]);
        last[keys[i]] = i;
    }
    std::string out;
    out.reserve(contents.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!keys[i].empty() && last[keys[i]] != i) continue;
        out.append(lines[i]);
        out += '\n';
    }
    return out;
}

HyphenDict* loadDictionary(const std::string& path) {
    auto contents = NSFileManager::defaultManager().stringContentsAtPath(path);
    if (!contents) return nullptr;
    std::string cleaned = withoutShadowedPatterns(*contents);
    FILE* f = fmemopen(cleaned.data(), cleaned.size(), "r");
    if (!f) return nullptr;
    HyphenDict* dict = hnj_hyphen_load_file(f);
    std::fclose(f);
    return dict;
}

std::string language(std::string_view localeIdentifier) {
    std::string out;
    for (char c : localeIdentifier) {
        if (c == '_' || c == '-' || c == '@' || c == '.') break;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

HyphenDict* dictionaryFor(std::string_view localeIdentifier) {
    static Dictionary russian{"hyph_ru_RU.dic", {}, nullptr};
    static Dictionary english{"hyph_en_US.dic", {}, nullptr};
    std::string lang = language(localeIdentifier);
    Dictionary* d = lang == "ru" ? &russian : lang == "en" ? &english : nullptr;
    if (!d) return nullptr;
    std::call_once(d->once, [d] {
        std::string path = std::string(kDictionaryFolder) + "/" + d->file;
        d->dict = loadDictionary(path);
    });
    return d->dict;
}

// The word in the dictionary's encoding, lower-cased one code point for one, so that character i of the
// result is code point i of the word; nothing when a letter has no place in that encoding.
std::optional<std::string> encodeWord(const std::vector<UChar32>& word, const HyphenDict* dict) {
    icu::UnicodeString lower;
    for (UChar32 c : word) lower.append(u_tolower(c));
    if (dict->utf8) return util_unicode::toUTF8(lower);
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(dict->cset, &status);
    if (U_FAILURE(status)) return std::nullopt;
    ucnv_setFromUCallBack(conv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    std::string out(static_cast<std::size_t>(lower.length()) * 4 + 4, '\0');
    int32_t n = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()), lower.getBuffer(), lower.length(),
                                &status);
    ucnv_close(conv);
    if (U_FAILURE(status) || n != static_cast<int32_t>(word.size())) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The positions (indices of code points inside the word) before which a hyphen may go.
std::vector<std::size_t> hyphenationPoints(const std::vector<UChar32>& word, const HyphenDict* dict) {
    std::vector<std::size_t> points;
    if (word.size() < 4) return points;
    auto encoded = encodeWord(word, dict);
    if (!encoded) return points;
    std::vector<char> hyphens(encoded->size() + 5, '\0');
    char** rep = nullptr;
    int* pos = nullptr;
    int* cut = nullptr;
    int failed = hnj_hyphen_hyphenate3(const_cast<HyphenDict*>(dict), encoded->c_str(), static_cast<int>(encoded->size()),
                                       hyphens.data(), nullptr, &rep, &pos, &cut, 2, 2, 0, 0);
    if (rep) {
        for (std::size_t i = 0; i < encoded->size(); ++i) std::free(rep[i]);
        std::free(rep);
    }
    std::free(pos);
    std::free(cut);
    if (failed) return points;
    // hyphens[i] odd: a break after character i.
    for (std::size_t i = 0; i + 1 < word.size(); ++i) {
        if (hyphens[i] & 1) points.push_back(i + 1);
    }
    return points;
}

}  // namespace

NSError hyphen_createOnlyError() {
    const std::string text = "Hyphenation is not available for given locale";
    return NSError(std::string(NSStringHyphenationErrorDomain), 0, text,
                   ValueDictionary{
                       {std::string(NSLocalizedFailureReasonErrorKey), Value(text)},
                       {std::string(NSLocalizedRecoverySuggestionErrorKey),
                        Value("You could try using a different locale even though it might not be 100% correct")},
                   });
}

bool isHyphenationAvailableForLocale(std::string_view localeIdentifier) {
    return dictionaryFor(localeIdentifier) != nullptr;
}

std::string hyphenatedStringWithLocale(const std::string& text, std::string_view localeIdentifier, NSError* error) {
    const HyphenDict* dict = dictionaryFor(localeIdentifier);
    if (!dict) {
        if (error) *error = hyphen_createOnlyError();
        return text;
    }
    if (error) *error = NSError();

    icu::UnicodeString u = util_unicode::toUnicode(text);
    const int32_t length = u.length();
    std::vector<bool> flags(static_cast<std::size_t>(length), false);

    // Words are runs of letters and marks; each point found inside a word flags a UTF-16 position.
    std::vector<UChar32> word;
    std::vector<int32_t> offsets;  // UTF-16 offset of each code point of the word
    auto finishWord = [&] {
        for (std::size_t p : hyphenationPoints(word, dict)) {
            int32_t at = offsets[p];
            if (at > 0 && at < length) flags[static_cast<std::size_t>(at)] = true;
        }
        word.clear();
        offsets.clear();
    };
    for (int32_t i = 0; i < length;) {
        UChar32 c = u.char32At(i);
        int8_t type = u_charType(c);
        bool letter = (U_MASK(type) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
        if (letter) {
            word.push_back(c);
            offsets.push_back(i);
        } else if (!word.empty()) {
            finishWord();
        }
        i += U16_LENGTH(c);
    }
    if (!word.empty()) finishWord();

    // From the end, so the flagged positions still to come keep their places.
    for (int32_t i = length - 1; i >= 1; --i) {
        if (flags[static_cast<std::size_t>(i)]) u.insert(i, kSoftHyphen);
    }
    return util_unicode::toUTF8(u);
}
