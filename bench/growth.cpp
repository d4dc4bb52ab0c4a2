// Growth: every reader of outside input of the application and its platform, each on the shapes that are cheap
// to send and costly to take (many small items, one long item, many selectors or runs, many header fields, one
// long word), at a size n and at 16n. Work that costs about its input takes about 16 times as long at 16n (a
// little more where it sorts or indexes what it reads, or outgrows the caches); quadratic work takes 256
// times. Goal for each pair: the larger at most 32 times the smaller (CPU time), which only slower than linear
// growth misses.
// Shapes that a reader refuses (past its limits) are measured too: a refusal must come in time to the size.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "BenchGoals.h"
#include "Hardware/HWCardHardwareIdentifier.h"
#include "Hardware/NSData+HWHardware.h"
#include "Hardware/NSString+HWHardware.h"
#include "Square/ZDSquareSwipeDecoder.h"
#include "api/CardsContent.h"
#include "audio/AudioSampleSource.h"
#include "coredata/NSPredicate.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSJSONSerialization.h"
#include "foundation/NSKeyedArchiver.h"
#include "foundation/NSStringsTable.h"
#include "graphics/NSAttributedString.h"
#include "graphics/TextLayout.h"
#include "graphics/UIFont.h"
#include "net/NSURLResponse.h"
#include "settings/UserCityManager.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ValueTransformers.h"
#include "store/ZendarManagedObjectContext.h"

namespace {

// Twice the 16 that linear work gives. Sorting still fits: n log n at n = 1000 gives 16 *
// log(16000) / log(1000), about 22. Growth as n to the power 1.25 lands right on 32, so a steeper
// power misses the goal.
constexpr double kRatioGoal = 32;

// A private sandbox (home, Library, the store), removed when the program ends.
struct Sandbox {
    std::string home;
    std::shared_ptr<ZendarManagedObjectContext> main;
    // The order matters: the home directory is moved to the temporary folder before the context is
    // asked for, so that paths taken from the home lead into the sandbox and not into the user's
    // own files.
    Sandbox() {
        // mkdtemp writes the chosen name over the six X's in place, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/zd-bench-growth-XXXXXX";
        home = mkdtemp(pattern);
        NSFileManager::defaultManager().setHomeDirectory(home);
        Log::setLevel(LogLevel::Error);
        registerValueTransformers();
        main = managedObjectContext(NSThread::mainThread());
    }
    ~Sandbox() {
        // With an error_code remove_all reports a failure instead of throwing; an exception
        // leaving a destructor would end the program. A folder that can't be removed is left
        // behind.
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
};
Sandbox& sandbox() {
    // Built at the first call and destroyed after main returns, so references to it that the
    // registered work captures stay valid through all the runs.
    static Sandbox s;
    return s;
}

// Joins n copies of the piece with nothing between them, and gives an empty text for n = 0. Shapes
// that need separators put them in the piece and close the list themselves.
std::string repeated(const std::string& piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// Makes the work for one size (its input built outside the measured time).
using Prepare = std::function<std::function<void()>(std::size_t)>;

// Filled by growth() as the rows are registered and handed over by main once all are in.
std::vector<benchgoals::Goal>& goals() {
    static std::vector<benchgoals::Goal> all;
    return all;
}

// BM_Growth_<reader>_<shape>/<n> and /<16n>, with the goal on their ratio.
void growth(const std::string& reader, const std::string& shape, std::size_t n, Prepare prepare) {
    const std::string name = "BM_Growth_" + reader + "_" + shape + "/";
    for (std::size_t size : {n, 16 * n}) {
        // This only registers the row. It runs after growth() has returned, which is why the
        // lambda holds its own copies of prepare and size.
        benchmark::RegisterBenchmark((name + std::to_string(size)).c_str(),
                                     [prepare, size](benchmark::State& state) {
                                         // The library times only the loop over state, so building
                                         // the input here is free. It may call this function again
                                         // while it looks for an iteration count, and the work
                                         // repeats within the loop: work must leave its input as
                                         // it found it.
                                         auto work = prepare(size);
                                         for (auto _ : state) work();
                                         state.counters["n"] = static_cast<double>(size);
                                     })
            ->Unit(benchmark::kMicrosecond);
    }
    // The larger size comes first, as the row that is held against the smaller. Both names must
    // match the registered ones exactly, for example BM_Growth_JSON_Keys/32000 against
    // BM_Growth_JSON_Keys/2000.
    goals().push_back(benchgoals::ratioTo(name + std::to_string(16 * n), name + std::to_string(n), kRatioGoal));
}

// A step that reads a text made for the size.
Prepare readingText(std::function<std::string(std::size_t)> make, std::function<void(const std::string&)> read) {
    return [make, read](std::size_t n) {
        // Shared ownership keeps the text alive after this call returns, and lets copies of the
        // std::function share one text instead of copying it, which for the large sizes would be
        // costly.
        auto text = std::make_shared<std::string>(make(n));
        return [text, read] { read(*text); };
    };
}

void json() {
    auto read = [](const std::string& text) { benchmark::DoNotOptimize(NSJSONSerialization::JSONObjectWithData(text)); };
    // The last object stands outside the repeated piece so that no comma trails: n = 4000 gives
    // 4001 objects in 12004 bytes.
    growth("JSON", "EmptyObjects", 4000,
           readingText([](std::size_t n) { return "[" + repeated("{},", n) + "{}]"; }, read));
    // The keys all differ, so the parsed object really holds n + 1 entries. Longer numbers make
    // the text grow a little faster than n: about 23 KB at 2000 keys and 405 KB at 32000, or 17.7
    // times.
    growth("JSON", "Keys", 2000, readingText([](std::size_t n) {
               std::string text = "{";
               for (std::size_t i = 0; i < n; ++i) text += "\"key" + std::to_string(i) + "\":0,";
               return text + "\"last\":0}";
           }, read));
    // The doubled backslashes leave the escapes for the JSON reader to decode. Each piece is 8
    // characters of input and becomes 3 bytes of UTF-8, so the text can't be taken over as one
    // unchanged block.
    growth("JSON", "EscapedString", 4000,
           readingText([](std::size_t n) { return "[\"" + repeated("\\u00e9\\n", n) + "\"]"; }, read));
}

void replyMapping() {
    // Card hashes differ throughout, while the brand hashes repeat after seven, so many cards name
    // the same brand. A lookup that walks all cards mapped so far would show here as quadratic
    // time.
    growth("ReplyMapping", "Cards", 50, [](std::size_t n) {
        auto& box = sandbox();
        auto list = std::make_shared<ValueArray>();
        for (std::size_t i = 0; i < n; ++i)
            list->push_back(Value(ValueDictionary{{"hash", "CARD-" + std::to_string(i)},
                                                  {"cardName", "Карта " + std::to_string(i)},
                                                  {"barcodeType", "barcode_EAN13"},
                                                  {"barcodeNumber", std::to_string(2000000000000LL + i)},
                                                  {"brandHash", "BRAND-" + std::to_string(i % 7)}}));
        // Each run gets a new child context, so objects registered in the context of one run don't
        // make the next one slower. Creating it is timed too, but doesn't depend on n.
        // performBlockAndWait returns only when the block is done, which makes the capture by
        // reference valid.
        return [&box, list] {
            auto context = std::make_shared<ZendarManagedObjectContext>(NSManagedObjectContextConcurrencyType::PrivateQueue);
            context->setParentContext(box.main);
            context->performBlockAndWait([&] { benchmark::DoNotOptimize(CardsContent::parseCardsContent(*list, context)); });
        };
    });
    growth("ReplyMapping", "Cities", 500, [](std::size_t n) {
        ValueArray cities;
        for (std::size_t i = 0; i < n; ++i)
            cities.push_back(
                Value(ValueDictionary{{"uniqIdent", "city" + std::to_string(i)}, {"name", "Город " + std::to_string(i)}}));
        auto document = std::make_shared<Value>(ValueDictionary{{"cities", Value(std::move(cities))}});
        return [document] { benchmark::DoNotOptimize(UserCityManager::citiesFromDocument(*document)); };
    });
}

void stringsTables() {
    auto read = [](const std::string& text) { benchmark::DoNotOptimize(NSStringsTableParse(text)); };
    growth("StringsTable", "Entries", 1000, readingText([](std::size_t n) {
               std::string text;
               for (std::size_t i = 0; i < n; ++i) text += "\"key" + std::to_string(i) + "\" = \"value\";\n";
               return text;
           }, read));
    // However many comments come first, there is a single entry at the end: the time is that of
    // skipping.
    growth("StringsTable", "Comments", 2000,
           readingText([](std::size_t n) { return repeated("/* c */ // line\n", n) + "\"k\" = \"v\";"; }, read));
    // Each piece puts a character escape, a newline escape and an escaped quote into one value, 10
    // characters in all. The escaped quote must not end the value, so the reader has to track
    // backslashes over the whole length.
    growth("StringsTable", "EscapedValue", 2000,
           readingText([](std::size_t n) { return "\"k\" = \"" + repeated("\\U00e9\\n\\\"", n) + "\";"; }, read));
}

void predicates() {
    auto read = [](const std::string& format) {
        benchmark::DoNotOptimize(NSPredicate::predicateWithFormat(format, {}, nullptr));
    };
    // The first comparison is in the starting text, so the loop begins at 1 and the format holds n
    // comparisons joined by n - 1 ORs.
    growth("Predicate", "Alternatives", 200, readingText([](std::size_t n) {
               std::string format = "order == 0";
               for (std::size_t i = 1; i < n; ++i) format += " OR order == " + std::to_string(i);
               return format;
           }, read));
    // One comparison whose key path has n + 1 parts, against the many short comparisons of the row
    // before.
    growth("Predicate", "LongKeyPath", 1000,
           readingText([](std::size_t n) { return "city" + repeated(".code", n) + " == 1"; }, read));
    growth("Predicate", "LongString", 2000,
           readingText([](std::size_t n) { return "name == \"" + repeated("\\\"a", n) + "\""; }, read));
}

void keyedArchives() {
    auto archive = [](Value root) {
        // The size is ignored, since the root was already built for it; the parameter is there
        // only to give the lambda the form of a Prepare. Archiving happens here, untimed, and the
        // runs measure unarchiving alone.
        return [root](std::size_t) {
            auto data = std::make_shared<NSData>(NSKeyedArchiver::archivedDataWithRootObject(root).value_or(NSData{}));
            return [data] { benchmark::DoNotOptimize(NSKeyedUnarchiver::unarchiveObjectWithData(*data)); };
        };
    };
    auto objects = [](std::size_t n) {
        ValueArray list;
        for (std::size_t i = 0; i < n; ++i) list.push_back(Value(ValueDictionary{}));
        return Value(list);
    };
    auto keys = [](std::size_t n) {
        ValueDictionary d;
        for (std::size_t i = 0; i < n; ++i) d["key" + std::to_string(i)] = Value(static_cast<int>(i));
        return Value(d);
    };
    // Copies, not references: the helper lambdas are locals of this function and are gone by the
    // time the row runs.
    growth("KeyedArchive", "EmptyObjects", 1000, [=](std::size_t n) { return archive(objects(n))(n); });
    growth("KeyedArchive", "Keys", 1000, [=](std::size_t n) { return archive(keys(n))(n); });
}

void bluetoothValues() {
    growth("BluetoothValues", "HexText", 4000, readingText([](std::size_t n) { return repeated("a5", n); },
                                                           [](const std::string& text) {
                                                               benchmark::DoNotOptimize(HWHardware::dataWithHexString(text));
                                                           }));
    // Two conversions share this row, so its time is their sum, and growth in either one raises
    // the ratio.
    growth("BluetoothValues", "HexOfBytes", 4000, [](std::size_t n) {
        auto data = std::make_shared<NSData>(n, std::uint8_t{0xA5});
        return [data] {
            benchmark::DoNotOptimize(HWHardware::hexString(*data));
            benchmark::DoNotOptimize(HWHardware::stringWithHardwareData(HWHardware::trimmedData(*data)));
        };
    });
    growth("BluetoothValues", "Identifier", 4000, readingText([](std::size_t n) { return repeated("AB:", n); },
                                                              [](const std::string& text) {
                                                                  benchmark::DoNotOptimize(
                                                                      HWCardHardwareIdentifier::cardHardwareIdentifierWithString(text));
                                                              }));
}

void stripeDecoder() {
    // Noise, which is all peaks, and a tone, which is all edges.
    auto decoding = [](std::function<float(std::size_t)> sample) {
        return [sample](std::size_t n) {
            // The signal is computed before the runs, so the cost of the sine or the hash is not
            // measured.
            auto samples = std::make_shared<std::vector<float>>(n);
            for (std::size_t i = 0; i < n; ++i) (*samples)[i] = sample(i);
            return [samples] {
                // A new decoder for each run, so that nothing found in one pass carries over to
                // the next.
                ZDSquareSwipeDecoder decoder;
                decoder.setNoiseLevel(0.015f);
                benchmark::DoNotOptimize(decoder.decodeWavData(samples->data(), static_cast<long>(samples->size())));
            };
        };
    };
    growth("StripeDecoder", "Noise", 6000, decoding([](std::size_t i) {
               // Multiplying by a large odd constant, with unsigned wrap-around, scatters
               // neighbouring indices. Unlike a random generator it needs no state, and the
               // smaller signal is exactly the start of the larger one.
               std::uint32_t x = static_cast<std::uint32_t>(i) * 2654435761u;
               // Maps the hash to the range -1.0 to 0.999. For i = 0 it gives -1.0; for i = 1, x
               // >> 8 is 10368889, the remainder is 889 and the sample is -0.111.
               return static_cast<float>((x >> 8) % 2000) / 1000.0f - 1.0f;
           }));
    // A step of 0.7 radians is about 9 samples to a period, so the tone crosses zero roughly every
    // 4.5 samples, some 1337 times in 6000.
    growth("StripeDecoder", "Tone", 6000,
           decoding([](std::size_t i) { return 0.5f * std::sin(static_cast<float>(i) * 0.7f); }));
}

void wavReader() {
    growth("WAVReader", "Samples", 200000, [](std::size_t n) {
        auto& box = sandbox();
        const std::string path = box.home + "/growth-" + std::to_string(n) + ".wav";
        // Appends the lowest bytes of v, least significant first, as WAV files store numbers:
        // 96000 (0x17700) in 4 bytes becomes 00 77 01 00.
        auto le = [](std::string& out, std::uint32_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        };
        std::string file = "RIFF";
        // The RIFF size counts what follows it: 4 bytes for WAVE, 24 for the format chunk with its
        // header, 8 for the data header, together 36, and 2 bytes for each sample.
        le(file, static_cast<std::uint32_t>(36 + 2 * n), 4);
        file += "WAVEfmt ";
        // A 16-byte format chunk: PCM, one channel, 96000 samples a second, 192000 bytes a second
        // (96000 * 2), 2 bytes a frame, 16 bits a sample. The derived fields must change along
        // with the rate or width.
        le(file, 16, 4), le(file, 1, 2), le(file, 1, 2), le(file, 96000, 4), le(file, 192000, 4), le(file, 2, 2),
            le(file, 16, 2);
        file += "data";
        le(file, static_cast<std::uint32_t>(2 * n), 4);
        for (std::size_t i = 0; i < n; ++i) le(file, static_cast<std::uint32_t>(i * 37 % 65536), 2);
        // The stream is a temporary, destroyed at the end of the statement, so the file is flushed
        // and closed before a run opens it.
        std::ofstream(path, std::ios::binary) << file;
        return [path] {
            auto source = WAVFileSampleSource::open(path);
            std::int16_t samples[4096];
            // Reads until the first short block: 200000 samples take 48 full blocks and one of
            // 3392, and 3200000 take 781 and one of 1024. The buffer stays the same size, so only
            // the number of reads grows. If the file doesn't open, the loop body never starts.
            while (source && source->read(samples, 4096) == 4096) {
            }
        };
    });
}

void styledText() {
    auto importing = [](std::size_t n, std::function<std::string(std::size_t)> make) {
        auto data = std::make_shared<NSData>();
        std::string html = make(n);
        data->assign(html.begin(), html.end());
        return [data] {
            benchmark::DoNotOptimize(NSAttributedString::initWithData(
                *data, {{std::string(NSDocumentTypeDocumentAttribute), Value(NSHTMLTextDocumentType)}}));
        };
    };
    auto shape = [&](const std::string& name, std::size_t n, std::function<std::string(std::size_t)> make) {
        // importing and make are copied for the later run. The outer lambda may capture by
        // reference because it is called only while styledText() is running.
        growth("StyledText", name, n, [importing, make](std::size_t size) { return importing(size, make); });
    };
    // Bold and plain text alternate, so n pieces make 2n runs of different style.
    shape("AlternatingRuns", 60, [](std::size_t n) { return "<p>" + repeated("<b>x</b>y", n); });
    // n selectors meet n elements. Trying each selector on each element takes 3600 tests at 60 and
    // 921600 at 960, the 256 times that the goal is there to catch. The list ends in a plain b, so
    // n must be at least 1.
    shape("SelectorList", 60, [](std::size_t n) {
        return "<style>" + repeated("b,", n - 1) + "b{color:red}</style>" + repeated("<b>x</b>", n);
    });
    shape("UniversalRules", 60,
          [](std::size_t n) { return "<style>" + repeated("*{color:red}", n) + "</style>" + repeated("<b>x</b>", n); });
    // The link spans about n runs and its address has a little over 10n characters. Copying the
    // address into each run would move some 10 million characters at n = 1000 and 2.56 billion at
    // 16000.
    shape("LongLink", 1000, [](std::size_t n) {
        return "<a href=\"https://example.com/" + repeated("x", 10 * n) + "\">" + repeated("<i>x</i>y", n / 2) + "</a>";
    });
    shape("Comments", 500, [](std::size_t n) { return "<style>" + repeated("/**/", n) + "b{color:red}</style><b>x</b>"; });
    // Refused past the limits: the refusal itself must not grow faster than the document.
    shape("UnclosedTags", 500, [](std::size_t n) { return repeated("<b>", n) + "x"; });
    // A b left open when its paragraph closes is opened again in the next one. The differing ids
    // keep the HTML rule that retains at most three identical formatting elements from shortening
    // the list, so a full parse would reopen 4950 elements at n = 100 and 1279200 at 1600.
    shape("FormattingLeftOpen", 100, [](std::size_t n) {
        std::string html;
        for (std::size_t i = 0; i < n; ++i) html += "<p><b id=" + std::to_string(i) + ">x</p>";
        return html;
    });
    // Here the b elements are identical, so that rule of three does apply and the list of elements
    // to reopen stays short, while the number of reopenings grows with n.
    shape("FormattingReopened", 400, [](std::size_t n) { return repeated("<div><b></div>x", n); });
    // All names differ, so none can be dropped as a duplicate. Comparing each name with all
    // earlier ones would take about 500000 comparisons at n = 1000.
    shape("Attributes", 1000, [](std::size_t n) {
        std::string html = "<b";
        for (std::size_t i = 0; i < n; ++i) html += " a" + std::to_string(i) + "=1";
        return html + ">x</b>";
    });
    // Past a list box, a template, HTML in a drawing or a frame set the check counts every tag wherever it
    // stands: tags whose attribute text runs on to the end of the document.
    shape("EndTagsAfterListBox", 1000, [](std::size_t n) { return "<select>" + repeated("</a/x=", n); });
    // No piece has a closing angle bracket, so the unquoted value of x swallows all later pieces.
    // Scanning from each tag to the end would read about 3 million characters for the 6000 of n =
    // 1000, and 768 million at 16000.
    shape("EndTagsInTemplate", 1000, [](std::size_t n) { return "<template>" + repeated("</p/x=", n); });
    shape("EndTagsInDrawing", 1000, [](std::size_t n) { return "<svg><b>" + repeated("</b/x=", n); });
    shape("VoidTagsAfterListBox", 1000, [](std::size_t n) { return "<select>" + repeated("<br/x=", n); });
    shape("VoidTagsInFrameSet", 1000, [](std::size_t n) { return "<frameset>" + repeated("<hr/x=", n); });
}

void headerFields() {
    growth("HeaderFields", "DistinctNames", 1000, [](std::size_t n) {
        auto fields = std::make_shared<NSHTTPURLResponse::HeaderFields>();
        for (std::size_t i = 0; i < n; ++i) fields->emplace_back("X-Field-" + std::to_string(i), "v");
        // The response is a temporary, so each run pays for building it from the fields and for
        // destroying it.
        return [fields] { NSHTTPURLResponse(std::nullopt, 200, "HTTP/1.1", *fields); };
    });
}

void paths() {
    growth("CanonicalPath", "MissingTail", 4000, [](std::size_t n) {
        // Nothing named m exists in the sandbox, so only the home part can be resolved. At n =
        // 4000 the tail alone has 8000 characters, more than the 4096 that Linux takes in one
        // path, so system calls on the whole path fail.
        auto path = std::make_shared<std::string>(sandbox().home + repeated("/m", n));
        return [path] { benchmark::DoNotOptimize(NSFileManager::canonicalPath(*path)); };
    });
}

void textLayout() {
    // A paragraph of the text made for the size, laid out at a phone's width.
    auto layingOut = [](std::function<std::string(std::size_t)> make) {
        return [make](std::size_t n) {
            auto text = std::make_shared<NSAttributedString>(
                make(n), NSAttributes{{std::string(NSFontAttributeName), Value(UIFont::systemFontOfSize(17))}});
            return [text] {
                // The layout is built anew inside the timed part, and asking for its size makes
                // the result needed. The attributed text with its font is made beforehand.
                TextLayout::Options options;
                options.width = 300;
                TextLayout layout(*text, options);
                benchmark::DoNotOptimize(layout.size());
            };
        };
    };
    // A word with no space or hyphen offers no ordinary place to break a line, although it is far
    // wider than the 300 available.
    growth("TextLayout", "OneLongWord", 1000, layingOut([](std::size_t n) { return repeated("x", n); }));
    // U+0301 is a combining accent, so the text is a single visible letter of n + 1 code points,
    // with no letter boundary inside it.
    growth("TextLayout", "LetterWithManyMarks", 1000,
           layingOut([](std::size_t n) { return "a" + repeated("\u0301", n); }));
}

}  // namespace

int main(int argc, char** argv) {
    // The heap keeps what it was given: otherwise a larger step, past the allocator's thresholds for giving
    // memory back, pays for fresh pages at each run while the smaller one does not, which reads as growth.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest it takes
    // Built before any row is registered, so that its setup falls into no measurement and the home
    // directory is already moved when the readers run.
    sandbox();
    json();
    replyMapping();
    stringsTables();
    predicates();
    keyedArchives();
    bluetoothValues();
    stripeDecoder();
    wavReader();
    styledText();
    headerFields();
    paths();
    textLayout();
    // The calls above only register rows and goals; the measuring happens here, and the result
    // becomes the exit status of the program.
    return benchgoals::runWithGoals(argc, argv, goals());
}
