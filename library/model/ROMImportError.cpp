/*
 * Builds import errors and words them for the alert. A static function for each kind joins the
 * kind to its payload, and errorDescription later puts that payload into the kind's sentence. The
 * payload is stored exactly as given, and its meaning follows the kind: an extension, a path, a
 * file name or a detail. A new kind needs an enumerator, a static function and a case in the
 * switch.
 */
#include "library/model/ROMImportError.h"

#include <utility>

namespace vestari {

ROMImportError::ROMImportError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}

// The braces call the constructor with the kind. The text is taken by value and moved on, so a
// caller's temporary is not copied on its way into payload_.
ROMImportError ROMImportError::unsupportedFileExtension(std::string s) { return {Kind::unsupportedFileExtension, std::move(s)}; }
ROMImportError ROMImportError::missingImportedFile(std::string s) { return {Kind::missingImportedFile, std::move(s)}; }
ROMImportError ROMImportError::invalidDescriptorPackageDirectory(std::string s) {
    return {Kind::invalidDescriptorPackageDirectory, std::move(s)};
}
ROMImportError ROMImportError::missingPlayStationCueTrack(std::string s) { return {Kind::missingPlayStationCueTrack, std::move(s)}; }
ROMImportError ROMImportError::missingSaturnCueTrack(std::string s) { return {Kind::missingSaturnCueTrack, std::move(s)}; }
ROMImportError ROMImportError::missingPCFXDiscFile(std::string s) { return {Kind::missingPCFXDiscFile, std::move(s)}; }
ROMImportError ROMImportError::missing3DODiscFile(std::string s) { return {Kind::missing3DODiscFile, std::move(s)}; }
ROMImportError ROMImportError::missingDreamcastGDITrack(std::string s) { return {Kind::missingDreamcastGDITrack, std::move(s)}; }
ROMImportError ROMImportError::invalidSaturnBIOS(std::string s) { return {Kind::invalidSaturnBIOS, std::move(s)}; }
ROMImportError ROMImportError::invalidSaturnISO(std::string s) { return {Kind::invalidSaturnISO, std::move(s)}; }
ROMImportError ROMImportError::invalidPCFXBIOS(std::string s) { return {Kind::invalidPCFXBIOS, std::move(s)}; }
ROMImportError ROMImportError::invalid3DOBIOS(std::string s) { return {Kind::invalid3DOBIOS, std::move(s)}; }
ROMImportError ROMImportError::invalidPC98Firmware(std::string s) { return {Kind::invalidPC98Firmware, std::move(s)}; }
// Takes no text because its sentence has no place for one.
ROMImportError ROMImportError::unsupportedReviewPackage() { return {Kind::unsupportedReviewPackage, {}}; }

std::string ROMImportError::errorDescription() const {
    const std::string& p = payload_;
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new kind that has no text yet.
    switch (kind_) {
    case Kind::unsupportedFileExtension:
        // A file without an extension gives an empty payload, which would leave the sentence
        // hanging; it reads "Unsupported ROM extension: none" instead.
        return "Unsupported ROM extension: " + (p.empty() ? std::string("none") : p);
    case Kind::missingImportedFile:
        return "Imported ROM is missing: " + p;
    case Kind::invalidDescriptorPackageDirectory:
        return "Disc package folder is invalid: " + p;
    case Kind::missingPlayStationCueTrack:
        // The payload stands in mid-text and the full stop follows it here, so "track02.bin" must
        // come without punctuation of its own.
        return "Missing PS1 cue track file: " + p + ". Import the complete package or select its containing folder.";
    case Kind::missingSaturnCueTrack:
        return "Missing Saturn cue track file: " + p;
    case Kind::missingPCFXDiscFile:
        return "Missing PC-FX disc file: " + p;
    case Kind::missing3DODiscFile:
        return "Missing 3DO disc file: " + p;
    case Kind::missingDreamcastGDITrack:
        return "Missing Dreamcast GDI track file: " + p;
    case Kind::invalidSaturnBIOS:
        return "Invalid Saturn BIOS: " + p;
    case Kind::invalidSaturnISO:
        return "Invalid Saturn 2048-byte ISO image: " + p;
    case Kind::invalidPCFXBIOS:
        return "Invalid PC-FX BIOS: " + p +
               ". Import either the standard BIOS (CRC32 76FFB97A) or the Der Langrisser FX Chinese BIOS (CRC32 7D8F1FAB).";
    case Kind::invalid3DOBIOS:
        return "Invalid 3DO BIOS: " + p + ". Import 3do.zip or a recognized Opera BIOS such as panafz1.bin.";
    case Kind::invalidPC98Firmware:
        return "Invalid PC-98 firmware: " + p +
               ". Use a known NP2kai BIOS, ITF, sound ROM, or a 2048 x 2048 1-bit PC-98 font bitmap.";
    case Kind::unsupportedReviewPackage:
        return "The ZIP package does not contain a supported ROM file.";
    }
    // Reached only when kind_ holds a value outside the enumerators, for instance after a cast.
    return {};
}

} // namespace vestari
