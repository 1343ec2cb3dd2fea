#pragma once
#include <string>

#include "platform/Error.h"

namespace vestari {

// Errors of the DOS start-program choice and of the firmware installs. Their texts are the ones the server client and the DOS archive
// extractor use for the same faults, so the user reads one wording wherever the fault is found.
class LibraryStoreError : public Error {
public:
    enum class Kind {
        unsupportedGame,   // "Unsupported Bramblecast game: " + payload
        invalidPath,       // "Invalid Bramblecast API path: " + payload
        missingDependency, // "Bramblecast does not contain required emulator dependency: " + payload + "."
        unsafeDOSPath,     // "Unsafe path in DOS archive: " + payload
        invalidFBNeoBIOS,  // "Invalid FinalBurn Neo BIOS: " + payload + ". Import the Neo Geo BIOS archive neogeo.zip."
        fileInUse,         // "The file " + payload + " belongs to a game in the library and was not replaced."
        deleteFailed,      // "Could not delete " + payload + "."
        invalidResolvedProfile, // "Bramblecast returned an invalid launch profile: " + payload
    };

    LibraryStoreError(Kind kind, std::string payload);
    static LibraryStoreError unsupportedGame(std::string text) { return {Kind::unsupportedGame, std::move(text)}; }
    static LibraryStoreError invalidPath(std::string text) { return {Kind::invalidPath, std::move(text)}; }
    static LibraryStoreError missingDependency(std::string text) { return {Kind::missingDependency, std::move(text)}; }
    static LibraryStoreError unsafeDOSPath(std::string text) { return {Kind::unsafeDOSPath, std::move(text)}; }
    static LibraryStoreError invalidFBNeoBIOS(std::string name) { return {Kind::invalidFBNeoBIOS, std::move(name)}; }
    static LibraryStoreError fileInUse(std::string name) { return {Kind::fileInUse, std::move(name)}; }
    static LibraryStoreError deleteFailed(std::string text) { return {Kind::deleteFailed, std::move(text)}; }
    static LibraryStoreError invalidResolvedProfile(std::string text) {
        return {Kind::invalidResolvedProfile, std::move(text)};
    }

    Kind kind() const { return kind_; }
    const std::string& payload() const { return payload_; }
    std::string description() const override;

private:
    Kind kind_;
    std::string payload_;
};

} // namespace vestari
