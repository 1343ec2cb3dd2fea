#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/FileOperations.h"

namespace vestari {

// Why a DOS archive was refused; description() is the text shown.
class DOSArchiveError : public Error {
public:
    enum class Kind {
        invalidEntry,
        caseCollision,
        tooManyEntries,
        archiveTooLarge,
        extractedDataTooLarge,
        compressionRatioTooHigh,
        fileTooLarge,
        extractionFailed,
        unsafeLink,
    };
    static DOSArchiveError invalidEntry(std::string path) { return {Kind::invalidEntry, std::move(path), 0, 0}; }
    static DOSArchiveError caseCollision(std::string path) { return {Kind::caseCollision, std::move(path), 0, 0}; }
    static DOSArchiveError tooManyEntries(std::int64_t count) { return {Kind::tooManyEntries, "", count, 0}; }
    static DOSArchiveError archiveTooLarge(std::int64_t size) { return {Kind::archiveTooLarge, "", size, 0}; }
    static DOSArchiveError extractedDataTooLarge(std::int64_t total) { return {Kind::extractedDataTooLarge, "", total, 0}; }
    static DOSArchiveError compressionRatioTooHigh(double ratio) { return {Kind::compressionRatioTooHigh, "", 0, ratio}; }
    static DOSArchiveError fileTooLarge(std::string path, std::int64_t size) {
        return {Kind::fileTooLarge, std::move(path), size, 0};
    }
    static DOSArchiveError extractionFailed(std::string message) {
        return {Kind::extractionFailed, std::move(message), 0, 0};
    }
    static DOSArchiveError unsafeLink() { return {Kind::unsafeLink, "", 0, 0}; }

    Kind kind() const { return kind_; }
    std::string description() const override;

private:
    DOSArchiveError(Kind kind, std::string text, std::int64_t number, double ratio);
    Kind kind_;
    std::string text_;
    std::int64_t number_;
    double ratio_;
};

// What the DOS extractor accepts; every limit is inclusive: a value equal to it passes.
struct DOSArchiveLimits {
    std::int64_t archiveSize = 8'589'934'592;
    std::int64_t entryCount = 20'000;
    std::int64_t fileSize = 2'147'483'648;
    std::int64_t totalSize = 8'589'934'592;
    double compressionRatio = 500;
};

// Unpacks a DOS game's archive (any format libarchive reads) after checking its whole listing: unsafe,
// colliding or special names, links, entry count, member and total sizes and the compression ratio. Bytes
// are counted again as they are written, every write through `files` is checked, and what landed is checked
// once more on disk and read back.
class DOSArchiveExtractor {
public:
    using Limits = DOSArchiveLimits;

    // The destination is emptied and made only once every check of the listing passed; a failure after that
    // (a failed write passes through with the system's reason) removes the destination again.
    static void extract(const std::filesystem::path& archive, const std::filesystem::path& destination,
                        FileOperations& files = FileOperations::real(), const Limits& limits = {});

    // A member name folded for collisions: case and diacritics ignored, so "GAME.EXE" meets "game.exe" and
    // "é" meets "e".
    static std::string collisionKey(std::string_view normalizedPath);
};

} // namespace vestari
