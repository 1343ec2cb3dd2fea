#pragma once
#include <string>

#include "platform/Error.h"

namespace vestari {

// Why a picked ZIP archive could not be imported, beyond what ROMImportError says of single files.
class ArchiveImportError : public Error {
public:
    enum class Kind {
        emptyArchive,     // "The ZIP archive " + archive + " holds no file."
        memberUnreadable, // "The game " + member + " could not be taken out of " + archive + "."
        damagedArchive,   // "The ZIP archive " + archive + " is damaged and cannot be read."
    };

    static ArchiveImportError emptyArchive(std::string archive) { return {Kind::emptyArchive, std::move(archive), {}}; }
    static ArchiveImportError damagedArchive(std::string archive) { return {Kind::damagedArchive, std::move(archive), {}}; }
    static ArchiveImportError memberUnreadable(std::string archive, std::string member) {
        return {Kind::memberUnreadable, std::move(archive), std::move(member)};
    }

    Kind kind() const { return kind_; }
    const std::string& archive() const { return archive_; }
    const std::string& member() const { return member_; }
    std::string description() const override;

private:
    ArchiveImportError(Kind kind, std::string archive, std::string member)
        : kind_(kind), archive_(std::move(archive)), member_(std::move(member)) {}

    Kind kind_;
    std::string archive_;
    std::string member_;
};

} // namespace vestari
