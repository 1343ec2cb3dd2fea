// Encodes and decodes a 10,000-game library in the library index form: the streaming codec the store
// uses, and for comparison the same through a JSON tree.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/BenchLibrary.h"
#include "library/model/ROMItem.h"
#include "platform/Json.h"

using namespace vestari;

namespace {

std::vector<ROMItem> makeLibrary() { return makeBenchLibrary(10000); }

std::string encodeThroughTree(const std::vector<ROMItem>& library) {
    Json array = Json::array();
    for (const auto& item : library) array.push_back(item);
    return json_write(array);
}

std::vector<ROMItem> decodeThroughTree(const Bytes& bytes) {
    Json array = json_parse(bytes);
    std::vector<ROMItem> library;
    library.reserve(array.size());
    for (const auto& element : array) library.push_back(element.get<ROMItem>());
    return library;
}

void BM_EncodeLibrary(benchmark::State& state) {
    const auto library = makeLibrary();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto encoded = encode_rom_items(library);
        bytes = encoded.size();
        benchmark::DoNotOptimize(encoded);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    if (bytes_from_string(encodeThroughTree(library)) != encode_rom_items(library))
        state.SkipWithError("the streaming encoder differs from json_write");
}

void BM_DecodeLibrary(benchmark::State& state) {
    const auto library = makeLibrary();
    const auto encoded = encode_rom_items(library);
    for (auto _ : state) {
        auto decoded = decode_rom_items(encoded);
        benchmark::DoNotOptimize(decoded);
    }
    if (decode_rom_items(encoded) != library) state.SkipWithError("decoded library differs from the original");
    state.SetLabel("target <= 30 ms");
}

void BM_EncodeLibraryThroughTree(benchmark::State& state) {
    const auto library = makeLibrary();
    for (auto _ : state) {
        auto text = encodeThroughTree(library);
        benchmark::DoNotOptimize(text);
    }
}

void BM_DecodeLibraryThroughTree(benchmark::State& state) {
    const auto library = makeLibrary();
    const auto encoded = encode_rom_items(library);
    for (auto _ : state) {
        auto decoded = decodeThroughTree(encoded);
        benchmark::DoNotOptimize(decoded);
    }
    if (decodeThroughTree(encoded) != library) state.SkipWithError("decoded library differs from the original");
}

} // namespace

BENCHMARK(BM_EncodeLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeLibraryThroughTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLibraryThroughTree)->Unit(benchmark::kMillisecond);
