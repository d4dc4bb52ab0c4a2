// Rendering barcodes at the size of the full-screen barcode view, 600 × 300: an EAN-13, a Code 128 of 20
// characters and a QR code of 100 characters, each from text to image (encoding, layout, bitmap).
#include <benchmark/benchmark.h>

#include <string>

#include "barcode/Barcode.h"
#include "graphics/UIImage.h"

namespace {

void renderBarcode(benchmark::State& state, std::string_view name, const std::string& text) {
    auto row = Barcode::Find(name);
    if (!row || !row->barcodeImage(text, CGSize{600, 300})) {
        state.SkipWithError("the barcode does not render");
        return;
    }
    for (auto _ : state) {
        auto image = row->barcodeImage(text, CGSize{600, 300});
        benchmark::DoNotOptimize(image);
    }
}

void BM_EAN13(benchmark::State& state) { renderBarcode(state, "barcode_EAN_13", "4601234567893"); }
void BM_Code128_20(benchmark::State& state) { renderBarcode(state, "barcode_CODE_128", "ZENDAROX-CARD-012345"); }
void BM_QRCode_100(benchmark::State& state) {
    std::string text = "https://zendarox.example/cards/";
    while (text.size() < 100) text += static_cast<char>('a' + text.size() % 26);
    renderBarcode(state, "barcode_QR_CODE", text);
}

}  // namespace

BENCHMARK(BM_EAN13)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Code128_20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QRCode_100)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
