// Save-sync archives as the server hands them back and the manifest that records every save state and
// battery save. The archive's fast reader (payloads lifted out before parsing) must agree with the plain
// one, validation must refuse any path outside the save folders, and an archive that validates imports
// into a scratch save root without leaving anything outside it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "fuzz/FuzzScratch.h"
#include "platform/Error.h"
#include "platform/FileOperations.h"
#include "platform/Json.h"
#include "saves/SaveSyncArchive.h"
#include "saves/SaveSyncArchiveStore.h"
#include "saves/SaveSyncManifest.h"
#include "saves/SaveSyncManifestStore.h"

using namespace vestari;
namespace fs = std::filesystem;

namespace {

const fs::path& scratch() { return fuzz_scratch("save-sync"); }

std::optional<SaveSyncArchive> plainDecode(const Bytes& body) {
    try {
        return SaveSyncArchive::decode(json_parse(body));
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<SaveSyncArchive> fastDecode(const Bytes& body) {
    try {
        return SaveSyncArchive::decode(body);
    } catch (const Error&) {
        return std::nullopt;
    }
}

void checkManifest(const Bytes& body) {
    SaveSyncManifest manifest;
    try {
        manifest = SaveSyncManifest::decode(json_parse(body));
    } catch (const Error&) {
        return;
    }
    // What a store writes back must read as the same records.
    if (SaveSyncManifest::decode(json_parse(SaveSyncManifestStore::encode(manifest))) != manifest) __builtin_trap();
}

void checkImport(const Bytes& body, const SaveSyncArchive& archive) {
    const fs::path root = scratch() / "root";
    const fs::path source = scratch() / "archive.json";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root);
    const auto store = SaveSyncArchiveStore::at(root);
    try {
        for (const auto& [path, file] : store.validatedFilesByPath(archive)) {
            (void)file;
            if (!SaveSyncArchiveStore::isSupportedSavePath(path)) __builtin_trap();
        }
    } catch (const Error&) {
        return;
    }
    FileOperations::real().writeFileAtomically(source, body);
    try {
        (void)store.importArchive(source);
    } catch (const Error&) {
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto inside = entry.path().lexically_relative(root);
        if (inside.empty() || *inside.begin() == "..") __builtin_trap();
        if (entry.is_symlink()) __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes body(data, data + size);
    checkManifest(body);
    const auto fast = fastDecode(body);
    const auto plain = plainDecode(body);
    if (fast.has_value() != plain.has_value()) __builtin_trap();
    if (fast && *fast != *plain) __builtin_trap();
    if (fast) checkImport(body, *fast);
    return 0;
}
