#include "library/store/DOSArchiveExtractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <cstdio>
#include <sys/stat.h>

#include <cerrno>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "library/store/DOSPathSafety.h"
#include "library/store/StoreNames.h"
#include "platform/ZipArchive.h"

namespace vestari {

namespace fs = std::filesystem;
using namespace store_names;

DOSArchiveError::DOSArchiveError(Kind kind, std::string text, std::int64_t number, double ratio)
    : kind_(kind), text_(std::move(text)), number_(number), ratio_(ratio) {}

std::string DOSArchiveError::description() const {
    switch (kind_) {
    case Kind::invalidEntry: return "Unsafe path in DOS archive: " + text_;
    case Kind::caseCollision: return "DOS archive contains a case-insensitive path collision: " + text_;
    case Kind::tooManyEntries: return "DOS archive contains too many entries (" + std::to_string(number_) + ").";
    case Kind::archiveTooLarge: return "DOS archive is too large (" + std::to_string(number_) + " bytes).";
    case Kind::extractedDataTooLarge:
        return "DOS archive expands beyond the supported limit (" + std::to_string(number_) + " bytes).";
    case Kind::compressionRatioTooHigh: {
        char text[64];
        std::snprintf(text, sizeof text, "%.1f", ratio_);
        return std::string("DOS archive compression ratio is too high (") + text + ":1).";
    }
    case Kind::fileTooLarge:
        return "DOS archive file is too large: " + text_ + " (" + std::to_string(number_) + " bytes).";
    case Kind::extractionFailed: return "DOS archive extraction failed: " + text_;
    case Kind::unsafeLink: return "DOS archives containing links are not supported.";
    }
    return "DOS archive extraction failed.";
}

namespace {

struct ArchiveCloser {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveCloser>;

std::string archive_message(struct archive* a, const char* fallback) {
    const char* message = archive_error_string(a);
    std::string text = message ? std::string(trim(message)) : std::string();
    return text.empty() ? fallback : text;
}

[[noreturn]] void fail_reading(struct archive* a) {
    throw DOSArchiveError::extractionFailed(archive_message(a, "unreadable archive"));
}

ArchiveReader open_archive(const fs::path& path) {
    ArchiveReader reader(archive_read_new());
    archive_read_support_format_all(reader.get());
    archive_read_support_filter_all(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), 1 << 20) != ARCHIVE_OK) fail_reading(reader.get());
    return reader;
}

// A ZIP's member names that its central directory says to read otherwise than as they are stored (CP437 without
// the UTF-8 flag), by their stored bytes, which libarchive hands on as they are; empty for any other archive.
using ZipNames = std::map<std::string, std::string>;
ZipNames zip_member_names(const fs::path& archive) {
    ZipNames names;
    std::optional<std::vector<zip::StoredName>> members;
    try {
        members = zip::memberNamesOfFile(archive);
    } catch (const std::exception&) {
        return names; // libarchive's own open says why
    }
    if (!members) return names;
    for (const zip::StoredName& member : *members)
        if (auto decoded = member.decoded(); decoded && *decoded != member.bytes) names.emplace(member.bytes, *decoded);
    return names;
}

// The member's name as a listing shows it, then read back: names that are not UTF-8 keep their escapes.
std::string listed_name(struct archive_entry* entry, const ZipNames& zipNames) {
    const char* raw = archive_entry_pathname(entry);
    if (!raw) raw = archive_entry_pathname_utf8(entry);
    if (raw)
        if (auto decoded = zipNames.find(raw); decoded != zipNames.end()) return decoded->second;
    return DOSPathSafety::decodedArchiveListingPath(DOSPathSafety::archiveListingPath(raw ? raw : ""));
}

std::string normalized(const std::string& name) {
    try {
        return DOSPathSafety::normalizedRelativePath(name);
    } catch (const DOSArchiveError&) {
        throw DOSArchiveError::invalidEntry(name);
    }
}

bool is_link(struct archive_entry* entry) {
    return archive_entry_filetype(entry) == AE_IFLNK || archive_entry_hardlink(entry) != nullptr;
}

// Devices, FIFOs and sockets have no place in a game folder; only files and folders are written.
bool is_special(struct archive_entry* entry) {
    mode_t type = archive_entry_filetype(entry);
    return type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK;
}

struct Listed {
    std::string name;
    bool link;
    bool special;
    bool regular;
    bool sizeKnown;
    std::int64_t size;
};

// Every item below folder with its own (not followed) status, through the file operations so that a
// folder that cannot be read fails.
void walk(FileOperations& files, const fs::path& folder,
          const std::function<void(const fs::path&, const struct stat&)>& visit) {
    std::vector<fs::path> children;
    try {
        children = files.contentsOfDirectory(folder);
    } catch (const std::exception&) {
        throw DOSArchiveError::extractionFailed("Unable to validate extracted files.");
    }
    for (const fs::path& child : children) {
        struct stat info {};
        if (::lstat(child.c_str(), &info) != 0)
            throw fs::filesystem_error("lstat", child, std::error_code(errno, std::generic_category()));
        visit(child, info);
        if (S_ISDIR(info.st_mode)) walk(files, child, visit);
    }
}

// A few bytes the archive gave, where it gave them: the end of a write, read back after the unpack.
struct Sample {
    std::uint64_t offset = 0;
    Bytes bytes;
};

// What one regular member put on the disk: its length and samples of what its writes held. A digest of every
// byte would read each unpacked file again and hash it, more than the unpack itself costs; a write's end shows a
// write that was lost or cut short, which is what a failing disk does to a write it reported as done.
struct WrittenMember {
    fs::path path;
    std::string name; // normalized
    std::uint64_t size = 0;
    std::vector<Sample> samples;
};

// One sample at least every this many bytes, at the end of a write, and one at the member's last write.
constexpr std::uint64_t kSampleStride = std::uint64_t{64} << 10;
constexpr std::size_t kSampleBytes = 8;

Sample sample_of(std::uint64_t offset, const void* block, std::size_t size) {
    const std::size_t count = std::min(size, kSampleBytes);
    const auto* end = static_cast<const std::uint8_t*>(block) + size;
    return {offset + size - count, Bytes(end - count, end)};
}

// Members are written through the file operations, every write checked: a disk that fills up, or any other
// failed write, fails the unpack with the system's reason. No owners, no set-id or sticky bits, no times or
// attributes from the archive; folders get the default mode.
std::vector<WrittenMember> write_members(const fs::path& archive, const fs::path& root, const ZipNames& zipNames,
                                         FileOperations& files, const DOSArchiveLimits& limits) {
    std::vector<WrittenMember> members;
    ArchiveReader reader = open_archive(archive);
    struct archive_entry* entry = nullptr;
    std::int64_t written = 0;
    int status;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
        // The archive is read again: every member is judged again by what this pass sees. Paths are our
        // normalized names under the real destination, and nothing below it is a link.
        std::string name = listed_name(entry, zipNames);
        const std::string path = normalized(name);
        const fs::path target = root / path;
        if (is_link(entry)) throw DOSArchiveError::unsafeLink();
        if (is_special(entry)) throw DOSArchiveError::invalidEntry(name);
        if (archive_entry_filetype(entry) == AE_IFDIR) {
            files.createDirectories(target);
            continue;
        }
        if (!archive_entry_size_is_set(entry))
            throw DOSArchiveError::extractionFailed("Unable to validate an archive member size.");
        files.createDirectories(target.parent_path());
        // The owner keeps reading and writing what it unpacked, whatever the archive says.
        std::unique_ptr<FileWriter> out = files.createFile(target, (archive_entry_perm(entry) & 0777) | 0600);
        WrittenMember member{target, path, 0, {}};
        std::optional<Sample> lastWrite;
        std::uint64_t memberEnd = 0;
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int read;
        while ((read = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (offset < 0 || static_cast<std::uint64_t>(offset) < memberEnd)
                throw DOSArchiveError::extractionFailed("Unable to validate an archive member size.");
            // Counted as written, whatever the header said.
            const std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
            written += static_cast<std::int64_t>(end - memberEnd);
            memberEnd = end;
            if (memberEnd > static_cast<std::uint64_t>(limits.fileSize))
                throw DOSArchiveError::fileTooLarge(name, static_cast<std::int64_t>(memberEnd));
            if (written > limits.totalSize) throw DOSArchiveError::extractedDataTooLarge(written);
            if (size == 0) continue;
            out->write(static_cast<std::uint64_t>(offset), block, size);
            const std::uint64_t sampled = member.samples.empty() ? 0 : member.samples.back().offset;
            if (end - sampled >= kSampleStride) {
                member.samples.push_back(sample_of(static_cast<std::uint64_t>(offset), block, size));
                lastWrite.reset();
            } else {
                lastWrite = sample_of(static_cast<std::uint64_t>(offset), block, size);
            }
        }
        if (read != ARCHIVE_EOF) fail_reading(reader.get());
        if (lastWrite) member.samples.push_back(std::move(*lastWrite));
        // A sparse member may end in a hole.
        member.size = std::max<std::uint64_t>(memberEnd, static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0)));
        if (member.size > static_cast<std::uint64_t>(limits.fileSize))
            throw DOSArchiveError::fileTooLarge(name, static_cast<std::int64_t>(member.size));
        out->finish(member.size);
        members.push_back(std::move(member));
    }
    if (status != ARCHIVE_EOF) fail_reading(reader.get());
    return members;
}

// What landed, by what the disk shows: no links, each file and the whole within the limits.
void check_on_disk(FileOperations& files, const fs::path& destination, const DOSArchiveLimits& limits) {
    std::int64_t extracted = 0;
    walk(files, destination, [&](const fs::path& item, const struct stat& info) {
        if (S_ISLNK(info.st_mode)) throw DOSArchiveError::unsafeLink();
        if (!S_ISREG(info.st_mode)) return;
        auto size = static_cast<std::int64_t>(info.st_size);
        if (size > limits.fileSize)
            throw DOSArchiveError::fileTooLarge(item.lexically_relative(destination).generic_string(), size);
        extracted += size;
        if (extracted > limits.totalSize) throw DOSArchiveError::extractedDataTooLarge(extracted);
    });
}

// Each member read back: its length, and its samples where the archive gave them.
void verify(FileOperations& files, const WrittenMember& member) {
    const auto mismatch = [&] {
        return DOSArchiveError::extractionFailed("The unpacked file " + member.name +
                                                 " does not hold what the archive holds.");
    };
    if (files.fileSize(member.path) != member.size) throw mismatch();
    for (const Sample& sample : member.samples)
        if (files.readRange(member.path, sample.offset, sample.bytes.size()) != sample.bytes) throw mismatch();
}

} // namespace

std::string DOSArchiveExtractor::collisionKey(std::string_view path) {
    // Plain ASCII has no marks to drop and folds as it lower-cases.
    if (std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return ascii_lowercased(path);
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, path.data(), static_cast<std::int32_t>(path.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return ascii_lowercased(path);
    std::u16string wide(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8(wide.data(), length, nullptr, path.data(), static_cast<std::int32_t>(path.size()), &status);
    if (U_FAILURE(status)) return ascii_lowercased(path);

    // Decomposed, without its combining marks, case-folded.
    status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status)) return ascii_lowercased(path);
    std::u16string decomposed(wide.size() * 4 + 4, u'\0');
    std::int32_t decomposedLength =
        unorm2_normalize(nfd, wide.data(), length, decomposed.data(), static_cast<std::int32_t>(decomposed.size()), &status);
    if (U_FAILURE(status)) return ascii_lowercased(path);
    decomposed.resize(static_cast<std::size_t>(decomposedLength));
    std::u16string bare;
    for (std::int32_t i = 0; i < decomposedLength;) {
        UChar32 c;
        U16_NEXT(decomposed.data(), i, decomposedLength, c);
        if (u_charType(c) == U_NON_SPACING_MARK) continue;
        if (U_IS_BMP(c)) bare.push_back(static_cast<char16_t>(c));
        else {
            bare.push_back(static_cast<char16_t>(U16_LEAD(c)));
            bare.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        }
    }
    std::u16string folded(bare.size() * 3 + 4, u'\0');
    status = U_ZERO_ERROR;
    std::int32_t foldedLength = u_strFoldCase(folded.data(), static_cast<std::int32_t>(folded.size()), bare.data(),
                                              static_cast<std::int32_t>(bare.size()), U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) return ascii_lowercased(path);
    std::string out(static_cast<std::size_t>(foldedLength) * 3 + 4, '\0');
    std::int32_t outLength = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &outLength, folded.data(), foldedLength, &status);
    if (U_FAILURE(status)) return ascii_lowercased(path);
    out.resize(static_cast<std::size_t>(outLength));
    return out;
}

void DOSArchiveExtractor::extract(const fs::path& archive, const fs::path& destination, FileOperations& files,
                                  const Limits& limits) {
    std::int64_t archiveSize = static_cast<std::int64_t>(files.fileSize(archive));
    if (archiveSize > limits.archiveSize) throw DOSArchiveError::archiveTooLarge(archiveSize);

    const ZipNames zipNames = zip_member_names(archive);
    // The whole listing is judged before anything is written.
    std::vector<Listed> listed;
    std::int64_t entryCount = 0;
    {
        ArchiveReader reader = open_archive(archive);
        struct archive_entry* entry = nullptr;
        int status;
        while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
            ++entryCount;
            if (entryCount > limits.entryCount) continue; // counted only, to name the total
            mode_t type = archive_entry_filetype(entry);
            listed.push_back({listed_name(entry, zipNames), is_link(entry), is_special(entry), type == AE_IFREG,
                              archive_entry_size_is_set(entry) != 0, archive_entry_size(entry)});
        }
        if (status != ARCHIVE_EOF) fail_reading(reader.get());
    }
    if (entryCount > limits.entryCount) throw DOSArchiveError::tooManyEntries(entryCount);
    std::set<std::string> keys;
    for (const Listed& member : listed) {
        std::string path = normalized(member.name);
        if (!keys.insert(collisionKey(path)).second) throw DOSArchiveError::caseCollision(path);
    }
    for (const Listed& member : listed)
        if (member.link) throw DOSArchiveError::unsafeLink();
    for (const Listed& member : listed)
        if (member.special) throw DOSArchiveError::invalidEntry(member.name);
    std::int64_t total = 0;
    for (const Listed& member : listed) {
        if (!member.regular) continue;
        if (!member.sizeKnown) throw DOSArchiveError::extractionFailed("Unable to validate an archive member size.");
        if (member.size > limits.fileSize) throw DOSArchiveError::fileTooLarge(member.name, member.size);
        total += member.size;
        if (total > limits.totalSize) throw DOSArchiveError::extractedDataTooLarge(total);
    }
    double ratio = static_cast<double>(total) / static_cast<double>(std::max<std::int64_t>(archiveSize, 1));
    if (ratio > limits.compressionRatio) throw DOSArchiveError::compressionRatioTooHigh(ratio);

    std::error_code ec;
    if (fs::exists(fs::symlink_status(destination, ec))) files.removeItem(destination);
    files.createDirectories(destination);
    // From here on, a failure takes back everything written: no member cut short is left for anyone to find.
    try {
        const fs::path root = fs::canonical(destination);
        const std::vector<WrittenMember> written = write_members(archive, root, zipNames, files, limits);
        check_on_disk(files, destination, limits);
        for (const WrittenMember& member : written) verify(files, member);
    } catch (...) {
        try {
            files.removeItem(destination);
        } catch (const std::exception&) {
        }
        throw;
    }
}

} // namespace vestari
