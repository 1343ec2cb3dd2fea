/*
 * Keeps a fault's kind and its one piece of detail apart and joins them into a sentence only when
 * a description is asked for, so a handler can branch on the kind or read the bare detail.
 */
#include "library/store/StoreErrors.h"

namespace vestari {

LibraryStoreError::LibraryStoreError(Kind kind, std::string payload)
    : Error(), kind_(kind), payload_(std::move(payload)) {}

std::string LibraryStoreError::description() const {
    switch (kind_) {
    case Kind::unsupportedGame: return "Unsupported Bramblecast game: " + payload_;
    case Kind::invalidPath: return "Invalid Bramblecast API path: " + payload_;
    case Kind::missingDependency: return "Bramblecast does not contain required emulator dependency: " + payload_ + ".";
    case Kind::unsafeDOSPath: return "Unsafe path in DOS archive: " + payload_;
    case Kind::invalidFBNeoBIOS:
        return "Invalid FinalBurn Neo BIOS: " + payload_ + ". Import the Neo Geo BIOS archive neogeo.zip.";
    case Kind::fileInUse: return "The file " + payload_ + " belongs to a game in the library and was not replaced.";
    case Kind::deleteFailed: return "Could not delete " + payload_ + ".";
    case Kind::invalidResolvedProfile: return "Bramblecast returned an invalid launch profile: " + payload_;
    }
    // No case falls through to here; this return only covers a value outside the enumerators, and
    // then the bare payload still tells something.
    return payload_;
}

} // namespace vestari
