/*
 * Checks firmware files the user picks and stores them under the names and folders used for each
 * core. The importers share one pattern: read the file, recognise its content, choose the stored
 * name, write it through an atomic replace and return a message for the user. Content that is not
 * recognised throws before any firmware file is written. The PC-98 migration at the end sends old
 * files through the same importer, so they meet the same checks as a fresh pick.
 */
#include <algorithm>

#include "library/model/PC98FATVolume.h"
#include "library/model/ROMImportError.h"
#include "library/store/ROMLibraryStore.h"
#include "library/store/ReviewROMPackage.h"
#include "library/store/StoreErrors.h"
#include "library/store/StoreNames.h"
#include "platform/Digest.h"
#include "platform/Log.h"
#include "platform/StoragePaths.h"
#include "platform/ZipArchive.h"

// Firmware the user picks for the cores: recognised by digest (or, for PC-98, by name and digest) and stored
// where each core looks for it. None of this touches the library list.
namespace vestari {

namespace fs = std::filesystem;
using namespace store_names;

namespace {

const fs::path kPC98FirmwareFolder = fs::path("NP2kai") / "System" / "np2kai";

// Keyed by lowercase file name, the reverse of threeDOBIOSHashes: here a name must match its own
// digest.
const std::map<std::string, std::string>& pc98FirmwareDigests() {
    static const std::map<std::string, std::string> digests = {
        {"bios.rom", "e246140dec5124c5e404869a84caefce"},
        {"itf.rom", "e9fc3890963b12cf15d0a2eea5815b72"},
        {"sound.rom", "caf90f22197aed6f14c471c21e64658d"},
        {"font.rom", "2af6179d7de4893ea0b705c00e9a98d6"},
    };
    return digests;
}

} // namespace

// Maps an MD5 digest in lowercase hex to the stored name. import3DOBIOS also uses the names to
// choose which entries to take out of a ZIP, so a new digest needs a name that archives really
// use.
const std::map<std::string, std::string>& ROMLibraryStore::threeDOBIOSHashes() {
    static const std::map<std::string, std::string> hashes = {
        {"f47264dd47fe30f73ab3c010015c155b", "panafz1.bin"},
        {"a496cfdded3da562759be3561317b605", "panafz1j.bin"},
        {"f6c71de7470d16abe4f71b1444883dc8", "panafz1j-norsa.bin"},
        {"51f2f43ae2f3508a14d9f56597e2d3ce", "panafz10.bin"},
        {"1477bda80dc33731a65468c1f5bcbee9", "panafz10-norsa.bin"},
        {"a48e6746bd7edec0f40cff078f0bb19f", "panafz10e-anvil.bin"},
        {"cf11bbb5a16d7af9875cca9de9a15e09", "panafz10e-anvil-norsa.bin"},
        {"8639fd5e549bd6238cfee79e3e749114", "goldstar.bin"},
        {"35fa1a1ebaaeea286dc5cd15487c13ea", "sanyotry.bin"},
        {"8970fc987ab89a7f64da9f8a8c4333ff", "3do_arcade_saot.bin"},
        {"b8dc97f778a6245c58e064b0312e8281", "panafz1-kanji.bin"},
        {"c23fb5d5e6bb1c240d02cf968972be37", "panafz1j-kanji.bin"},
        {"428577250f43edc902ea239c50d2240d", "panafz10ja-anvil-kanji.bin"},
    };
    return hashes;
}

// Creates the folder if needed and replaces an existing file of that name in one step, so a failed
// write does not leave half a firmware file. Callers validate the data first.
fs::path ROMLibraryStore::writeFirmware(const fs::path& folder, const std::string& name, const Bytes& data) {
    fileOperations_.createDirectories(folder);
    fs::path target = folder / name;
    fileOperations_.writeFileAtomically(target, data);
    return target;
}

std::string ROMLibraryStore::importFBNeoBIOS(const fs::path& url) {
    std::string name = ascii_lowercased(url.filename().string());
    // Only the Neo Geo firmware archive belongs here; any other file could replace a game of the same name.
    if (name != "neogeo.zip") throw LibraryStoreError::invalidFBNeoBIOS(url.filename().string());
    Bytes data = fileOperations_.readFile(url);
    // The name alone proves nothing, so the bytes must also read as a ZIP archive.
    if (!zip::readsAsArchive(data)) throw LibraryStoreError::invalidFBNeoBIOS(url.filename().string());
    fs::path romsCopy = romsFolder() / name;
    // A library item may already be stored under this name in the ROMs folder. The test stands
    // before both writes, so a refusal leaves neither copy changed.
    if (isStoredFileOfAnyItem(romsCopy)) throw LibraryStoreError::fileInUse(name);
    writeFirmware(storageRoot() / "FBNeo" / "System", name, data);
    writeFirmware(romsFolder(), name, data);
    return "Installed " + name + ". Load the Neo Geo game again.";
}

// The digest alone decides the stored name; the picked file may be called anything.
std::string ROMLibraryStore::importSaturnBIOS(const fs::path& url) {
    Bytes data = fileOperations_.readFile(url);
    std::string digest = md5_hex(data);
    std::string stored;
    if (digest == "85ec9ca47d8f6807718151cbcca8b964") stored = "sega_101.bin";
    else if (digest == "3240872c70984b6cbfda1586cab68dbe") stored = "mpr-17933.bin";
    else throw ROMImportError::invalidSaturnBIOS(url.filename().string());
    writeFirmware(storageRoot() / "BeetleSaturn" / "System", stored, data);
    return "Saturn BIOS installed: " + stored;
}

std::string ROMLibraryStore::importPCFXBIOS(const fs::path& url) {
    Bytes data = fileOperations_.readFile(url);
    std::string stored, message;
    // The standard image is recognised by MD5 and the Chinese one by CRC-32. They have separate
    // stored names, so both can be installed side by side.
    if (md5_hex(data) == "08e36edbea28a017f79f8d4f7ff9b6d7") {
        stored = "pcfx.rom";
        message = "PC-FX BIOS installed: pcfx.rom";
    } else if (crc32(data) == 0x7D8F1FABu) {
        stored = "pcfx-langrisser-cn.rom";
        message = "PC-FX Chinese BIOS installed: pcfx-langrisser-cn.rom";
    } else {
        throw ROMImportError::invalidPCFXBIOS(url.filename().string());
    }
    writeFirmware(storageRoot() / "BeetlePCFX" / "System", stored, data);
    return message;
}

// Accepts a single image or a ZIP holding several. Every recognised image is installed and unknown
// ones are passed over; the import fails only if none was recognised.
std::string ROMLibraryStore::import3DOBIOS(const fs::path& url) {
    const auto& hashes = threeDOBIOSHashes();
    std::vector<Bytes> candidates;
    if (lowercased_extension(url.filename().string()) == "zip") {
        std::set<std::string> names;
        // Only entries with a known firmware name are extracted, which keeps unrelated archive
        // content out of memory.
        for (const auto& [digest, name] : hashes) names.insert(name);
        for (auto& entry : ReviewROMPackage::extractFiles(fileOperations_.readFile(url), names))
            candidates.push_back(std::move(entry.data));
    } else {
        candidates.push_back(fileOperations_.readFile(url));
    }
    fs::path folder = storageRoot() / "Opera3DO" / "System";
    fileOperations_.createDirectories(folder);
    std::set<std::string> written;
    for (const Bytes& candidate : candidates) {
        // The digest has the last word on the name: an entry called "panafz1.bin" whose digest
        // belongs to "goldstar.bin" is stored as "goldstar.bin".
        auto known = hashes.find(md5_hex(candidate));
        if (known == hashes.end()) continue;
        fileOperations_.writeFileAtomically(folder / known->second, candidate);
        written.insert(known->second);
    }
    if (written.empty()) throw ROMImportError::invalid3DOBIOS(url.filename().string());
    std::string list;
    // The set is sorted and free of duplicates, so two copies of the same image appear once in the
    // message.
    for (const std::string& name : written) list += (list.empty() ? "" : ", ") + name;
    return "3DO BIOS installed: " + list;
}

std::string ROMLibraryStore::importPC98Firmware(const fs::path& url) {
    std::string name = ascii_lowercased(url.filename().string());
    Bytes data = fileOperations_.readFile(url);
    std::string stored, message;
    // The content test for a DOS disk runs before any look at the name, so a system disk can be
    // picked under any file name.
    if (PC98FATVolume::isBootableDOSSystemDisk(data)) {
        stored = "dos_system.fdi";
        message = "PC-98 DOS system disk installed: dos_system.fdi";
    } else if (name == "font.bmp" || name == "pc98_cn.bmp") {
        if (!isValidPC98FontBitmap(data)) throw ROMImportError::invalidPC98Firmware(url.filename().string());
        stored = "font.bmp";
        message = "PC-98 firmware installed: font.bmp";
    } else {
        auto listed = pc98FirmwareDigests().find(name);
        if (listed == pc98FirmwareDigests().end() || md5_hex(data) != listed->second)
            throw ROMImportError::invalidPC98Firmware(url.filename().string());
        stored = name;
        message = "PC-98 firmware installed: " + name;
    }
    fs::path folder = storageRoot() / kPC98FirmwareFolder;
    writeFirmware(folder, stored, data);
    // A second copy of the font is kept under its own name, so the picked bytes remain if
    // "font.bmp" is later changed.
    if (stored == "font.bmp") fileOperations_.writeFileAtomically(folder / "font.default.bmp", data);
    return message;
}

// Earlier builds kept PC-98 firmware in the default storage root; with the root moved elsewhere, take it over.
void ROMLibraryStore::migrateLegacyPC98FirmwareIfNeeded() {
    fs::path target = standardized(storageRoot() / kPC98FirmwareFolder);
    std::vector<fs::path> sources = {VestariStoragePaths::userDataDirectory() / "Vestari" / kPC98FirmwareFolder};
    static const std::array<const char*, 6> names = {"bios.rom", "itf.rom", "sound.rom",
                                                     "font.rom", "font.bmp", "dos_system.fdi"};
    for (const char* name : names) {
        try {
            // Firmware already in the current root wins and is not overwritten. If the check
            // itself fails, this name is skipped and the rest still get their turn.
            if (fileOperations_.fileExists(target / name)) continue;
        } catch (const std::exception&) {
            continue;
        }
        for (const fs::path& source : sources) {
            // With the default root in use, source and target are the same folder, and there is
            // nothing to take over.
            if (standardized(source) == target) continue;
            try {
                if (!fileOperations_.fileExists(source / name)) continue;
                // The importer copies and validates again; the old file stays where it was. A
                // rejected file is logged and does not stop the remaining names.
                importPC98Firmware(source / name);
                break;
            } catch (const std::exception& error) {
                log_line("library-store", "firmware", std::string("PC-98 firmware not taken over: ") + error.what());
            }
        }
    }
}

} // namespace vestari
