/*
 * Checks an arcade archive, prepares the files MAME will open and drives the runtime behind the
 * vsmame C functions. A load moves from the archive's name and contents through parent, CRC and
 * BIOS checks, and writes to the folder only after they pass; it then stops the old machine and
 * starts the new one. Steps copy a frame and turn the outcome into a status, a report and an
 * occasional log line. The last start paths are shared under a mutex, while the step counter and
 * log sink are atomics. When a start or step fails, the runtime's retained output is shortened
 * into the report.
 */
#include "mame-host/MAMERudovidaCore.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "mame-host/MAMEDriverLookup.h"
#include "mame-host/MAMEROMSetCatalogue.h"
#include "mame-host/MAMEZipArchive.h"
#include "mame-host/ProcessMemory.h"
#include "mame-host/mame_rudovida_embed_probe.h"
#include "platform/Log.h"
#include "platform/StoragePaths.h"

namespace vestari::mame {

namespace {
// Guards the two path strings below. It is not recursive, so code holding it must not call
// mame_last_rom_path, mame_last_bios_directory or RuntimeLastOutput, which lock it again.
std::mutex gMAMEMutex;
std::string gMAMELastROMPath;
std::string gMAMELastBIOSDirectory;
// Counts steps across loads; shutdown alone sets it back to zero.
std::atomic<std::uint64_t> gMAMEStepCounter{0};
std::atomic<void (*)(const std::string&)> gLogSink{nullptr};

constexpr std::size_t kFrameBytes = 640 * 480 * 4;

// The sink pointer is read once, so a concurrent set_mame_log_sink cannot change it between the
// test and the call.
void writeLog(const std::string& line) {
    if (auto sink = gLogSink.load()) sink(line);
    else log_line("mame", "host", line);
}

// A null or zero-sized report is allowed and simply skipped. Longer text is cut to size - 1 bytes
// and still terminated, and the "%s" format keeps percent signs in file names literal.
void writeReport(char* report, std::size_t size, const std::string& text) {
    if (!report || size == 0) return;
    std::snprintf(report, size, "%s", text.c_str());
}

int finish(char* report, std::size_t size, int status, const std::string& text) {
    writeReport(report, size, text);
    return status;
}


// The last two arguments are the sensor and the trigger, both off. Load, reset and shutdown use
// this so that no held trigger carries over to the next machine.
void releaseLightgun() { vestari_mame_rudovida_runtime_set_lightgun(256, 256, 0, 0); }

// Folds each nonzero runtime result into 4, the status callers know as "did not start".
int RuntimeStart(const std::string& shortName, const std::string& folder) {
    return vestari_mame_rudovida_runtime_start_driver(shortName.c_str(), folder.c_str()) == 0 ? 0 : 4;
}

// Eight digits and the terminator fill the nine bytes; leading zeros stay, so 0x1a2b prints as
// 00001a2b.
std::string hex8(std::uint32_t v) {
    char buffer[9];
    std::snprintf(buffer, sizeof buffer, "%08x", v);
    return buffer;
}

// Decides whether an archive outside the catalogue may be tried: letters, digits and underscores,
// then a lower-case ".zip". "abc_1.zip" passes, while "my game.zip", "a.b.zip" and "abc.ZIP" do
// not. Five characters is the shortest name that leaves a stem.
bool validShortName(const std::string& zip) {
    if (zip.size() < 5 || zip.compare(zip.size() - 4, 4, ".zip") != 0) return false;
    const std::string stem = zip.substr(0, zip.size() - 4);
    if (stem.empty()) return false;
    for (char c : stem)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// A lower-case name MAME will open an archive by, made only once every check of the load passed: a load
// that fails leaves the user's folder as it found it.
struct PendingAlias {
    std::string source;
    std::string name;
    std::string failure; // the report when it cannot be made; empty: not needed for the start
};
using PendingAliases = std::vector<PendingAlias>;

// The first alias that cannot be made, or none.
std::optional<std::string> makeAliases(PendingAliases& pending) {
    // A failure does not end the loop: the remaining aliases are still made and the first needed
    // failure is reported. The list is emptied either way, so a second call makes nothing twice.
    std::optional<std::string> failed;
    for (const auto& alias : pending)
        if (!EnsureZipAlias(alias.source, alias.name) && !alias.failure.empty() && !failed) failed = alias.failure;
    pending.clear();
    return failed;
}

// An archive in the folder by MAME's name, any case; a name in other case will need a lower-case alias.
std::string findArchive(const std::string& folder, const std::string& zipName, PendingAliases& pending,
                        const std::string& aliasFailure) {
    // The search ignores case, but the alias is queued only when the spelling differs:
    // "NeoGeo.ZIP" found for "neogeo.zip" queues one, an exact match none. Nothing is written to
    // disk here.
    const std::string real = FindNameIgnoringCase(folder, zipName);
    if (real.empty()) return {};
    const std::string path = JoinPath(folder, real);
    if (real != zipName) pending.push_back({path, zipName, aliasFailure});
    return path;
}

// Tries the main name before the alternate one. The path and name are written only on success, and
// the name is the catalogue's spelling, not the one on disk, so the caller can compare it with
// alternateZipName.
bool ResolveBIOSSetPath(const std::string& folder, const RequiredBIOSSet& set, std::string& path, std::string& name,
                        PendingAliases& pending) {
    const std::string failure = "Unable to prepare runtime BIOS alias for " + set.zipName + ".";
    for (const std::string* candidate : {&set.zipName, &set.alternateZipName}) {
        if (candidate->empty()) continue;
        std::string found = findArchive(folder, *candidate, pending, failure);
        if (!found.empty()) {
            path = found;
            name = *candidate;
            return true;
        }
    }
    return false;
}

// Two names of one file: an archive found under its parent's name in any case may be the game's own.
bool sameFile(const std::string& a, const std::string& b) {
    // An error, such as a file that cannot be examined, counts as two different files.
    std::error_code ec;
    const bool same = std::filesystem::equivalent(a, b, ec);
    return !ec && same;
}

std::string homeFolder() { return VestariStoragePaths::homeDirectory().string(); }
} // namespace

void remember_mame_start(const std::string& archive, const std::string& folder) {
    std::lock_guard lock(gMAMEMutex);
    gMAMELastROMPath = archive;
    gMAMELastBIOSDirectory = folder;
}

std::string mame_last_rom_path() {
    std::lock_guard lock(gMAMEMutex);
    return gMAMELastROMPath;
}
std::string mame_last_bios_directory() {
    std::lock_guard lock(gMAMEMutex);
    return gMAMELastBIOSDirectory;
}
std::uint64_t mame_step_counter() { return gMAMEStepCounter.load(); }
void set_mame_log_sink(void (*sink)(const std::string&)) { gLogSink.store(sink); }

// Shortens raw runtime output for a report: folders are removed, paths are reduced to file names,
// and error lines are preferred to the rest. The result is empty when no line is left.
std::string DigestRuntimeOutput(const std::string& retained, const std::string& romPathFolder,
                                const std::string& homeFolder) {
    if (retained.empty() || retained[0] == '\0') return {};
    std::string text = retained.substr(0, std::min<std::size_t>(retained.size(), 1535));
    if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    // Folder names may hold spaces, which the path rule below stops at: take the known folders out whole.
    auto removeFolder = [&](std::string folder) {
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        // This guard also ends the loop below: an empty folder would become "/" and be replaced by
        // "/" without end.
        if (folder.size() <= 1) return;
        folder += '/';
        for (std::size_t at; (at = text.find(folder)) != std::string::npos;) text.replace(at, folder.size(), "/");
    };
    // The ROM folder must go before the home folder that may contain it. With home "/home/u"
    // removed first, "/home/u/My Roms/x.zip" would become "/My Roms/x.zip", no longer match the
    // ROM folder, and end up as "My Romsx.zip".
    removeFolder(romPathFolder);
    removeFolder(homeFolder);

    static const char* const kErrorWords[] = {"NOT FOUND", "INCORRECT", "WRONG", "Fatal error", "Required files",
                                              "error:"};
    std::vector<std::string> errors, others;
    std::size_t start = 0;
    // The last line needs no newline: its end is set to the text's size, which moves start one
    // past it and ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.empty()) continue;
        // Each path up to the next blank shrinks to its last part: "open /roms/x.zip failed"
        // becomes "open x.zip failed". The search resumes after the inserted name, which holds no
        // slash, so every pass removes at least one.
        for (std::size_t slash = line.find('/'); slash != std::string::npos; slash = line.find('/', slash)) {
            std::size_t stop = line.find_first_of(" \t\n", slash);
            if (stop == std::string::npos) stop = line.size();
            const std::string path = line.substr(slash, stop - slash);
            const std::string tail = path.substr(path.rfind('/') + 1);
            line.replace(slash, stop - slash, tail);
            slash += tail.size();
        }
        bool isError = false;
        for (const char* word : kErrorWords)
            if (line.find(word) != std::string::npos) {
                isError = true;
                break;
            }
        if (isError) errors.push_back(line);
        else if (line.find("unzip: closing archive file") == std::string::npos) others.push_back(line);
    }
    // One error line is enough to drop all ordinary lines.
    const auto& taken = errors.empty() ? others : errors;
    if (taken.empty()) return {};
    std::string digest = "MAME output:";
    // Keeps the newest six lines: with nine taken, the loop starts at index 3. The digest is cut
    // at 1200 bytes, plus three dots.
    for (std::size_t i = taken.size() > 6 ? taken.size() - 6 : 0; i < taken.size(); ++i) {
        digest += "\n" + taken[i];
        if (digest.size() > 1200) {
            digest.resize(1200);
            digest += "...";
            break;
        }
    }
    return digest;
}

// Takes gMAMEMutex through mame_last_bios_directory, so call it without that lock. The folder
// remembered by the last start is the one removed from the text.
std::string RuntimeLastOutput() {
    std::vector<char> buffer(1536, '\0');
    const std::size_t copied = vestari_mame_rudovida_runtime_copy_last_output(buffer.data(), 1536);
    if (copied == 0 || buffer[0] == '\0') return {};
    return DigestRuntimeOutput(std::string(buffer.data(), copied), mame_last_bios_directory(), homeFolder());
}

std::string RuntimeStateLine(const char* tag, const std::uint8_t* pixels, std::size_t length, int width, int height) {
    std::size_t nonBlack = 0;
    // The pixels are read only if the length covers the whole picture at four bytes each, 1228800
    // for 640 x 480. A null pointer or a size of zero gives a count of 0, as in the log line after
    // a load.
    if (pixels && width >= 1 && height >= 1 && length >= std::size_t(width) * height * 4)
        for (std::size_t i = 0; i < std::size_t(width) * height; ++i)
            if (pixels[4 * i] | pixels[4 * i + 1] | pixels[4 * i + 2]) ++nonBlack;
    const ProcessMemory memory = read_process_memory();
    char line[512];
    std::snprintf(line, sizeof line,
                  "Vestari MAME %s running=%d lastResult=%d frame=%dx%d nonBlack=%zu footprintMB=%.1f residentMB=%.1f",
                  tag ? tag : "state", vestari_mame_rudovida_runtime_is_running(),
                  vestari_mame_rudovida_runtime_last_run_result(), width, height, nonBlack,
                  double(memory.footprintBytes) / (1 << 20), double(memory.residentBytes) / (1 << 20));
    return line;
}

void LogRuntimeState(const char* tag, const std::uint8_t* pixels, std::size_t length, int width, int height) {
    writeLog(RuntimeStateLine(tag, pixels, length, width, height));
}

} // namespace vestari::mame

using namespace vestari::mame;

namespace {
// Without a machine backend the checks run whole, and the start says plainly why nothing runs.
bool startRefused() { return !mame_machine_backend(); }
// Lines beyond 1023 characters are cut, which long folder paths can cause.
void logLoad(const std::string& driver, const std::string& zip, const std::string& folder, int status) {
    char line[1024];
    std::snprintf(line, sizeof line, "Vestari MAME load driver=%s zip=%s bios=%s runtimeStatus=%d", driver.c_str(),
                  zip.c_str(), folder.c_str(), status);
    writeLog(line);
}
std::string notPartOfThisBuild(const std::string& subject) {
    return "MAME 0.287 is not part of this build; " + subject + " cannot start.";
}
} // namespace

namespace {
// The step's outcome once the frame was copied (0) or not: the report, the cleared picture of a
// pending or missing frame, and the cadence of the state log.
int finish_step(int copied, std::uint8_t* pixels, std::size_t size, int* width, int* height, char* report,
                std::size_t reportSize) {
    // Steps 1 to 10 are logged, then every 120th, so a running game does not fill the log. The
    // increment is atomic and its result is used for the test, so each step gets its own number.
    const std::uint64_t n = ++gMAMEStepCounter;
    const bool cadence = n < 11 || n % 120 == 0;
    if (copied == 0) {
        if (cadence) LogRuntimeState("frame-ok", pixels, size, width ? *width : 640, height ? *height : 480);
        return finish(report, reportSize, 0, "MAME primglex frame copied.");
    }
    // A buffer smaller than 640 x 480 is left untouched rather than partly cleared, though the
    // reported size is still 640 x 480.
    if (pixels && size >= kFrameBytes) std::memset(pixels, 0, kFrameBytes);
    if (width) *width = 640;
    if (height) *height = 480;
    // A running machine without a new picture is not an error: the status stays 0 and only the
    // report text tells pending from copied. Status 4 is kept for a machine that is gone, which is
    // logged on every step regardless of the cadence.
    if (vestari_mame_rudovida_runtime_is_running()) {
        if (cadence) LogRuntimeState("frame-pending", pixels, size, 640, 480);
        return finish(report, reportSize, 0, "MAME primglex frame pending.");
    }
    LogRuntimeState("frame-runtime-missing", pixels, size, 640, 480);
    std::string text = "MAME primglex runtime is not loaded. lastResult=" +
                       std::to_string(vestari_mame_rudovida_runtime_last_run_result());
    if (const std::string digest = RuntimeLastOutput(); !digest.empty()) text += "\n" + digest;
    return finish(report, reportSize, 4, text);
}

} // namespace

extern "C" {

// Returns 0 once started, 1 for a missing path or a file that cannot be read or prepared, 2 for an
// unsupported name, 4 when the machine does not start and 5 for missing or mismatched set
// contents. The report carries the reason.
int vsmame_load_rom(const char* archivePath, const char* romFolder, char* report, std::size_t reportSize) {
    if (!archivePath || !*archivePath) return finish(report, reportSize, 1, "Missing MAME ROM path.");
    const std::string archive = archivePath;
    const std::string zipName = Basename(archive);
    const SupportedMAMEROMSet* record = find_supported_set_by_zip(zipName);
    // Stands in for a catalogue record when the name is unknown but well formed. It must outlive
    // the record pointer, hence its place outside the block. Its lists are empty, so the CRC and
    // BIOS loops have nothing to check.
    SupportedMAMEROMSet adHoc;
    if (!record) {
        if (!validShortName(zipName))
            return finish(report, reportSize, 2, "This MAME runtime requires a supported short-name .zip ROM set.");
        adHoc.shortName = adHoc.title = zipName.substr(0, zipName.size() - 4);
        adHoc.zipName = zipName;
        record = &adHoc;
    }
    if (!FileExists(archive)) return finish(report, reportSize, 1, zipName + " was not found at the imported ROM path.");
    ZipMemberSet members;
    ZipCRCMap crcs;
    std::string error;
    if (!ReadZipCentralDirectoryMembers(archive, members, error, &crcs))
        return finish(report, reportSize, 1, "Unable to inspect " + zipName + ": " + error);
    // The variant is chosen before the parent lookup, because the parent, the required files and
    // the name MAME opens all follow from the selected set.
    if (const SupportedMAMEROMSet* variant = content_variant(*record, members)) record = variant;
    const SupportedMAMEROMSet& set = *record;
    // Checks and the alias below use the name of the set the content selected.
    const std::string& setZip = set.zipName;
    const std::string folder = romFolder ? romFolder : "";

    // The parent's files count towards the set's own groups and CRCs, while the BIOS checks below
    // look at the game's archive alone.
    ZipMemberSet combined = members;
    ZipCRCMap combinedCRCs = crcs;
    PendingAliases aliases;
    if (auto parent = std::string(mame_parent_archive(set.shortName)); !parent.empty()) {
        // Kept apart from the main list so that it can be dropped when the archive found turns out
        // to be the game itself. Its failure text is empty, so a parent alias that cannot be made
        // does not stop the load.
        PendingAliases parentAlias;
        const std::string parentPath = findArchive(folder, parent, parentAlias, "");
        // RVSCHOOL.ZIP holding the USA set is rvschoolu, and is found again under its parent's name: it is
        // not its own parent.
        if (!parentPath.empty() && !sameFile(parentPath, archive)) {
            aliases.insert(aliases.end(), parentAlias.begin(), parentAlias.end());
            ZipMemberSet parentMembers;
            ZipCRCMap parentCRCs;
            if (!ReadZipCentralDirectoryMembers(parentPath, parentMembers, error, &parentCRCs))
                return finish(report, reportSize, 1, "Unable to inspect " + parent + ": " + error);
            combined.insert(parentMembers.begin(), parentMembers.end());
            for (const auto& [name, crc] : parentCRCs) combinedCRCs.emplace(name, crc); // the game's CRC wins
        }
    }
    if (auto missing = MissingMemberGroups(combined, set.requiredGroups); !missing.empty())
        return finish(report, reportSize, 5, setZip + " is missing required files: " + JoinNames(missing));
    std::vector<std::string> mismatches;
    for (const auto& required : set.requiredCRCs) {
        auto it = combinedCRCs.find(required.member);
        // A listed member that is absent is no mismatch here; absence is reported only through the
        // required groups above.
        if (it != combinedCRCs.end() && it->second != required.crc32)
            mismatches.push_back(required.member + " (expected " + hex8(required.crc32) + ", got " + hex8(it->second) +
                                 ")");
    }
    if (!mismatches.empty()) return finish(report, reportSize, 5, setZip + " has CRC mismatches: " + JoinNames(mismatches));

    // A BIOS set is satisfied in one of three ways: its embedded member is in the game's archive,
    // its files are there directly, or a separate archive in the folder holds them. The first set
    // that fails ends the load.
    for (const auto& bios : set.biosSets) {
        if (!bios.embeddedMember.empty() && members.count(bios.embeddedMember)) continue;
        if (MissingMemberGroups(members, bios.requiredGroups).empty()) continue;
        std::string path, name;
        if (ResolveBIOSSetPath(folder, bios, path, name, aliases)) {
            ZipMemberSet biosMembers;
            if (!ReadZipCentralDirectoryMembers(path, biosMembers, error))
                return finish(report, reportSize, 1, "Unable to inspect " + name + ": " + error);
            if (auto missing = MissingMemberGroups(biosMembers, bios.requiredGroups); !missing.empty())
                return finish(report, reportSize, 5, name + " is missing required files: " + JoinNames(missing));
            // An archive found under the alternate name also needs the main name, so a second
            // alias from the same source is queued with a report that stops the load if it fails.
            if (name == bios.alternateZipName)
                aliases.push_back({path, bios.zipName, "Unable to prepare runtime BIOS alias for " + bios.zipName + "."});
            continue;
        }
        std::vector<std::string> labels;
        for (const auto& group : bios.requiredGroups) labels.push_back(group.label);
        std::string names = bios.zipName;
        if (!bios.alternateZipName.empty()) names += " (or " + bios.alternateZipName + ")";
        return finish(report, reportSize, 5,
                      "Missing device BIOS set: " + names + " must be embedded in or next to " + setZip + "." +
                          " It must contain " + JoinNames(labels) + ".");
    }

    // Every check passed. Without a machine nothing starts, so nothing is made for a start either.
    if (startRefused()) {
        // The previous machine is stopped even though no new one follows; the remembered start
        // paths stay as they were.
        vestari_mame_rudovida_runtime_stop();
        releaseLightgun();
        logLoad(set.shortName, setZip, folder, 4);
        return finish(report, reportSize, 4, notPartOfThisBuild(set.title));
    }
    // The start goes ahead: only now do the names MAME opens appear in the folder.
    if (auto failed = makeAliases(aliases)) return finish(report, reportSize, 1, *failed);

    std::string startArchive = archive;
    std::string startFolder = folder;
    const std::string runtimeFolder = JoinPath(folder, ".vestari-runtime");
    // With tengai.zip in the folder, parent and game are merged into one archive in the runtime
    // folder and the start uses that. Without it the game's own archive is started.
    if (set.shortName == "tengaij" && !mame_parent_archive(set.shortName).empty()) {
        RequiredBIOSSet tengai{"tengai.zip", "", {}, ""};
        std::string parentPath, parentName;
        PendingAliases parentAlias;
        if (ResolveBIOSSetPath(folder, tengai, parentPath, parentName, parentAlias)) {
            // The outcome is not needed here, since the merge reads parentPath directly and not
            // the alias.
            makeAliases(parentAlias);
            if (!EnsureDirectory(runtimeFolder)) return finish(report, reportSize, 1, "Unable to prepare MAME runtime directory.");
            const std::string target = JoinPath(runtimeFolder, "tengaij.zip");
            if (!WriteMergedZip(parentPath, archive, target, error))
                return finish(report, reportSize, 1, "Unable to prepare merged MAME ROM set: " + error);
            startArchive = target;
            startFolder = runtimeFolder;
        }
    }
    // The game's archive has the sound data only as sound.bin, so a copy that also offers it as
    // sound.u32 is written to the runtime folder. The imported archive is only the source.
    if (set.shortName == "soldivid" && !members.count("sound.u32") && members.count("sound.bin")) {
        if (!EnsureDirectory(runtimeFolder)) return finish(report, reportSize, 1, "Unable to prepare MAME runtime directory.");
        const std::string target = JoinPath(runtimeFolder, "soldivid.zip");
        if (!WriteZipWithDuplicateAlias(archive, target, "sound.bin", "sound.u32", error))
            return finish(report, reportSize, 1, "Unable to prepare Sol Divide runtime ROM set: " + error);
        startArchive = target;
        startFolder = runtimeFolder;
    }
    // The archive may carry another spelling or the name of a different variant, so the selected
    // set's name must exist beside it before the start. After a merge or copy, the source is the
    // file in the runtime folder.
    if (!EnsureZipAlias(startArchive, setZip))
        return finish(report, reportSize, 1, "Unable to prepare runtime zip alias for " + setZip + ".");

    // Must come before the start: if that fails, RuntimeLastOutput uses the remembered folder to
    // strip paths from the report.
    remember_mame_start(startArchive, startFolder);
    // The old machine is stopped and its lightgun released before the new driver starts.
    vestari_mame_rudovida_runtime_stop();
    releaseLightgun();
    const int status = RuntimeStart(set.shortName, startFolder);
    logLoad(set.shortName, setZip, startFolder, status);
    if (status != 0) {
        const std::string digest = RuntimeLastOutput();
        return finish(report, reportSize, status,
                      "MAME " + set.title + " runtime did not produce an initial frame." +
                          (digest.empty() ? std::string(" Verify the parent and device ROM sets with MAME 0.287.")
                                          : "\n" + digest));
    }
    writeReport(report, reportSize, "MAME " + set.title + " runtime started.");
    LogRuntimeState("load-started", nullptr, 0, 0, 0);
    return 0;
}

// Exactly 1 from the runtime means yes; a null or empty name is answered without asking it.
bool vsmame_has_driver(const char* shortName) {
    return shortName && *shortName && vestari_mame_rudovida_runtime_has_driver(shortName) == 1;
}

int vsmame_driver_rotation_degrees(const char* shortName) {
    if (!shortName || !*shortName) return 0;
    return vestari_mame_rudovida_runtime_driver_rotation_degrees(shortName);
}

void vsmame_reset(void) { releaseLightgun(); }
void vsmame_set_input_mask(std::uint32_t mask) { vestari_mame_rudovida_runtime_set_input_mask(mask); }
void vsmame_set_input_mask_for_player(std::uint32_t mask, std::uint32_t player) {
    // The runtime takes the player first and the mask second, the reverse of this function; both
    // are 32-bit unsigned, so a swap would compile silently.
    vestari_mame_rudovida_runtime_set_input_mask_for_player(player, mask);
}
void vsmame_set_lightgun(int x, int y, int sensor, int trigger) {
    vestari_mame_rudovida_runtime_set_lightgun(x, y, sensor, trigger);
}
void vsmame_set_analog_input(int steer, int throttle, int brake, int rightX, int rightY) {
    vestari_mame_rudovida_runtime_set_analog_input(steer, throttle, brake, rightX, rightY);
}

int vsmame_step_frame(std::uint8_t* pixels, std::size_t size, int* width, int* height, char* report,
                      std::size_t reportSize) {
    // The size is preset so that the caller has usable values even if the copy leaves them alone.
    // Either pointer may be null.
    if (width) *width = 640;
    if (height) *height = 480;
    const int copied = vestari_mame_rudovida_runtime_copy_frame(pixels, size, width, height,
                                                                mame_runtime_timings().frameWaitMs);
    return finish_step(copied, pixels, size, width, height, report, reportSize);
}

std::size_t vsmame_copy_audio(float* buffer, std::size_t capacity) {
    return vestari_mame_rudovida_runtime_copy_audio(buffer, capacity);
}

void vsmame_reset_audio(void) { vestari_mame_rudovida_runtime_reset_audio(); }

void vsmame_shutdown(void) {
    // The machine is stopped before the lock is taken, so the mutex is not held during the stop.
    // Clearing the counter makes the first ten steps after a shutdown log again.
    vestari_mame_rudovida_runtime_stop();
    std::lock_guard lock(gMAMEMutex);
    gMAMELastROMPath.clear();
    gMAMELastBIOSDirectory.clear();
    gMAMEStepCounter.store(0);
    releaseLightgun();
}

} // extern "C"
