/*
 * Loads PC-FX discs into a libretro core, first putting the BIOS the disc needs where the core
 * looks for it. A load checks the image, picks a BIOS name from the disc's files, finds that BIOS
 * in "System", copies it into "RuntimeSystem" and only then replaces the game. The order matters,
 * since a failure in the earlier steps throws before the game is replaced. The traits and option
 * table are function-local statics, built on first use and shared by all bridges of this class.
 */
#include "cores/BeetlePCFXLibretroCore.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/FileOperations.h"

namespace vestari {

namespace {

// A distinct type gives this core its own instantiation of the callback template, apart from those
// made with other tags.
struct PCFXTag {
    static const LibretroBridgeTraits& traits() { return BeetlePCFXLibretroCore::traits(); }
};
using Callbacks = LibretroCallbacks<PCFXTag>;

const LibretroOptionTable& pcfx_options() {
    static const LibretroOptionTable table = {
        {"pcfx_cdimagecache", "disabled"},
        {"pcfx_high_dotclock_width", "1024"},
        {"pcfx_suppress_channel_reset_clicks", "enabled"},
        {"pcfx_emulate_buggy_codec", "disabled"},
        {"pcfx_resamp_quality", "3"},
        {"pcfx_rainbow_chromaip", "disabled"},
        {"pcfx_nospritelimit", "disabled"},
        {"pcfx_initial_scanline", "4"},
        {"pcfx_last_scanline", "235"},
        {"pcfx_mouse_sensitivity", "1.25"},
    };
    return table;
}

const std::array<std::uint32_t, 256>& crc_table() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            // One round for each bit of the index. For i = 128, seven shifts bring c down to 1,
            // and the eighth round gives 0xEDB88320, so t[128] is the polynomial itself.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

std::string lower(std::string text) {
    // Taking unsigned char matters: std::tolower is undefined for the negative values a plain char
    // can hold in a non-ASCII name.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string extension_of(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // "Disc.CUE" gives "cue". The empty case is kept apart because substr(1) on an empty string
    // throws.
    return lower(ext.empty() ? ext : ext.substr(1));
}

constexpr const char* kStandardBIOS = "pcfx.rom";
constexpr const char* kChineseBIOS = "pcfx-langrisser-cn.rom";

} // namespace

const LibretroOptionTable& BeetlePCFXOptionTable() { return pcfx_options(); }

const char* BeetlePCFXVariableValue(const char* key) { return libretro_option_value(pcfx_options(), key); }

std::filesystem::path BeetlePCFXSupportDirectory(const std::string& name) {
    return LibretroBridge::supportDirectory(BeetlePCFXLibretroCore::traits(), name);
}

std::optional<std::uint32_t> BeetlePCFXCRC32ForFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const auto& table = crc_table();
    std::uint32_t crc = 0xFFFFFFFFu;
    std::vector<char> block(1048576);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < got; ++i)
            crc = table[(crc ^ static_cast<std::uint8_t>(block[i])) & 0xFF] ^ (crc >> 8);
        // A short block is the last one. A file of exactly 1 MiB fills the first block, so a
        // second read gets 0 bytes and ends the loop; an empty file leaves the register at
        // 0xFFFFFFFF.
        if (got < block.size()) break;
    }
    if (in.bad()) return std::nullopt;
    return crc;
}

std::string BeetlePCFXLibretroCore::chooseBIOS(const std::filesystem::path& discImage) {
    // Only a cue sheet with this stem, in any letter case, has its folder searched, so other discs
    // cost no checksum of their tracks.
    if (extension_of(discImage) != "cue" || lower(discImage.stem().string()) != "derlangrisserfx") return kStandardBIOS;
    std::error_code ec;
    // With the error_code overloads, a folder that can't be listed ends the loop instead of
    // throwing, and the standard BIOS is chosen.
    for (std::filesystem::directory_iterator it(discImage.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || extension_of(it->path()) != "bin") continue;
        const auto crc = BeetlePCFXCRC32ForFile(it->path());
        if (!crc) continue; // only a track that can be read decides
        // The first readable .bin settles the choice either way. These constants are registers
        // without the final inversion: a tool printing the usual CRC-32 shows 0xBA3F4684 as
        // 0x45C0B97B, and 0x377EA2B2 as 0xC8815D4D.
        return (*crc == 0xBA3F4684u || *crc == 0x377EA2B2u) ? kChineseBIOS : kStandardBIOS;
    }
    return kStandardBIOS;
}

const LibretroBridgeTraits& BeetlePCFXLibretroCore::traits() {
    static const LibretroBridgeTraits t{
        .libraryName = "mednafen_pcfx",
        .errorDomain = "Vestari.BeetlePCFXCore",
        .environment = &libretro_saturn_family_environment(),
        .variableValue = &BeetlePCFXVariableValue,
        .displayName = "Beetle PC-FX",
        .supportFolder = "BeetlePCFX",
        .systemFolder = "RuntimeSystem",
        .logPrefix = "BeetlePCFX",
        .unavailableText = "Beetle PC-FX runtime is unavailable: ",
        .restoreFailedText = "Beetle PC-FX failed to restore this save state.",
    };
    return t;
}

BeetlePCFXLibretroCore::BeetlePCFXLibretroCore()
    : BeetlePCFXLibretroCore(LibretroCoreLibrary::locate(traits().libraryName)) {}

BeetlePCFXLibretroCore::BeetlePCFXLibretroCore(const std::filesystem::path& library)
    : LibretroBridge(traits(), Callbacks::binding()) {
    openRuntime(library);
}

void BeetlePCFXLibretroCore::loadROMAtURL(const std::optional<std::filesystem::path>& url) {
    // Has to come first, as the code below dereferences url.
    requireImageFile(url, kRuntimeErrorMissingImage, "Missing PC-FX disc image file.");

    const std::string choice = chooseBIOS(*url);
    const auto bios = runtime_find_file(BeetlePCFXSupportDirectory("System"), choice);
    // A BIOS of any size other than 1,048,576 bytes is reported just like an absent one.
    if (!bios || runtime_file_size(*bios) != kBIOSSize) {
        if (choice == kStandardBIOS)
            throw error(kRuntimeErrorMissingFirmware,
                        "Missing standard PC-FX BIOS. In Library, choose Import ROM and select the standard pcfx.rom "
                        "(CRC32 76FFB97A). Import it once; Vestari will reuse it automatically. Placing it next to "
                        "the game is not enough.");
        throw error(kRuntimeErrorMissingFirmware,
                    "Missing PC-FX Chinese BIOS. In Library, choose Import ROM and select pcfx.rom from the Der "
                    "Langrisser FX Chinese translation folder (CRC32 7D8F1FAB). Import it once; Vestari will switch "
                    "BIOS automatically. Placing it next to the game is not enough.");
    }
    try {
        // Whichever BIOS was chosen, the copy is named pcfx.rom, so each load overwrites the
        // previous game's choice. Both originals keep their own names in "System", which lets a
        // later load switch back.
        files().writeFileAtomically(BeetlePCFXSupportDirectory("RuntimeSystem") / kStandardBIOS, files().readFile(*bios));
    } catch (const Error& failure) {
        const std::string reason = failure.description();
        throw error(kRuntimeErrorPrepareFailed,
                    "Unable to prepare the selected PC-FX BIOS: " + (reason.empty() ? std::string("unknown error") : reason));
    } catch (const std::exception& failure) {
        const std::string reason = failure.what();
        throw error(kRuntimeErrorPrepareFailed,
                    "Unable to prepare the selected PC-FX BIOS: " + (reason.empty() ? std::string("unknown error") : reason));
    }

    replaceGame(GameRequest(url->string()),
                  "Beetle PC-FX failed to load this disc. Check pcfx.rom and every file referenced by the disc descriptor.");
}

} // namespace vestari
