// ZIP archives held in memory, read through their central directory (ZIP64 records, data descriptors and extra
// fields of any kind): the directory, whose every member's data lies inside the archive; the first game, the named
// firmware entries, the cartridge probe, each listed game by its name and the text entries; the same bytes as a
// file, listed from its central directory. Every name that comes back, whatever code page it was stored in, is
// UTF-8 and one safe file name.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz/FuzzScratch.h"
#include "library/model/ROMImportError.h"
#include "library/store/ReviewROMPackage.h"
#include "platform/UTF8.h"
#include "platform/ZipArchive.h"

using namespace vestari;

namespace {

void checkName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) __builtin_trap();
    if (name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes archive(data, data + size);
    if (auto members = zip::centralDirectory(archive))
        for (const auto& member : *members)
            if (member.dataOffset && (*member.dataOffset > size || member.compressedSize > size - *member.dataOffset))
                __builtin_trap();
    try {
        auto entry = ReviewROMPackage::extractFirstROM(archive);
        if (entry.data.size() > ReviewROMPackage::maximumEntrySize) __builtin_trap();
        checkName(entry.fileName);
    } catch (const ROMImportError&) {
    }
    try {
        for (const auto& entry : ReviewROMPackage::extractFiles(archive, {"bios.bin", "panafz10.bin", "game.nes"})) {
            if (entry.data.size() > ReviewROMPackage::maximumNamedEntrySize) __builtin_trap();
            checkName(entry.fileName);
        }
    } catch (const ROMImportError&) {
    }
    if (auto cartridge = ReviewROMPackage::extractCartridgeROMIfPresent(archive)) checkName(cartridge->fileName);
    // Each listed game comes out under the very name it is listed by.
    const auto names = ReviewROMPackage::romEntryNames(archive);
    for (const auto& name : names) {
        checkName(name);
        try {
            if (ReviewROMPackage::extractROMNamed(archive, name).fileName != name) __builtin_trap();
        } catch (const ROMImportError&) {
        }
    }
    for (const auto& text : ReviewROMPackage::textEntryNames(archive, {names.begin(), names.end()}))
        if (std::find(names.begin(), names.end(), text) == names.end()) __builtin_trap();

    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (std::uint16_t flags : {std::uint16_t{0}, zip::utf8NameFlag})
        if (auto name = zip::decodedMemberName(bytes, flags); name && (!is_valid_utf8(*name) || name->find('\0') != std::string::npos))
            __builtin_trap();

    const auto file = fuzz_scratch("review-package") / "archive.zip";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(size));
    if (auto listing = ReviewROMPackage::listArchiveFile(file)) {
        if (listing->romEntryNames.size() > listing->fileCount) __builtin_trap();
        for (const auto& name : listing->romEntryNames) checkName(name);
    }
    return 0;
}
