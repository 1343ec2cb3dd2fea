/*
 * Builds the English sentence for a failed ZIP import from the stored kind, the archive name and,
 * for an unreadable member, its name.
 */
#include "library/model/ArchiveImportError.h"

namespace vestari {

std::string ArchiveImportError::description() const {
    switch (kind_) {
    case Kind::emptyArchive: return "The ZIP archive " + archive_ + " holds no file.";
    case Kind::memberUnreadable: return "The game " + member_ + " could not be taken out of " + archive_ + ".";
    case Kind::damagedArchive: return "The ZIP archive " + archive_ + " is damaged and cannot be read.";
    }
    return {};
}

} // namespace vestari
