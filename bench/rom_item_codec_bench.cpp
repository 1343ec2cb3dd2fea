// Encodes and decodes a 10,000-game library in the library index form: the streaming codec the store
// uses, and for comparison the same through a JSON tree. First the decode's target, 15 ms, judged by the
// instructions of one decode under callgrind (bench/CountedWork.h), with the median of 15 decodes beside it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/BenchLibrary.h"
#include "bench/CountedWork.h"
#include "library/model/ROMItem.h"
#include "platform/Json.h"

using namespace vestari;

namespace {

// Times the encoding and decoding of a large library by two routes, the streaming codec and a JSON
// tree, and also counts the instructions of one decode. A plain run first goes through report(),
// which times the decode here and gets the count from the "--count-decode" mode, and then runs the
// registered benchmarks. That mode goes straight to countDecodeChild and starts no benchmark.
// Inputs are built before the timing loops and results compared after them, so neither adds to the
// times.
std::vector<ROMItem> makeLibrary() { return makeBenchLibrary(10000); }

// Builds the whole tree in memory before writing any text. BM_EncodeLibrary also uses this output
// as the reference the streaming encoder must match.
std::string encodeThroughTree(const std::vector<ROMItem>& library) {
    Json array = Json::array();
    for (const auto& item : library) array.push_back(item);
    return json_write(array);
}

// The reverse route: parses everything into a tree first, then converts it element by element into
// a vector reserved to its final size.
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
    // Compares byte for byte, so a difference in spacing or key order fails too, not only one in
    // the values.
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
    // Checks the full round trip, item by item, on one more decode outside the timing.
    if (decode_rom_items(encoded) != library) state.SkipWithError("decoded library differs from the original");
    state.SetLabel("target <= 15 ms");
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

// At the rate below, 15 ms corresponds to 92.25 million instructions.
constexpr double kDecodeTargetMs = 15;
// The decode's instructions a millisecond of CPU time on the development machine (74.4 M in 12.1 ms).
constexpr double kDecodeInstructionsPerMs = 6.15e6;

// Child mode "--count-decode": one decode of the 10,000-item index, counted.
int countDecodeChild() {
    const Bytes encoded = encode_rom_items(makeLibrary());
    std::vector<ROMItem> decoded;
    // The lambda captures nothing and gets its data through one void pointer, so input and output
    // travel together in this struct.
    struct Work {
        const Bytes* encoded;
        std::vector<ROMItem>* decoded;
    } work{&encoded, &decoded};
    // Only the decode runs inside this call; building the library and encoding it are done
    // beforehand.
    bench::vestari_bench_work([](void* w) {
        auto* c = static_cast<Work*>(w);
        *c->decoded = decode_rom_items(*c->encoded);
    }, &work);
    // A decode that yields any other number of items makes the child exit with 1.
    return decoded.size() == 10000 ? 0 : 1;
}

int report() {
    const Bytes encoded = encode_rom_items(makeLibrary());
    std::size_t items = 0;
    // Both medians cover 15 decodes of the same bytes, one by elapsed time and one by CPU time.
    // The lambda also leaves the item count for the printed line.
    const double median = bench::medianMilliseconds(15, [&] { items = decode_rom_items(encoded).size(); });
    const double cpu = bench::medianCpuMilliseconds(15, [&] { items = decode_rom_items(encoded).size(); });
    std::uint64_t instructions = 0;
    try {
        // One argument list goes in and its count is taken from index 0; at() throws if the result
        // is empty, which the handler below catches as well.
        instructions = bench::countWork({{"--count-decode"}}, "vestari-codec-bench").at(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rom_item_codec_bench: %s\n", e.what());
        return 1;
    }
    const std::string what = "index decode, " + std::to_string(items) + " items (" + std::to_string(encoded.size()) + " bytes)";
    bench::printFigure(what.c_str(), instructions, kDecodeTargetMs, kDecodeInstructionsPerMs, median, cpu);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Tested before Initialize, so the benchmark library never has to parse this flag.
    if (argc == 2 && std::string(argv[1]) == "--count-decode") return countDecodeChild();
    // A failed count does not stop the benchmarks: they still run, and the status is returned at
    // the end.
    const int status = report();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return status;
}

// These registrations are static objects, set up before main runs although they stand after it.
BENCHMARK(BM_EncodeLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeLibraryThroughTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLibraryThroughTree)->Unit(benchmark::kMillisecond);
