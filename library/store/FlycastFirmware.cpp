/*
 * Decides whether a zip file counts as a board's firmware by looking for one accepted boot ROM
 * name among the member names of its central directory; member contents are not compared. The
 * ConsoleKind overload picks names and error and hands them to the general one. It does not pick
 * the Atomiswave names or error, which have to be given to the general overload.
 */
#include "library/store/FlycastFirmware.h"

#include "library/store/ReviewROMPackage.h"
#include "library/store/StoreNames.h"
#include "platform/ZipArchive.h"

namespace vestari {

std::string FlycastFirmwareError::description() const {
    switch (kind_) {
    case Kind::invalidBIOS:
        return "Invalid naomi.zip BIOS set. The archive does not contain a recognized NAOMI boot ROM.";
    case Kind::invalidNaomi2BIOS:
        return "Invalid naomi2.zip BIOS set. The archive does not contain a recognized NAOMI 2 boot ROM.";
    case Kind::invalidAtomiswaveBIOS:
        return "Invalid awbios.zip BIOS set. The archive does not contain a recognized Atomiswave boot ROM.";
    }
    return {};
}

namespace flycast_firmware {

const std::set<std::string>& recognizedBIOSNames(ConsoleKind console) {
    // Built at the first call and kept for the program's life, so the returned reference stays
    // valid. Entries must be lower case, because the lookup lower-cases only the member's name.
    static const std::set<std::string> naomi = {"epr-21576h.ic27", "epr-21576g.ic27", "epr-21576h_multi.ic27",
                                                "epr-21577h.ic27", "epr-21577g.ic27", "epr-21578h.ic27",
                                                "epr-21578g.ic27", "epr-21579d.ic27"};
    static const std::set<std::string> naomi2 = {"epr-23605c.ic27", "epr-23605b.ic27", "epr-23607c.ic27",
                                                 "epr-23607b.ic27", "epr-23608c.ic27", "epr-23608b.ic27",
                                                 "epr-23609b.ic27", "epr-23605c_multi.ic27"};
    return console == ConsoleKind::naomi2 ? naomi2 : naomi;
}

const std::set<std::string>& atomiswaveBIOSNames() {
    static const std::set<std::string> names = {"bios0.ic23", "bios1.ic23", "fpr-24363.ic48"};
    return names;
}

bool archiveNamesEntry(const Bytes& archive, const std::set<std::string>& names) {
    auto members = zip::centralDirectory(archive);
    // Bytes without a readable central directory give false, so validation reports them with the
    // same error as an archive lacking the ROM.
    if (!members) return false;
    for (const auto& member : *members) {
        auto name = member.name();
        if (!name) continue;
        // Folders and case do not matter: "roms/EPR-21576H.IC27" is compared as "epr-21576h.ic27".
        if (names.contains(store_names::ascii_lowercased(store_names::last_path_component(*name)))) return true;
    }
    return false;
}

void validateBIOSArchive(FileOperations& files, const std::filesystem::path& archive,
                         const std::set<std::string>& names, FlycastFirmwareError::Kind error) {
    if (!archiveNamesEntry(files.readFile(archive), names)) throw FlycastFirmwareError(error);
}

void validateBIOSArchive(FileOperations& files, const std::filesystem::path& archive, ConsoleKind console) {
    validateBIOSArchive(files, archive, recognizedBIOSNames(console),
                        console == ConsoleKind::naomi2 ? FlycastFirmwareError::Kind::invalidNaomi2BIOS
                                                       : FlycastFirmwareError::Kind::invalidBIOS);
}

} // namespace flycast_firmware
} // namespace vestari
