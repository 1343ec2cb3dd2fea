// The settings file and the controller mapping document it carries. A defaults file either loads or is
// moved aside (never lost, never overwritten); what loads survives a write and a fresh load; a mapping
// document either decodes or throws, and what decodes survives its own encoding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "input/ControllerMapping.h"
#include "fuzz/FuzzScratch.h"
#include "platform/Error.h"
#include "platform/FileOperations.h"
#include "platform/Json.h"
#include "platform/UserDefaults.h"

using namespace vestari;
namespace fs = std::filesystem;

namespace {

const fs::path& scratch() { return fuzz_scratch("settings"); }

void checkDefaults(const Bytes& bytes) {
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    fs::create_directories(scratch());
    const fs::path file = scratch() / "defaults.json";
    FileOperations::real().writeFileAtomically(file, bytes);
    Json before;
    {
        UserDefaults defaults(file);
        before = defaults.snapshot();
        if (auto aside = defaults.movedAsidePath()) {
            // The unreadable file is kept whole where it was moved.
            if (FileOperations::real().readFile(*aside) != bytes) __builtin_trap();
        }
        (void)defaults.string("vestari.serverAddress");
        (void)defaults.integer("vestari.volume");
        (void)defaults.boolean("vestari.fullScreen");
        (void)defaults.number("vestari.scale");
        defaults.set("vestari.fuzz", Json(1));
        if (defaults.lastSaveError()) __builtin_trap();
    }
    before["vestari.fuzz"] = 1;
    UserDefaults again(file);
    if (again.movedAsidePath() || again.snapshot() != before) __builtin_trap();
}

void checkMapping(const Bytes& bytes) {
    ControllerMappingDocument document;
    try {
        document = decodeControllerMappingDocument(bytes);
    } catch (const Error&) {
        return;
    }
    if (decodeControllerMappingDocument(encodeControllerMappingDocument(document)) != document) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes bytes(data, data + size);
    checkDefaults(bytes);
    checkMapping(bytes);
    return 0;
}
