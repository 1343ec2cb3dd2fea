#pragma once
#include <filesystem>

namespace vestari {

// The DOSBox Staging executable DOS games run in, and our mouse-release key map. Both look at the file
// system afresh on every call.
class DOSBoxStagingRuntimeResolver {
public:
    static constexpr const char* mapperFileName = "Halcyra-DOSBox-0.82.2.map";

    // Debian ships no DOSBox Staging, so the message says where one is looked for.
    static constexpr const char* runtimeMissingMessage =
        "DOSBox Staging runtime is missing from this Halcyra build. Install DOSBox Staging and put dosbox-staging on "
        "PATH, or set VESTARI_DOSBOX_STAGING_APP to its executable.";

    // Throws NESCoreError::unsupportedFormat(runtimeMissingMessage).
    static std::filesystem::path executableURL();
    // Replaces the key map in the runtime folder with our current one and returns its path. Throws
    // NESCoreError::unsupportedFormat("DOSBox mouse-release key map is missing from this Halcyra build.")
    // or the file-system error of removing or copying.
    static std::filesystem::path installMapper(const std::filesystem::path& runtimeDirectory);
    // The same with the key map taken from the given resources folder.
    static std::filesystem::path installMapper(const std::filesystem::path& runtimeDirectory,
                                               const std::filesystem::path& resourcesDirectory);
};

} // namespace vestari
