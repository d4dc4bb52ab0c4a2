/*
 * Finds where a single word may be broken by turning it into lower-case bytes, one per letter, and
 * giving them to libhyphen with the dictionary of its script. Because each letter is one UTF-16
 * unit and one byte, positions in the bytes are positions in the word. The dictionaries load at
 * the first word that needs them and stay loaded, and a mutex lets one call into the library at a
 * time.
 */
#include "graphics/Hyphenation.h"

#include <hyphen.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "foundation/Log.h"

namespace {

struct Dictionaries {
    HyphenDict* english = nullptr;
    HyphenDict* russian = nullptr;  // KOI8-R
    Dictionaries() {
        english = hnj_hyphen_load("/usr/share/hyphen/hyph_en_US.dic");
        russian = hnj_hyphen_load("/usr/share/hyphen/hyph_ru_RU.dic");
        // A dictionary that fails to load stays null; run then finds no points for its script,
        // while the other still works.
        if (!english || !russian) ZDLogError("hyphenation dictionaries missing (hyphen-en-us, hyphen-ru)");
    }
};

Dictionaries& dictionaries() {
    static Dictionaries d;
    return d;
}
// The dictionaries are shared; libhyphen keeps no state between calls but is not documented as reentrant.
std::mutex& hyphenMutex() {
    static std::mutex m;
    return m;
}

// Lower-case Cyrillic letters (а–я, ё) in KOI8-R.
int koi8r(char16_t c) {
    // Indexed by a letter's distance from а; ё lies outside that Unicode range and is handled
    // apart.
    static const char* const table =
        "\xC1\xC2\xD7\xC7\xC4\xC5\xD6\xDA\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD0"
        "\xD2\xD3\xD4\xD5\xC6\xC8\xC3\xDE\xDB\xDD\xDF\xD9\xD8\xDC\xC0\xD1";
    if (c >= u'а' && c <= u'я') return static_cast<unsigned char>(table[c - u'а']);
    if (c == u'ё') return 0xA3;
    return -1;
}

char16_t lower(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    if (c >= u'А' && c <= u'Я') return static_cast<char16_t>(c + 32);
    if (c == u'Ё') return u'ё';
    return c;
}

std::vector<std::size_t> run(HyphenDict* dict, const std::string& word, int left, int right) {
    std::vector<std::size_t> points;
    if (!dict) return points;
    // libhyphen requires room for five bytes more than the word.
    std::vector<char> hyphens(word.size() + 5, 0);
    char** rep = nullptr;
    int* pos = nullptr;
    int* cut = nullptr;
    {
        std::lock_guard lock(hyphenMutex());
        hnj_hyphen_hyphenate3(dict, word.c_str(), static_cast<int>(word.size()), hyphens.data(), nullptr, &rep, &pos,
                              &cut, left, right, left, right);
    }
    // The library allocates these arrays and leaves them to the caller, replacement strings
    // included; free accepts the null entries.
    if (rep) {
        for (std::size_t i = 0; i < word.size(); ++i) std::free(rep[i]);
        std::free(rep);
    }
    std::free(pos);
    std::free(cut);
    // An odd value allows a break after letter i, so the position is i + 1: an odd value at 2
    // gives 3. The last letter is left out, as nothing follows it.
    for (std::size_t i = 0; i + 1 < word.size(); ++i)
        if (hyphens[i] & 1) points.push_back(i + 1);
    return points;
}

}  // namespace

std::vector<std::size_t> zdHyphenationPoints(std::u16string_view word) {
    if (word.size() < 5) return {};
    bool latin = true, cyrillic = true;
    std::string bytes;
    for (char16_t c0 : word) {
        char16_t c = lower(c0);
        if (!(c >= u'a' && c <= u'z')) latin = false;
        int k = koi8r(c);
        if (k < 0) cyrillic = false;
        if (latin)
            bytes.push_back(static_cast<char>(c));
        else if (cyrillic)
            bytes.push_back(static_cast<char>(k));
        // The first letter already clears one flag at least, so bytes never mixes the two
        // encodings.
        if (!latin && !cyrillic) return {};
    }
    // Mixed words were dropped above; the byte string holds one byte per letter.
    if (latin) return run(dictionaries().english, bytes, 2, 3);
    return run(dictionaries().russian, bytes, 2, 2);
}
