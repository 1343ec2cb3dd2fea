#include "platform/ZipArchive.h"

#include <unzip.h>
#include <zip.h>

#include <algorithm>
#include <cstring>

namespace vestari::zip {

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

bool readsAsArchive(const Bytes& archive) {
    Reader reader(archive);
    if (!reader.get() || unzGoToFirstFile(reader.get()) != UNZ_OK) return false;
    Member first;
    return currentMember(reader.get(), first) && first.dataOffset.has_value();
}

std::optional<std::vector<RawMember>> rawMembers(const Bytes& archive) {
    Reader reader(archive);
    if (!reader.get()) return std::nullopt;
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(reader.get(), &global) != UNZ_OK) return std::nullopt;
    std::vector<RawMember> members;
    if (global.number_entry == 0) return members;
    unzFile file = reader.get();
    const bool read = forEachMember(file, [&] {
        RawMember raw;
        if (!currentMember(file, raw.member) || !raw.member.dataOffset) return false;
        const std::uint64_t start = *raw.member.dataOffset, size = raw.member.compressedSize;
        if (start > archive.size() || size > archive.size() - start) return false;
        raw.data.assign(archive.begin() + static_cast<std::ptrdiff_t>(start),
                        archive.begin() + static_cast<std::ptrdiff_t>(start + size));
        int method = 0, level = 0;
        if (unzOpenCurrentFile2(file, &method, &level, 1) != UNZ_OK) return false;
        const int extra = unzGetLocalExtrafield(file, nullptr, 0);
        if (extra > 0) {
            raw.localExtra.assign(static_cast<std::size_t>(extra), 0);
            unzGetLocalExtrafield(file, raw.localExtra.data(), static_cast<unsigned>(extra));
        }
        unzCloseCurrentFile(file);
        members.push_back(std::move(raw));
        return true;
    });
    if (!read) return std::nullopt;
    return members;
}

WriteResult writeRawArchive(const std::string& path, const std::vector<const RawMember*>& members,
                            const std::vector<std::string>& names) {
    zipFile out = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!out) return WriteResult::cannotCreate;
    bool ok = true;
    for (std::size_t i = 0; i < members.size() && ok; ++i) {
        const Member& m = members[i]->member;
        const std::string& name = i < names.size() && !names[i].empty() ? names[i] : m.storedName;
        zip_fileinfo info{};
        info.dosDate = m.dosDate;
        info.internal_fa = m.internalAttributes;
        info.external_fa = m.externalAttributes;
        const Bytes& localExtra = members[i]->localExtra;
        // Raw: the compressed bytes are written as they are and closed with the CRC and size they came with.
        ok = zipOpenNewFileInZip4_64(out, name.c_str(), &info, localExtra.empty() ? nullptr : localExtra.data(),
                                     static_cast<uInt>(localExtra.size()),
                                     m.centralExtra.empty() ? nullptr : m.centralExtra.data(),
                                     static_cast<uInt>(m.centralExtra.size()),
                                     m.comment.empty() ? nullptr : m.comment.c_str(), m.method, 0, 1, -MAX_WBITS,
                                     DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, m.flags & 0x0800u, 0) == ZIP_OK;
        const Bytes& data = members[i]->data;
        for (std::size_t done = 0; ok && done < data.size();) {
            const auto chunk = static_cast<unsigned>(std::min<std::size_t>(data.size() - done, 1u << 30));
            ok = zipWriteInFileInZip(out, data.data() + done, chunk) == ZIP_OK;
            done += chunk;
        }
        if (ok) ok = zipCloseFileInZipRaw64(out, m.uncompressedSize, m.crc) == ZIP_OK;
    }
    if (zipClose(out, nullptr) != ZIP_OK) ok = false;
    return ok ? WriteResult::written : WriteResult::cannotWrite;
}

} // namespace vestari::zip
