/*
 * Locates the DOSBox Staging executable and puts a fresh copy of the mouse-release key map into a
 * game's runtime folder. A missing item is thrown as NESCoreError::unsupportedFormat, so a DOS
 * load stops with a readable message.
 */
#include "external-apps/DOSBoxStagingRuntimeResolver.h"

#include "platform/ExternalProgramResolver.h"
#include "platform/Process.h"
#include "session/NESCoreError.h"

namespace vestari {

namespace fs = std::filesystem;

fs::path DOSBoxStagingRuntimeResolver::executableURL() {
    if (auto path = ExternalProgramResolver::resolve(ExternalProgramResolver::dosboxStaging())) return *path;
    throw NESCoreError::unsupportedFormat(runtimeMissingMessage);
}

fs::path DOSBoxStagingRuntimeResolver::installMapper(const fs::path& runtimeDirectory) {
    return installMapper(runtimeDirectory, executable_directory());
}

fs::path DOSBoxStagingRuntimeResolver::installMapper(const fs::path& runtimeDirectory, const fs::path& resourcesDirectory) {
    const fs::path source = resourcesDirectory / mapperFileName;
    std::error_code ec;
    if (resourcesDirectory.empty() || !fs::exists(fs::symlink_status(source, ec)))
        throw NESCoreError::unsupportedFormat("DOSBox mouse-release key map is missing from this Halcyra build.");
    const fs::path destination = runtimeDirectory / mapperFileName;
    // copy_file without options fails on an existing destination, so the old map goes first.
    // symlink_status also finds a dangling link, which a check that follows links would report as
    // absent.
    if (fs::exists(fs::symlink_status(destination, ec))) fs::remove_all(destination);
    fs::copy_file(source, destination);
    return destination;
}

} // namespace vestari
