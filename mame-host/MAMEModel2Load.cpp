// Sega Model 2 sets: one device archive to check, two versions under one name, then the start.
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "mame-host/MAMEDriverLookup.h"
#include "mame-host/MAMERudovidaCore.h"
#include "mame-host/MAMEZipArchive.h"
#include "mame-host/mame_rudovida_embed_probe.h"

using namespace vestari::mame;

namespace {
const std::set<std::string>& supportedModel2Sets() {
    static const std::set<std::string> names(k_model2_drivers.begin(), k_model2_drivers.end());
    return names;
}

// Sets that start without the segabill.zip check; any other supported set must have that archive
// in its ROM folder.
const std::set<std::string>& originalBoardSets() {
    static const std::set<std::string> names = {"daytona",  "daytona93", "daytonagtx", "daytonam", "daytonas", "daytonase",
                                                "daytonat", "daytonata", "desert",     "vcop",     "vcopa"};
    return names;
}

// Gives every exit the same shape: the text goes to the caller's buffer, cut to fit and
// terminated, and the status is passed through. A null or zero-sized buffer loses the text but not
// the status.
int finish(char* report, std::size_t size, int status, const std::string& text) {
    if (report && size) std::snprintf(report, size, "%s", text.c_str());
    return status;
}
} // namespace

// Returns 0 when started, 1 for a missing path or file, 2 for a wrong extension or unknown set, 4
// when there is no backend or the start is refused, and 5 for a device archive that is absent or
// unsuitable. The archive checks come first, so a bad import leaves a running game alone.
extern "C" int vsmame_load_model2_rom(const char* archivePath, const char* romFolder, char* report,
                                      std::size_t reportSize) {
    if (!archivePath || !*archivePath) return finish(report, reportSize, 1, "Missing Model 2 ROM path.");
    const std::string archive = archivePath;
    if (!FileExists(archive)) return finish(report, reportSize, 1, "The imported Model 2 ROM archive was not found.");
    const std::string zipName = Basename(archive);
    // The length test turns away a bare ".zip", which would leave an empty short name. For
    // daytona.zip, 11 - 4 leaves the 7 characters of daytona.
    if (zipName.size() <= 4 || zipName.compare(zipName.size() - 4, 4, ".zip") != 0)
        return finish(report, reportSize, 2, "Model 2 ROM sets must be .zip archives.");
    const std::string shortName = zipName.substr(0, zipName.size() - 4);
    if (!supportedModel2Sets().count(shortName))
        return finish(report, reportSize, 2, "This archive is not a recognized Sega Model 2 ROM short name.");
    // Without a ROM folder from the caller, the archive's own folder serves for the device lookup
    // and the start.
    const std::string folder = romFolder && *romFolder ? std::string(romFolder) : DirectoryName(archive);

    std::string deviceAlias; // the device archive to link by its lower-case name, once the start goes ahead
    if (!originalBoardSets().count(shortName)) {
        // The name comes back as spelled on disk, so it can be opened here and compared with the
        // lower-case form below.
        const std::string real = FindNameIgnoringCase(folder, "segabill.zip");
        if (real.empty())
            return finish(report, reportSize, 5,
                          "Missing Model 2 device set: segabill.zip must be imported next to the game ROM.");
        const std::string path = JoinPath(folder, real);
        ZipMemberSet members;
        std::string error;
        // An unreadable archive and one without the expected member are answered alike, with
        // status 5.
        if (!ReadZipCentralDirectoryMembers(path, members, error) || !members.count("epr-18022.ic2"))
            return finish(report, reportSize, 5,
                          "Invalid segabill.zip: expected epr-18022.ic2 for the Sega Billboard device.");
        // MAME opens the device archive by its lower-case name.
        if (real != "segabill.zip") deviceAlias = path;
    }
    std::string driver = shortName;
    // Two versions share the name hotd.zip, and the member list tells them apart: without
    // epr-19696a.15 the driver becomes hotdo. If the list can't be read, hotd is kept and the
    // start decides.
    if (shortName == "hotd") {
        ZipMemberSet members;
        std::string error;
        if (ReadZipCentralDirectoryMembers(archive, members, error) && !members.count("epr-19696a.15")) driver = "hotdo";
    }
    // From here on the previous game is stopped, even if this start is then refused. The control
    // values outlive a stop, so they are set back before the next machine can read them.
    vestari_mame_rudovida_runtime_stop();
    vestari_mame_rudovida_runtime_set_lightgun(256, 256, 0, 0);
    vestari_mame_rudovida_runtime_set_analog_input(128, 0, 0, 128, 128);
    // A refused start links nothing into the user's folder.
    if (!mame_machine_backend())
        return finish(report, reportSize, 4, "MAME 0.287 is not part of this build; " + driver + " cannot start.");
    if (!deviceAlias.empty()) EnsureZipAlias(deviceAlias, "segabill.zip");
    // The game archive too: "HOTD.ZIP" would not be found by MAME.
    if (DirectoryName(archive) == folder) EnsureZipAlias(archive, zipName);
    // On refusal the runtime's last output is added to the report; when there is none, a general
    // hint takes its place.
    if (vestari_mame_rudovida_runtime_start_driver(driver.c_str(), folder.c_str()) != 0) {
        const std::string digest = RuntimeLastOutput();
        return finish(report, reportSize, 4,
                      "MAME Model 2 runtime rejected " + zipName + "." +
                          (digest.empty() ? std::string(" Verify the parent and device ROM sets with MAME 0.287.")
                                          : "\n" + digest));
    }
    // Reached only after a successful start, so a refused one is not remembered.
    remember_mame_start(archive, folder);
    return finish(report, reportSize, 0, "MAME Model 2 " + driver + " runtime started.");
}
