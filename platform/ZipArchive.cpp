#include "platform/ZipArchive.h"

#include <unzip.h>
#include <zip.h>

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/FileOperations.h"
#include "platform/UTF8.h"

namespace vestari::zip {

namespace {

// glibc's converter; none when it cannot be had or the bytes do not convert (every byte is a CP437 character).
std::optional<std::string> cp437ToUTF8(std::string_view bytes) {
    iconv_t converter = ::iconv_open("UTF-8", "CP437");
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Every CP437 character is at most three bytes of UTF-8.
    std::string out(bytes.size() * 3, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* at = out.data();
    std::size_t outLeft = out.size();
    const bool converted = ::iconv(converter, &in, &inLeft, &at, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0;
    ::iconv_close(converter);
    if (!converted) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace

std::optional<std::string> decodedMemberName(std::string_view stored, std::uint16_t flags) {
    if (stored.find('\0') != std::string_view::npos) return std::nullopt;
    if (is_valid_utf8(stored)) return std::string(stored);
    if (flags & utf8NameFlag) return std::nullopt;
    return cp437ToUTF8(stored);
}

namespace {

// minizip's stream functions over a buffer in memory.
struct MemoryStream {
    const Bytes* bytes;
    std::uint64_t position = 0;
};

voidpf ZCALLBACK memoryOpen(voidpf, const void* stream, int) { return const_cast<void*>(stream); }
uLong ZCALLBACK memoryRead(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* s = static_cast<MemoryStream*>(stream);
    const std::uint64_t total = s->bytes->size();
    const std::uint64_t n = s->position >= total ? 0 : std::min<std::uint64_t>(size, total - s->position);
    if (n) std::memcpy(buffer, s->bytes->data() + s->position, n);
    s->position += n;
    return static_cast<uLong>(n);
}
uLong ZCALLBACK memoryWrite(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ZCALLBACK memoryTell(voidpf, voidpf stream) { return static_cast<MemoryStream*>(stream)->position; }
// minizip seeks back from the current place with an unsigned offset that wraps (its relative seek over a
// name or an extra field it has read past): the offset of a relative seek is a signed distance.
long ZCALLBACK memorySeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* s = static_cast<MemoryStream*>(stream);
    const std::uint64_t size = s->bytes->size();
    if (origin == ZLIB_FILEFUNC_SEEK_SET) {
        if (offset > size) return -1;
        s->position = offset;
        return 0;
    }
    if (origin != ZLIB_FILEFUNC_SEEK_CUR && origin != ZLIB_FILEFUNC_SEEK_END) return -1;
    const std::uint64_t base = origin == ZLIB_FILEFUNC_SEEK_CUR ? std::min(s->position, size) : size;
    const bool backwards = offset > (std::numeric_limits<std::uint64_t>::max() >> 1);
    const std::uint64_t distance = backwards ? ~offset + 1 : offset;
    if (backwards ? distance > base : distance > size - base) return -1;
    s->position = backwards ? base - distance : base + distance;
    return 0;
}
int ZCALLBACK memoryClose(voidpf, voidpf) { return 0; }
int ZCALLBACK memoryError(voidpf, voidpf) { return 0; }

class Reader {
public:
    explicit Reader(const Bytes& bytes) : stream_{&bytes} {
        zlib_filefunc64_def functions{memoryOpen, memoryRead, memoryWrite, memoryTell, memorySeek, memoryClose,
                                      memoryError, nullptr};
        file_ = unzOpen2_64(&stream_, &functions);
    }
    ~Reader() {
        if (file_) unzClose(file_);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    unzFile get() const { return file_; }

private:
    MemoryStream stream_;
    unzFile file_ = nullptr;
};

constexpr std::uint64_t zip64Marker = 0xFFFFFFFF;

std::uint64_t littleEndian(const std::uint8_t* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes; i-- > 0;) value = value << 8 | at[i];
    return value;
}

// The ZIP64 extra field (tag 1) holds, in this order, the uncompressed size, the compressed size and the local
// header's offset, each only where the header's 32-bit field is 0xFFFFFFFF. Debian's minizip compares those
// fields with (unsigned long)-1, which never matches on a 64-bit machine, and leaves them as they are: they are
// read here. Returns the local header's offset when the field holds one after the sizes.
std::optional<std::uint64_t> applyZip64Extra(Member& member) {
    const Bytes& extra = member.centralExtra;
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const auto tag = littleEndian(extra.data() + at, 2);
        const auto length = static_cast<std::size_t>(littleEndian(extra.data() + at + 2, 2));
        if (length > extra.size() - at - 4) return std::nullopt;
        if (tag != 1) {
            at += 4 + length;
            continue;
        }
        const std::uint8_t* field = extra.data() + at + 4;
        const std::uint8_t* end = field + length;
        for (std::uint64_t* size : {&member.uncompressedSize, &member.compressedSize}) {
            if (*size != zip64Marker) continue;
            if (end - field < 8) return std::nullopt;
            *size = littleEndian(field, 8);
            field += 8;
        }
        // The offset, and at most the disk number after it; a field of other length gave its sizes already.
        if (end - field != 8 && end - field != 12) return std::nullopt;
        return littleEndian(field, 8);
    }
    return std::nullopt;
}

// Where a member's data starts, from the local header at `offset`: its name and extra lengths, nothing else.
std::optional<std::uint64_t> dataStartOfLocalHeader(const Bytes& archive, std::uint64_t offset) {
    constexpr std::uint64_t headerSize = 30;
    if (offset > archive.size() || archive.size() - offset < headerSize) return std::nullopt;
    const std::uint8_t* header = archive.data() + offset;
    if (littleEndian(header, 4) != 0x04034b50) return std::nullopt;
    const std::uint64_t start = offset + headerSize + littleEndian(header + 26, 2) + littleEndian(header + 28, 2);
    if (start > archive.size()) return std::nullopt;
    return start;
}

bool currentMember(unzFile file, const Bytes& archive, Member& member) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(file, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    member.storedName.assign(info.size_filename, '\0');
    member.centralExtra.assign(info.size_file_extra, 0);
    member.comment.assign(info.size_file_comment, '\0');
    if (unzGetCurrentFileInfo64(file, &info, member.storedName.data(), info.size_filename,
                                member.centralExtra.data(), info.size_file_extra, member.comment.data(),
                                info.size_file_comment) != UNZ_OK)
        return false;
    member.method = static_cast<std::uint16_t>(info.compression_method);
    member.flags = static_cast<std::uint16_t>(info.flag);
    member.crc = static_cast<std::uint32_t>(info.crc);
    member.compressedSize = info.compressed_size;
    member.uncompressedSize = info.uncompressed_size;
    member.dosDate = static_cast<std::uint32_t>(info.dosDate);
    member.internalAttributes = static_cast<std::uint16_t>(info.internal_fa);
    member.externalAttributes = static_cast<std::uint32_t>(info.external_fa);
    const std::optional<std::uint64_t> zip64Offset = applyZip64Extra(member);
    // Raw mode checks the local header against the directory without inflating anything.
    int method = 0, level = 0;
    if (unzOpenCurrentFile2(file, &method, &level, 1) == UNZ_OK) {
        member.dataOffset = unzGetCurrentFileZStreamPos64(file);
        unzCloseCurrentFile(file);
    } else if (zip64Offset) {
        // minizip looked for the local header at 0xFFFFFFFF.
        member.dataOffset = dataStartOfLocalHeader(archive, *zip64Offset);
    }
    return true;
}

template <class F>
bool forEachMember(unzFile file, F&& f) {
    int status = unzGoToFirstFile(file);
    while (status == UNZ_OK) {
        if (!f()) return false;
        status = unzGoToNextFile(file);
    }
    return status == UNZ_END_OF_LIST_OF_FILE;
}

constexpr std::size_t endRecordSize = 22, longestComment = 65535;

// Whether the bytes (the last of an archive, at most a record and the longest comment) end in the end record of
// an archive of no members, which minizip refuses to open.
bool endsInEmptyArchiveRecord(const unsigned char* tail, std::size_t size) {
    if (size < endRecordSize) return false;
    for (std::size_t at = size - endRecordSize + 1; at-- > 0;) {
        if (tail[at] != 'P' || tail[at + 1] != 'K' || tail[at + 2] != 5 || tail[at + 3] != 6) continue;
        const auto field = [&](std::size_t offset) { return tail[at + offset] | (tail[at + offset + 1] << 8); };
        // The comment must run exactly to the end of the file.
        if (at + endRecordSize + static_cast<std::size_t>(field(20)) != size) continue;
        return field(8) == 0 && field(10) == 0;
    }
    return false;
}

bool endsInEmptyArchiveRecord(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(endRecordSize)) return false;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t start = size > endRecordSize + longestComment ? size - endRecordSize - longestComment : 0;
    std::vector<unsigned char> tail(static_cast<std::size_t>(size - start));
    if (::pread(fd, tail.data(), tail.size(), static_cast<off_t>(start)) != static_cast<ssize_t>(tail.size()))
        return false;
    return endsInEmptyArchiveRecord(tail.data(), tail.size());
}

} // namespace

std::optional<std::vector<Member>> centralDirectory(const Bytes& archive) {
    Reader reader(archive);
    if (!reader.get()) {
        const std::size_t tail = std::min(archive.size(), endRecordSize + longestComment);
        if (endsInEmptyArchiveRecord(archive.data() + archive.size() - tail, tail)) return std::vector<Member>{};
        return std::nullopt;
    }
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(reader.get(), &global) != UNZ_OK) return std::nullopt;
    std::vector<Member> members;
    if (global.number_entry == 0) return members;
    const bool read = forEachMember(reader.get(), [&] {
        Member member;
        if (!currentMember(reader.get(), archive, member)) return false;
        // Sizes and offsets come from the directory (ZIP64 ones up to 2^64): the data must lie in the buffer.
        if (member.dataOffset && (*member.dataOffset > archive.size() ||
                                  member.compressedSize > archive.size() - *member.dataOffset))
            member.dataOffset.reset();
        members.push_back(std::move(member));
        return true;
    });
    if (!read) return std::nullopt;
    return members;
}

std::optional<std::vector<StoredName>> memberNamesOfFile(const std::filesystem::path& archive) {
    // minizip says only that it could not open the file: a file we cannot read is told apart first.
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw FileOperationError("readFile", archive, std::strerror(errno));
    unzFile file = unzOpen64(archive.c_str());
    if (!file) {
        const bool empty = endsInEmptyArchiveRecord(fd);
        ::close(fd);
        if (empty) return std::vector<StoredName>{};
        return std::nullopt;
    }
    ::close(fd);
    std::vector<StoredName> names;
    unz_global_info64 global{};
    bool read = unzGetGlobalInfo64(file, &global) == UNZ_OK;
    if (read && global.number_entry > 0)
        read = forEachMember(file, [&] {
            unz_file_info64 info{};
            if (unzGetCurrentFileInfo64(file, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
            std::string name(info.size_filename, '\0');
            if (unzGetCurrentFileInfo64(file, &info, name.data(), info.size_filename, nullptr, 0, nullptr, 0) != UNZ_OK)
                return false;
            names.push_back(StoredName{std::move(name), static_cast<std::uint16_t>(info.flag)});
            return true;
        });
    unzClose(file);
    if (!read) return std::nullopt;
    return names;
}

bool readsAsArchive(const Bytes& archive) {
    Reader reader(archive);
    if (!reader.get() || unzGoToFirstFile(reader.get()) != UNZ_OK) return false;
    Member first;
    return currentMember(reader.get(), archive, first) && first.dataOffset.has_value();
}

} // namespace vestari::zip
