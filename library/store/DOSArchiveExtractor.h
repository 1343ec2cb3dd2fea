#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/Error.h"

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

// Unpacks a DOS game's archive (any format libarchive reads) after checking its whole listing: unsafe or
// colliding names, links, entry count, member and total sizes and the compression ratio. Members are written
// by us, each resolved inside the destination; what landed is checked again on disk.
class DOSArchiveExtractor {
public:
    static constexpr std::int64_t maximumArchiveSize = 8'589'934'592;
    static constexpr std::int64_t maximumEntryCount = 20'000;
    static constexpr std::int64_t maximumFileSize = 2'147'483'648;
    static constexpr std::int64_t maximumTotalSize = 8'589'934'592;
    static constexpr double maximumCompressionRatio = 500;

    static void extract(const std::filesystem::path& archive, const std::filesystem::path& destination);
};

} // namespace vestari
