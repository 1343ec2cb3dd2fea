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
long ZCALLBACK memorySeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* s = static_cast<MemoryStream*>(stream);
    std::uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0
                         : origin == ZLIB_FILEFUNC_SEEK_CUR ? s->position
                                                            : s->bytes->size();
    const std::uint64_t target = base + offset;
    if (target < base || target > s->bytes->size()) return -1;
    s->position = target;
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

bool currentMember(unzFile file, Member& member) {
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
    // Raw mode checks the local header against the directory without inflating anything.
    int method = 0, level = 0;
    if (unzOpenCurrentFile2(file, &method, &level, 1) == UNZ_OK) {
        member.dataOffset = unzGetCurrentFileZStreamPos64(file);
        unzCloseCurrentFile(file);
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

} // namespace

std::optional<std::vector<Member>> centralDirectory(const Bytes& archive) {
    Reader reader(archive);
    if (!reader.get()) return std::nullopt;
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(reader.get(), &global) != UNZ_OK) return std::nullopt;
    std::vector<Member> members;
    if (global.number_entry == 0) return members;
    const bool read = forEachMember(reader.get(), [&] {
        Member member;
        if (!currentMember(reader.get(), member)) return false;
        members.push_back(std::move(member));
        return true;
    });
    if (!read) return std::nullopt;
    return members;
}

namespace {

// Whether the file ends in the end record of an archive of no members, which minizip refuses to open.
bool endsInEmptyArchiveRecord(int fd) {
    constexpr std::size_t record = 22, longestComment = 65535;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(record)) return false;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t start = size > record + longestComment ? size - record - longestComment : 0;
    std::vector<unsigned char> tail(static_cast<std::size_t>(size - start));
    if (::pread(fd, tail.data(), tail.size(), static_cast<off_t>(start)) != static_cast<ssize_t>(tail.size()))
        return false;
    for (std::size_t at = tail.size() - record + 1; at-- > 0;) {
        if (tail[at] != 'P' || tail[at + 1] != 'K' || tail[at + 2] != 5 || tail[at + 3] != 6) continue;
        const auto field = [&](std::size_t offset) { return tail[at + offset] | (tail[at + offset + 1] << 8); };
        // The comment must run exactly to the end of the file.
        if (at + record + static_cast<std::size_t>(field(20)) != tail.size()) continue;
        return field(8) == 0 && field(10) == 0;
    }
    return false;
}

} // namespace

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
    return currentMember(reader.get(), first) && first.dataOffset.has_value();
}

} // namespace vestari::zip
