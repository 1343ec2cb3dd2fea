#include "library/store/DOSArchiveExtractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <set>
#include <unistd.h>
#include <vector>

#include "library/store/ROMLibraryStore.h"
#include "library/store/StoreNames.h"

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

ArchiveReader open_archive(const fs::path& path) {
    ArchiveReader reader(archive_read_new());
    archive_read_support_format_all(reader.get());
    archive_read_support_filter_all(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), 65536) != ARCHIVE_OK)
        throw DOSArchiveError::extractionFailed(archive_error_string(reader.get()) ? archive_error_string(reader.get())
                                                                                  : "unreadable archive");
    return reader;
}

[[noreturn]] void fail_reading(struct archive* a) {
    const char* message = archive_error_string(a);
    throw DOSArchiveError::extractionFailed(message ? std::string(trim(message)) : "unreadable archive");
}

std::string normalized(const std::string& name) {
    try {
        return ROMLibraryStore::normalizedDOSRelativePath(name);
    } catch (const std::exception&) {
        throw DOSArchiveError::invalidEntry(name);
    }
}

struct Listed {
    std::string name;
    mode_t type;
    bool hardLink;
    std::int64_t size;
};

void write_member(struct archive* a, const fs::path& target) {
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throw DOSArchiveError::extractionFailed("Cannot create " + target.filename().string());
    std::vector<char> buffer(1 << 16);
    while (true) {
        la_ssize_t got = archive_read_data(a, buffer.data(), buffer.size());
        if (got < 0) {
            ::close(fd);
            fail_reading(a);
        }
        if (got == 0) break;
        for (la_ssize_t done = 0; done < got;) {
            ssize_t wrote = ::write(fd, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (wrote <= 0) {
                ::close(fd);
                throw DOSArchiveError::extractionFailed("Cannot write " + target.filename().string());
            }
            done += wrote;
        }
    }
    if (::close(fd) != 0) throw DOSArchiveError::extractionFailed("Cannot write " + target.filename().string());
}

} // namespace

void DOSArchiveExtractor::extract(const fs::path& archive, const fs::path& destination) {
    std::int64_t archiveSize = static_cast<std::int64_t>(fs::file_size(archive));
    if (archiveSize > maximumArchiveSize) throw DOSArchiveError::archiveTooLarge(archiveSize);

    std::vector<Listed> listed;
    {
        ArchiveReader reader = open_archive(archive);
        struct archive_entry* entry = nullptr;
        int status;
        while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
            const char* name = archive_entry_pathname_utf8(entry);
            if (!name) name = archive_entry_pathname(entry);
            listed.push_back({name ? name : "", archive_entry_filetype(entry), archive_entry_hardlink(entry) != nullptr,
                              archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0});
            if (static_cast<std::int64_t>(listed.size()) > maximumEntryCount * 4) break; // enough to refuse
        }
        if (status != ARCHIVE_EOF && status != ARCHIVE_OK) fail_reading(reader.get());
    }
    if (static_cast<std::int64_t>(listed.size()) > maximumEntryCount)
        throw DOSArchiveError::tooManyEntries(static_cast<std::int64_t>(listed.size()));
    std::set<std::string> keys;
    for (const Listed& member : listed) {
        std::string path = normalized(member.name);
        if (!keys.insert(ascii_lowercased(path)).second) throw DOSArchiveError::caseCollision(path);
    }
    for (const Listed& member : listed)
        if (member.type == AE_IFLNK || member.hardLink) throw DOSArchiveError::unsafeLink();
    std::int64_t total = 0;
    for (const Listed& member : listed) {
        if (member.type != AE_IFREG) continue;
        if (member.size > maximumFileSize) throw DOSArchiveError::fileTooLarge(member.name, member.size);
        total += member.size;
        if (total > maximumTotalSize) throw DOSArchiveError::extractedDataTooLarge(total);
    }
    double ratio = static_cast<double>(total) / static_cast<double>(std::max<std::int64_t>(archiveSize, 1));
    if (ratio > maximumCompressionRatio) throw DOSArchiveError::compressionRatioTooHigh(ratio);

    std::error_code ec;
    if (fs::exists(fs::symlink_status(destination, ec))) fs::remove_all(destination);
    fs::create_directories(destination);
    fs::path root = fs::canonical(destination);
    {
        ArchiveReader reader = open_archive(archive);
        struct archive_entry* entry = nullptr;
        int status;
        while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
            const char* raw = archive_entry_pathname_utf8(entry);
            if (!raw) raw = archive_entry_pathname(entry);
            std::string name = raw ? raw : "";
            fs::path target = ROMLibraryStore::resolvedDOSURL(normalized(name), root);
            mode_t type = archive_entry_filetype(entry);
            if (type == AE_IFDIR) {
                fs::create_directories(target);
            } else if (type == AE_IFREG) {
                fs::create_directories(target.parent_path());
                // A folder of the archive can never lead out: every parent is checked once links are followed.
                if (!lexically_contained(fs::canonical(target.parent_path()), root))
                    throw DOSArchiveError::invalidEntry(name);
                write_member(reader.get(), target);
            }
        }
        if (status != ARCHIVE_EOF) fail_reading(reader.get());
    }

    std::int64_t extracted = 0;
    fs::recursive_directory_iterator it(destination, fs::directory_options::none, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        auto status = it->symlink_status();
        if (fs::is_symlink(status)) throw DOSArchiveError::unsafeLink();
        if (!fs::is_regular_file(status)) continue;
        auto size = static_cast<std::int64_t>(it->file_size());
        if (size > maximumFileSize)
            throw DOSArchiveError::fileTooLarge(fs::relative(it->path(), destination).string(), size);
        extracted += size;
        if (extracted > maximumTotalSize) throw DOSArchiveError::extractedDataTooLarge(extracted);
    }
}

} // namespace vestari
