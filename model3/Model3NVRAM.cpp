/*
 * Builds and repairs the NVRAM files that Model 3 games start from, with fixed 128-byte EEPROM
 * images for the sets that need them. The block helpers write and walk the container format, and
 * both preparation routines use them to find or create the "93C46" data. A link session gets a
 * fresh folder under a root that is emptied first, so its changes never reach the player's file.
 * Solo play keeps one lasting file, whose registers are replaced only when certain identity bytes
 * differ. In both paths an existing file keeps its other blocks, and a file without a usable
 * EEPROM block raises an error rather than being overwritten.
 */
#include "model3/Model3NVRAM.h"

#include <array>

#include "model3/Model3HostError.h"
#include "model3/Model3SoloNVRAMStoreError.h"
#include "platform/Environment.h"
#include "platform/FileOperations.h"
#include "platform/StoragePaths.h"
#include "platform/UUID.h"

namespace fs = std::filesystem;

namespace vestari {

namespace {

// Returns -1 for anything but a hex digit, so the caller can tell a bad character from the value
// 0.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Pads the registers with 37 zero bytes and ends with 0x01: 128 + 37 + 1 = 166 bytes. The resize
// would cut an input longer than 165 bytes; prepare passes exactly 128, having checked the size.
Bytes eeprom_block_body(const Bytes& registers) {
    Bytes body = registers;
    body.resize(128 + 37, 0);
    body.push_back(0x01);
    return body;
}

fs::path nvram_file(const fs::path& userData, const std::string& shortName) {
    return userData / "NVRAM" / (shortName + ".nv");
}

struct CabinetImage {
    const char* shortName;
    int linkRole;
    const char* registersHex;
};

// Looked up by set name and link role together, so each set listed here needs one entry per role.
// A pair without an entry takes the plain copy path in prepare.
constexpr std::array<CabinetImage, 4> cabinetImages{{
    {"von2o", 1,
     "334d455341472d0419a34101020001050101010101010b000000a00c05009004000200000000050500050100010100010000"
     "000000000000000000000000000000000000000002007f00c8ce0000200000251200000012007f00c8ce3800c03f00191200"
     "00000b0000000b0033004826470000000000e0057f00e8ce15003406"},
    {"von2o", 2,
     "334d45534147969e19a34101020001050101010101010b000100a00c05009004000200000000050500050100010100010000"
     "000100000000000000000000000000000000000002007f00c8ce0000200000251200000012007f00c8ce3800c03f00191200"
     "00000b0000000b0033004826470000000000e0057f00e8ce15003406"},
    {"spikeout", 1,
     "334d455341471f7810a200040200010001010101010101010003000000000001020000010000000000000000000000000000"
     "0000000000000000000000000000000000000000020001000101010101010101000300000000000102000001000000000000"
     "00000000000000000000000000000000000000000000000000000000"},
    {"spikeout", 2,
     "334d45534147d25b10a200040200010001010101010101010003000000000002020000010000000000000000000000000000"
     "0000000000000000000000000000000000000000020001000101010101010101000300000000000202000001000000000000"
     "00000000000000000000000000000000000000000000000000000000"},
}};

struct SoloImage {
    const char* shortName;
    const char* diagnosticName;
    const char* registersHex;
};

constexpr std::array<SoloImage, 2> soloImages{{
    {"daytona2", "daytona2-single-persistent",
     "334d4553414768f010a2430107000100ff0001ff01011b000002000000000000010100018080000300000808020408080808"
     "020101010101010107070000000000000000000007000100ff0001ff01011b00000200000000000001010001808000030000"
     "08080204080808080201010101010101070700000000000000000000"},
    {"dayto2pe", "dayto2pe-single-persistent",
     "334d45534147aab210a24401070001000100010101011b010002000000000000010100018080000300000801020401010101"
     "0201010101010101070714e80000000000000000070001000100010101011b01000200000000000001010001808000030000"
     "08010204010101010201010101010101070714e80000000000000000"},
}};

// Offsets into the 128 register bytes, not into the file. The last four are the first four plus
// 58. The highest is 89, which is why hasSoloIdentity asks for at least 90 bytes; a higher
// position added here needs that bound raised too.
constexpr std::array<std::size_t, 8> soloIdentityPositions{12, 14, 30, 31, 70, 72, 88, 89};

} // namespace

std::optional<Bytes> Model3NVRAMBlockFile::dataFromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    Bytes out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        // Two digits make one byte, high digit first: "4d" gives 4 * 16 + 13 = 77. The even length
        // checked above keeps i + 1 in range.
        int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::optional<std::uint32_t> Model3NVRAMBlockFile::littleEndianUInt32(const Bytes& bytes, std::size_t offset) {
    // Testing the offset first keeps the unsigned subtraction from wrapping when the offset lies
    // past the end.
    if (offset > bytes.size() || bytes.size() - offset < 4) return std::nullopt;
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

void Model3NVRAMBlockFile::appendLittleEndian(std::uint32_t value, Bytes& out) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Both lengths count the closing NUL, and the total counts the 12 header bytes as well. The
// "93C46" block with the comment "Vestari Solo EEPROM" has lengths 6 and 20 and a 166-byte body,
// so its total is 12 + 6 + 20 + 166 = 204.
void Model3NVRAMBlockFile::appendBlock(std::string_view name, std::string_view comment, const Bytes& body, Bytes& out) {
    const auto nameLength = static_cast<std::uint32_t>(name.size() + 1);
    const auto commentLength = static_cast<std::uint32_t>(comment.size() + 1);
    appendLittleEndian(static_cast<std::uint32_t>(12 + nameLength + commentLength + body.size()), out);
    appendLittleEndian(nameLength, out);
    appendLittleEndian(commentLength, out);
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    out.insert(out.end(), comment.begin(), comment.end());
    out.push_back(0);
    out.insert(out.end(), body.begin(), body.end());
}

// Hops from block to block by the total length until the name matches. In a fresh "daytona2" solo
// file the state block takes 12 + 23 + 21 + 13 = 69 bytes, so the EEPROM block starts at 69 and
// its data at 69 + 12 + 6 + 20 = 107; the result is (107, 128).
std::optional<std::pair<std::size_t, std::size_t>> Model3NVRAMBlockFile::eepromRegisterRange(const Bytes& bytes) {
    // 64-bit sums: the lengths come from a file and must not wrap.
    std::uint64_t p = 0;
    const std::uint64_t size = bytes.size();
    while (p < size) {
        // With 12 bytes left, the three header reads below cannot come back empty, so they may be
        // dereferenced directly.
        if (size - p < 12) return std::nullopt;
        const std::uint64_t total = *littleEndianUInt32(bytes, p);
        const std::uint64_t nameLength = *littleEndianUInt32(bytes, p + 4);
        const std::uint64_t commentLength = *littleEndianUInt32(bytes, p + 8);
        // A total of at least 12 also makes p grow on each round, so the walk ends even on a
        // damaged file. Lengths of at least 1 leave room for the NUL and keep nameLength - 1 from
        // wrapping.
        if (total < 12 || nameLength < 1 || commentLength < 1) return std::nullopt;
        const std::uint64_t end = p + total, nameEnd = p + 12 + nameLength, dataStart = nameEnd + commentLength;
        // Checked before the name is looked at, because the view below reads nameLength - 1 bytes
        // straight from the buffer.
        if (end > size || end < nameEnd || end < dataStart) return std::nullopt;
        std::string_view name(reinterpret_cast<const char*>(bytes.data() + p + 12), nameLength - 1);
        if (name == "93C46") {
            // Callers copy 128 bytes to the returned offset without a further check, so a short
            // EEPROM block must be refused here. The search does not go on to a later block of the
            // same name.
            if (dataStart + 128 > end) return std::nullopt;
            return std::make_pair(static_cast<std::size_t>(dataStart), std::size_t{128});
        }
        p = end;
    }
    return std::nullopt;
}

Bytes Model3NVRAMBlockFile::canonicalNVRAM(std::string_view shortName, const Bytes& registers,
                                           std::string_view stateComment, std::string_view eepromComment,
                                           std::string_view backupComment) {
    Bytes out;
    // The state body is four zero bytes followed by the set's short name and a NUL; for "daytona2"
    // that is 4 + 8 + 1 = 13 bytes.
    Bytes state(4, 0);
    state.insert(state.end(), shortName.begin(), shortName.end());
    state.push_back(0);
    appendBlock("Supermodel NVRAM State", stateComment, state, out);
    appendBlock("93C46", eepromComment, eeprom_block_body(registers), out);
    // The backup RAM starts as 128 KiB of zeros.
    appendBlock("Backup RAM", backupComment, Bytes(131072, 0), out);
    return out;
}

fs::path Model3LinkSessionNVRAM::linkSessionRoot() {
    auto cache = env_value("XDG_CACHE_HOME");
    // An unset, empty or relative XDG_CACHE_HOME falls back to ~/.cache; a relative one would
    // otherwise depend on the working directory.
    fs::path base = cache && fs::path(*cache).is_absolute() ? fs::path(*cache)
                                                             : VestariStoragePaths::homeDirectory() / ".cache";
    return base / "Vestari" / "Model3LinkSessions";
}

// The root is emptied before the new folder is made, so calling this again deletes the folder of a
// session that is still running. The folder returned is the game's user-data folder, with the file
// in its NVRAM subfolder.
Model3LinkSessionNVRAM::PreparedProfile Model3LinkSessionNVRAM::prepare(
    const std::string& shortName, int linkRole, const std::optional<std::string>& diagnosticRoleName,
    const fs::path& normalUserDataURL, FileOperations& files) {
    using namespace Model3NVRAMBlockFile;
    const fs::path root = linkSessionRoot();
    files.createDirectories(root);
    try {
        // Cleaning up is best effort: the inner catch lets the loop go on to the next entry, the
        // outer one covers a root that cannot be listed. Failing to create the folders, in
        // contrast, is passed on to the caller.
        for (const auto& entry : files.contentsOfDirectory(root)) {
            try {
                files.removeItem(entry);
            } catch (const std::exception&) {
                // an entry that cannot go stays; the new session does not need it gone
            }
        }
    } catch (const std::exception&) {
    }
    // A random name keeps the new session apart from old entries that could not be removed.
    const fs::path session = root / UUID::random().text();
    files.createDirectories(session / "NVRAM");
    const fs::path sessionFile = nvram_file(session, shortName);
    const fs::path playerFile = nvram_file(normalUserDataURL, shortName);
    // Role 1 is the master; any other number is called slave.
    const std::string roleWord = linkRole == 1 ? "master" : "slave";

    const CabinetImage* image = nullptr;
    for (const auto& candidate : cabinetImages) {
        if (shortName == candidate.shortName && linkRole == candidate.linkRole) image = &candidate;
    }
    // Without a built-in image the player's file is copied unchanged, or no file is made if the
    // player has none. Only this path uses diagnosticRoleName: "lemans24" with role 2 and no name
    // given yields "lemans24-isolated-slave", while "von2o" with role 2 yields "von2o-slave".
    if (!image) {
        if (files.fileExists(playerFile)) files.copyItem(playerFile, sessionFile);
        return {session, shortName + "-isolated-" + diagnosticRoleName.value_or(roleWord)};
    }
    auto registers = dataFromHex(image->registersHex);
    // Guards the literals in the table above: a mistyped digit or a wrong length stops the launch
    // before anything is written to the session file.
    if (!registers || registers->size() != 128) {
        throw Model3HostError::launchFailed("The built-in Model 3 cabinet profile is invalid.");
    }
    Bytes result;
    if (files.fileExists(playerFile)) {
        result = files.readFile(playerFile);
        auto range = eepromRegisterRange(result);
        if (!range) {
            throw Model3HostError::launchFailed("The existing " + shortName +
                                                " NVRAM is not a compatible Model 3 block file.");
        }
        // Overwrites just the 128 register bytes in the copy held in memory, so the player's
        // backup RAM and the other blocks carry over into the session.
        std::copy(registers->begin(), registers->end(), result.begin() + static_cast<std::ptrdiff_t>(range->first));
    } else {
        result = canonicalNVRAM(shortName, *registers, "Vestari Model 3 link session", "Vestari session EEPROM",
                                "Vestari link session");
    }
    files.writeFileAtomically(sessionFile, result);
    return {session, shortName + "-" + roleWord};
}

// Compares only the identity positions, so registers that differ elsewhere still count as
// matching. Input too short to hold them all counts as a mismatch.
bool Model3SoloNVRAMStore::hasSoloIdentity(const Bytes& registers, const Bytes& expected) {
    if (registers.size() < 90 || expected.size() < 90) return false;
    for (std::size_t position : soloIdentityPositions) {
        if (registers[position] != expected[position]) return false;
    }
    return true;
}

std::optional<Model3SoloNVRAMStore::PreparedProfile> Model3SoloNVRAMStore::prepare(
    const std::string& shortName, const fs::path& applicationSupport, const std::string& legacyUserDataDirectoryName,
    const std::optional<fs::path>& destinationUserDataURL, FileOperations& files) {
    using namespace Model3NVRAMBlockFile;
    const SoloImage* image = nullptr;
    for (const auto& candidate : soloImages) {
        if (shortName == candidate.shortName) image = &candidate;
    }
    // Leaves before any folder is created or file read, which is what lets callers try this for
    // every game.
    if (!image) return std::nullopt;
    auto registers = dataFromHex(image->registersHex);
    if (!registers || registers->size() != 128) throw Model3SoloNVRAMStoreError::invalidBuiltInProfile(shortName);

    const fs::path userData = destinationUserDataURL.value_or(applicationSupport / "Model3Modes" / "Solo");
    files.createDirectories(userData / "NVRAM");
    const fs::path soloFile = nvram_file(userData, shortName);
    const fs::path legacyFile = nvram_file(applicationSupport / legacyUserDataDirectoryName, shortName);

    // Takes the bytes by value and returns them, repaired if need be; the source path serves only
    // the error message. One differing identity byte replaces all 128 registers, whereas matching
    // ones leave the registers as the game last saved them.
    auto restored = [&](Bytes bytes, const fs::path& source, bool& changed) {
        auto range = eepromRegisterRange(bytes);
        if (!range) throw Model3SoloNVRAMStoreError::incompatibleNVRAM(source);
        const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(range->first);
        Bytes current(first, first + 128);
        changed = !hasSoloIdentity(current, *registers);
        if (changed) std::copy(registers->begin(), registers->end(), first);
        return bytes;
    };

    bool changed = false;
    if (files.fileExists(soloFile)) {
        Bytes bytes = restored(files.readFile(soloFile), soloFile, changed);
        // A file whose identity holds is not rewritten.
        if (changed) files.writeFileAtomically(soloFile, bytes);
    } else if (files.fileExists(legacyFile)) {
        // The legacy file is consulted only while no solo file exists, and it is only read. The
        // solo file is written even if nothing had to change, so later starts use that one. An
        // incompatible legacy file throws before the write.
        files.writeFileAtomically(soloFile, restored(files.readFile(legacyFile), legacyFile, changed));
    } else {
        files.writeFileAtomically(soloFile, canonicalNVRAM(shortName, *registers, "Vestari Model 3 Solo",
                                                           "Vestari Solo EEPROM", "Vestari Solo persistent data"));
    }
    return PreparedProfile{userData, image->diagnosticName};
}

} // namespace vestari
