// Encodes and decodes a 10,000-game library in the library index form: the streaming codec the store
// uses, and for comparison the same through a JSON tree.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "library/model/ROMItem.h"
#include "platform/Json.h"

using namespace vestari;

namespace {

constexpr int kLibrarySize = 10000;

std::vector<ROMItem> makeLibrary() {
    std::vector<ROMItem> library;
    library.reserve(kLibrarySize);
    const auto& consoles = console_kind::allCases();
    for (int i = 0; i < kLibrarySize; ++i) {
        ROMItem item = ROMItem::make("Game " + std::to_string(i), consoles[static_cast<std::size_t>(i) % consoles.size()],
                                     "game-" + std::to_string(i) + ".bin", 1048576 + i);
        item.importedAt = Date{700000000.0 + i * 0.5};
        if (i % 2 == 0) item.lastPlayedAt = Date{710000000.25 + i};
        if (i % 3 == 0) {
            item.sourceKind = ROMSourceKind::bramblecast;
            item.sourceServerURL = "http://127.0.0.1:8080";
            item.sourceGameID = 10000 + i;
            item.remoteFileSize = 1048576 + i;
            item.remoteSHA1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
            item.remoteCoverURL = "http://127.0.0.1:8080/covers/" + std::to_string(i) + ".png";
            item.cachedCoverFileName = std::to_string(i) + ".png";
            BramblecastLaunchCacheIdentity identity;
            identity.manifestDigest = std::string(64, 'a');
            item.bramblecastLaunchCacheIdentity = identity;
        }
        if (i % 5 == 0)
            for (int disk = 0; disk < 3; ++disk)
                item.mediaFiles.push_back({"disks/disk" + std::to_string(disk) + ".hdm", "disk", "Disk " + std::to_string(disk),
                                           disk, std::nullopt});
        if (i % 7 == 0) {
            DOSLaunchProfile dos;
            dos.entryFile = "GAME.EXE";
            dos.candidates = {{"GAME.EXE", "exe"}, {"SETUP.EXE", "exe"}};
            item.dosLaunchProfile = dos;
        }
        if (i % 11 == 0) item.inputProfile = InputProfileKind::arcade;
        library.push_back(std::move(item));
    }
    return library;
}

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
