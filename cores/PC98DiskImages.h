#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "library/model/LaunchProfiles.h"
#include "library/model/PC98FATVolume.h"
#include "platform/Bytes.h"

namespace vestari {

// What to boot for a PC-98 hard-disk image, and the generated boot floppy and command file.
// Failures throw NESCoreError::unsupportedFormat with the user's message; file-system errors pass
// through unchanged.
struct PC98DiskImages {
    static std::filesystem::path validateBootableHDI(const std::filesystem::path& url,
                                                     const std::optional<PC98DOSLaunchProfile>& launchProfile);
    static bool isBootableDOSSystemDisk(const Bytes& data) { return PC98FATVolume::isBootableDOSSystemDisk(data); }
    static std::filesystem::path validatedDOSSystemDiskURL();
    static std::filesystem::path dosSystemDiskURL();
    static std::filesystem::path writeLauncher(const std::filesystem::path& systemDiskURL,
                                               const std::filesystem::path& hardDiskURL,
                                               const std::optional<PC98DOSLaunchProfile>& launchProfile);
    static Bytes autoexecData(const PC98DOSLaunchProfile& profile);
    static bool isSafeDOSCommandComponent(const std::string& text);
    // "IO      SYS" -> "IO.SYS"
    static std::string displayDOSFileName(const std::string& name);
};

} // namespace vestari
