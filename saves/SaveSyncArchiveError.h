/*
 * Carries the reason an archive was refused as data, so that callers can test it without reading
 * the message. Archive checks throw through the static makers, which pair a kind with the path; an
 * archive refused for its size has no such entry and gets its own type.
 */
#pragma once
#include <cstdint>
#include <string>

#include "platform/Error.h"

namespace vestari {

// Why an archive was refused; every case names the entry at fault.
class SaveSyncArchiveError : public Error {
public:
    // missingFile serves both directions: a record without a payload on import, and a save absent
    // from disk on export.
    enum class Kind { invalidRelativePath, duplicateFile, missingFile, checksumMismatch, sizeMismatch, unexpectedFile };

    SaveSyncArchiveError(Kind kind, std::string path) : kind_(kind), path_(std::move(path)) {}
    static SaveSyncArchiveError invalidRelativePath(std::string p) { return {Kind::invalidRelativePath, std::move(p)}; }
    static SaveSyncArchiveError duplicateFile(std::string p) { return {Kind::duplicateFile, std::move(p)}; }
    static SaveSyncArchiveError missingFile(std::string p) { return {Kind::missingFile, std::move(p)}; }
    static SaveSyncArchiveError checksumMismatch(std::string p) { return {Kind::checksumMismatch, std::move(p)}; }
    static SaveSyncArchiveError sizeMismatch(std::string p) { return {Kind::sizeMismatch, std::move(p)}; }
    static SaveSyncArchiveError unexpectedFile(std::string p) { return {Kind::unexpectedFile, std::move(p)}; }

    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }
    std::string description() const override;

    // Compares kind and path, which together determine the description.
    bool operator==(const SaveSyncArchiveError& other) const { return kind_ == other.kind_ && path_ == other.path_; }

private:
    Kind kind_;
    std::string path_;
};

// An archive above the size the import accepts (read from a file or received from the server).
class SaveSyncArchiveTooLargeError : public Error {
public:
    // The limit goes into the message alone; just byteCount can be read back.
    SaveSyncArchiveTooLargeError(std::uint64_t byteCount, std::uint64_t limit);
    std::uint64_t byteCount() const { return byteCount_; }

private:
    std::uint64_t byteCount_;
};

} // namespace vestari
