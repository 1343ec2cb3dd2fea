#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Bytes.h"

namespace vestari {

class FileOperations;

// The NVRAM block file both runtimes load: blocks of a 12-byte little-endian header (total, name and
// comment lengths), a NUL-ended name, a NUL-ended comment and data.
namespace Model3NVRAMBlockFile {
std::optional<Bytes> dataFromHex(std::string_view hex); // odd length or a non-hex pair: none
std::optional<std::uint32_t> littleEndianUInt32(const Bytes& bytes, std::size_t offset);
void appendLittleEndian(std::uint32_t value, Bytes& out);
void appendBlock(std::string_view name, std::string_view comment, const Bytes& body, Bytes& out);
// The 128 bytes at the start of the first "93C46" block's data: (offset, 128). None when a block before
// it is malformed or it holds fewer than 128 data bytes.
std::optional<std::pair<std::size_t, std::size_t>> eepromRegisterRange(const Bytes& bytes);
// The three canonical blocks with the given comments.
Bytes canonicalNVRAM(std::string_view shortName, const Bytes& registers, std::string_view stateComment,
                     std::string_view eepromComment, std::string_view backupComment);
} // namespace Model3NVRAMBlockFile

// A throw-away user-data folder for one cabinet-link or ring session.
namespace Model3LinkSessionNVRAM {
struct PreparedProfile {
    std::filesystem::path userDataURL;
    std::string diagnosticName;
};
// "Model3LinkSessions" in the caches folder ($XDG_CACHE_HOME/Vestari, default ~/.cache/Vestari).
std::filesystem::path linkSessionRoot();
// Empties the root, makes a fresh session folder and fills its NVRAM; the player's file is only read.
// Throws FileOperationError or Model3HostError::launchFailed.
PreparedProfile prepare(const std::string& shortName, int linkRole, const std::optional<std::string>& diagnosticRoleName,
                        const std::filesystem::path& normalUserDataURL, FileOperations& files);
} // namespace Model3LinkSessionNVRAM

// The persistent solo NVRAM of the sets whose cabinet identity must hold ("daytona2", "dayto2pe").
namespace Model3SoloNVRAMStore {
struct PreparedProfile {
    std::filesystem::path userDataURL;
    std::string diagnosticName;
};
// None (and nothing touched) for a game without a solo profile. Throws Model3SoloNVRAMStoreError or
// FileOperationError.
std::optional<PreparedProfile> prepare(const std::string& shortName, const std::filesystem::path& applicationSupport,
                                       const std::string& legacyUserDataDirectoryName,
                                       const std::optional<std::filesystem::path>& destinationUserDataURL,
                                       FileOperations& files);
bool hasSoloIdentity(const Bytes& registers, const Bytes& expected);
} // namespace Model3SoloNVRAMStore

} // namespace vestari
