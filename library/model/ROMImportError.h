/*
 * Describes a failed import as a kind for code to branch on and a text for the user. Errors are
 * meant to be made through the static functions, which keep kind and payload matched. Code that
 * knows only the Error base gets the same wording through description().
 */
#pragma once
#include <string>

#include "platform/Error.h"

namespace vestari {

// Why a file could not be taken into the library; description() is the alert text.
class ROMImportError : public Error {
public:
    // errorDescription must have a case for each of these; a kind without one yields an empty
    // text.
    enum class Kind {
        unsupportedFileExtension,
        missingImportedFile,
        invalidDescriptorPackageDirectory,
        missingPlayStationCueTrack,
        missingSaturnCueTrack,
        missingPCFXDiscFile,
        missing3DODiscFile,
        missingDreamcastGDITrack,
        invalidSaturnBIOS,
        invalidSaturnISO,
        invalidPCFXBIOS,
        invalid3DOBIOS,
        invalidPC98Firmware,
        unsupportedReviewPackage,
    };

    // Accepts any pairing of kind and text without checking it.
    ROMImportError(Kind kind, std::string payload);

    // The extension may be empty, which is worded as "none".
    static ROMImportError unsupportedFileExtension(std::string extension);
    static ROMImportError missingImportedFile(std::string path);
    static ROMImportError invalidDescriptorPackageDirectory(std::string path);
    static ROMImportError missingPlayStationCueTrack(std::string name);
    static ROMImportError missingSaturnCueTrack(std::string name);
    static ROMImportError missingPCFXDiscFile(std::string name);
    static ROMImportError missing3DODiscFile(std::string name);
    static ROMImportError missingDreamcastGDITrack(std::string name);
    static ROMImportError invalidSaturnBIOS(std::string detail);
    static ROMImportError invalidSaturnISO(std::string detail);
    static ROMImportError invalidPCFXBIOS(std::string detail);
    static ROMImportError invalid3DOBIOS(std::string detail);
    static ROMImportError invalidPC98Firmware(std::string detail);
    static ROMImportError unsupportedReviewPackage();

    Kind kind() const { return kind_; }
    // The text the importer gave; empty for unsupportedReviewPackage.
    const std::string& payload() const { return payload_; }

    // Same as description(); the name the alerts use.
    std::string errorDescription() const;
    std::string description() const override { return errorDescription(); }

    // Both parts must match: two missing Saturn tracks with different names are different errors.
    bool operator==(const ROMImportError& other) const {
        return kind_ == other.kind_ && payload_ == other.payload_;
    }

private:
    // No method changes either member after construction; only assigning a whole error replaces
    // them.
    Kind kind_;
    std::string payload_;
};

} // namespace vestari
