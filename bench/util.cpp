// Search forms of brand names and typed queries: what the brand list computes when the catalogue arrives,
// and what the card list and brand choice compute on every keystroke.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "util/String+Search.h"

namespace {

// 2,000 brand-like names: Cyrillic and Latin words with the punctuation and numbers real names carry.
std::vector<std::string> brandNames() {
    const char* cyrillic[] = {"Магнит", "Пятёрочка", "Лента", "Перекрёсток", "Спортмастер", "Детский", "Мир",
                              "Золотое", "Яблоко", "Эльдорадо", "Ашан", "Окей", "Дикси", "Вкусвилл", "Азбука",
                              "Вкуса", "Буквоед", "Читай", "Город", "Рив", "Гош", "Летуаль", "Иль", "Де", "Ботэ"};
    const char* latin[] = {"Café", "Adidas", "Nike", "Zara", "Reserved", "Sportmaster", "Gloria", "Jeans",
                           "Starbucks", "Coffee", "House", "Decathlon", "IKEA", "Leroy", "Merlin", "OBI", "Hoff"};
    const char* decorations[] = {"", " №1", " & Co.", "-Косметик", " (СПб)", "!", " 24/7", ", Inc."};
    std::vector<std::string> names;
    names.reserve(2000);
    for (int i = 0; names.size() < 2000; ++i) {
        std::string name;
        if (i % 3 == 0) {
            name = std::string("«") + cyrillic[i % 25] + " " + cyrillic[(i / 25) % 25] + "»";
        } else if (i % 3 == 1) {
            name = std::string(latin[i % 17]) + " " + latin[(i / 17) % 17];
        } else {
            name = std::string(cyrillic[i % 25]) + " " + latin[(i / 25) % 17];
        }
        name += decorations[i % 8];
        names.push_back(std::move(name));
    }
    return names;
}

void BM_LatinFormsOfBrandNames(benchmark::State& state) {
    auto names = brandNames();
    for (auto _ : state) {
        for (const auto& n : names) benchmark::DoNotOptimize(latinString(n));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_LatinFormsOfBrandNames)->Unit(benchmark::kMillisecond);

void BM_OriginFormsOfBrandNames(benchmark::State& state) {
    auto names = brandNames();
    for (auto _ : state) {
        for (const auto& n : names) benchmark::DoNotOptimize(originString(n));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_OriginFormsOfBrandNames)->Unit(benchmark::kMillisecond);

void BM_PatternsOfATypedQuery(benchmark::State& state) {
    const std::string queries[] = {"маг", "Пятёр", "coffee h", "О'Кей"};
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& q = queries[i++ % 4];
        benchmark::DoNotOptimize(latinRegex(q));
        benchmark::DoNotOptimize(originRegex(q));
    }
}
BENCHMARK(BM_PatternsOfATypedQuery)->Unit(benchmark::kMicrosecond);

// One keystroke in a list of 2,000 brands: both patterns, then the Latin pattern against every stored
// Latin form and the origin pattern against every name.
void BM_FilterBrandsByQuery(benchmark::State& state) {
    auto names = brandNames();
    std::vector<std::string> terms;
    for (const auto& n : names) terms.push_back(latinString(n));
    std::size_t kept = 0;
    for (auto _ : state) {
        std::string latin = latinRegex("маг");
        std::string origin = originRegex("маг");
        kept = 0;
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (rangeOfRegex(terms[k], latin) || rangeOfRegex(names[k], origin)) ++kept;
        }
        benchmark::DoNotOptimize(kept);
    }
    state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_FilterBrandsByQuery)->Unit(benchmark::kMillisecond);

}  // namespace
