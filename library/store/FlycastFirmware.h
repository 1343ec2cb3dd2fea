#pragma once
#include <filesystem>
#include <set>
#include <string>

#include "library/model/ConsoleKind.h"
#include "platform/Bytes.h"
#include "platform/Error.h"
#include "platform/FileOperations.h"

// The boot-firmware archives Flycast reads for NAOMI, NAOMI 2 and Atomiswave boards, as the store installs and
// checks them. An archive counts as the board's firmware when its central directory names a recognised boot ROM.
namespace vestari {

class FlycastFirmwareError : public Error {
public:
    enum class Kind { invalidBIOS, invalidNaomi2BIOS, invalidAtomiswaveBIOS };
    explicit FlycastFirmwareError(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    std::string description() const override;

private:
    Kind kind_;
};

namespace flycast_firmware {

// The NAOMI 2 names for naomi2, the NAOMI names for every other platform (lower case).
const std::set<std::string>& recognizedBIOSNames(ConsoleKind console);
const std::set<std::string>& atomiswaveBIOSNames();

// True when a central-directory record of the bytes names, by its lower-cased last path component, one of names.
bool archiveNamesEntry(const Bytes& archive, const std::set<std::string>& names);

// Reads the archive (read errors pass on) and throws error unless it names one of the entries.
void validateBIOSArchive(FileOperations& files, const std::filesystem::path& archive,
                         const std::set<std::string>& names, FlycastFirmwareError::Kind error);
// The board's names and error: invalidNaomi2BIOS for naomi2, invalidBIOS otherwise.
void validateBIOSArchive(FileOperations& files, const std::filesystem::path& archive, ConsoleKind console);

} // namespace flycast_firmware
} // namespace vestari
