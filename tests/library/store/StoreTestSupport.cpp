/*
 * Makes the input bytes for the store tests: ZIP archives, a font bitmap, a floppy image and data
 * with a chosen CRC-32. Ordinary archives are written by minizip to a temporary file and read
 * back, while streamed ones are put together field by field from little-endian helpers and a raw
 * deflate. The tests overwrite some of these bytes by offset, so a change of layout here breaks
 * them.
 */
#include "StoreTestSupport.h"

#include <minizip/zip.h>
#include <zlib.h>

#include "platform/Digest.h"

namespace vestari::testing {

Bytes make_zip(const std::vector<std::tuple<std::string, std::string, bool>>& entries) {
    TempDir dir;
    std::string path = (dir.path() / "archive.zip").string();
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip) throw std::runtime_error("zipOpen failed");
    for (const auto& [name, content, deflated] : entries) {
        zip_fileinfo info{};
        // The final 0 turns ZIP64 off and no extra fields are passed, so a member's data starts
        // right after its 30-byte local header and name.
        if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  deflated ? Z_DEFLATED : 0, deflated ? Z_DEFAULT_COMPRESSION : 0, 0) != ZIP_OK)
            throw std::runtime_error("zipOpenNewFileInZip failed");
        zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size()));
        zipCloseFileInZip(zip);
    }
    // The central directory is written on closing, so the file may be read only after this.
    zipClose(zip, nullptr);
    return read_file(path);
}

namespace {
void put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
Bytes raw_deflate(const std::string& text) {
    z_stream stream{};
    // Negative window bits leave out the zlib header and trailer, which a ZIP member must not
    // have.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case lets a single deflate call with Z_FINISH complete; the buffer is
    // then cut to the bytes produced.
    Bytes out(deflateBound(&stream, text.size()) + 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}
} // namespace

Bytes make_streamed_zip(const std::vector<std::pair<std::string, std::string>>& entries, bool signedDescriptors,
                        std::uint32_t centralCRCDelta) {
    // Members go to out and their directory entries to central in the same pass, because an entry
    // needs the offset its local header had. The directory is appended after the last member.
    Bytes out, central;
    for (const auto& [name, content] : entries) {
        Bytes packed = raw_deflate(content);
        std::uint32_t crc = crc32(bytes_from_string(content));
        auto offset = static_cast<std::uint32_t>(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0x0008);
        put16(out, 8);
        put32(out, 0); // time and date
        put32(out, 0);
        put32(out, 0);
        put32(out, 0);
        put16(out, static_cast<std::uint32_t>(name.size()));
        put16(out, 0);
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), packed.begin(), packed.end());
        if (signedDescriptors) put32(out, 0x08074b50);
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(packed.size()));
        put32(out, static_cast<std::uint32_t>(content.size()));

        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, 0x0008);
        put16(central, 8);
        put32(central, 0);
        // Only the directory's CRC is shifted; the descriptor above keeps the true one.
        put32(central, crc + centralCRCDelta);
        put32(central, static_cast<std::uint32_t>(packed.size()));
        put32(central, static_cast<std::uint32_t>(content.size()));
        put16(central, static_cast<std::uint32_t>(name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central.insert(central.end(), name.begin(), name.end());
    }
    auto centralOffset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

Bytes pc98_font_bitmap() {
    // 62 is 14 bytes of file header, 40 of info header and two 4-byte palette colours; 2048 x 2048
    // pixels at 8 to a byte make 524288.
    Bytes bmp(62 + 524288, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    auto set32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    set32(10, 62);
    set32(14, 40);
    set32(18, 2048);
    set32(22, 2048);
    bmp[26] = 1;
    bmp[28] = 1;
    set32(34, 524288);
    return bmp;
}

Bytes dos_system_disk(std::uint32_t headerSize) {
    Bytes disk(headerSize + 1232 * 1024, 0);
    if (headerSize) {
        for (int i = 0; i < 4; ++i) disk[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(headerSize >> (8 * i));
    }
    std::size_t b = headerSize;
    disk[b + 11] = 0x00; // 1024 bytes per sector
    disk[b + 12] = 0x04;
    disk[b + 13] = 1;
    disk[b + 14] = 1; // reserved sectors
    disk[b + 16] = 2; // FATs
    disk[b + 17] = 192; // root entries
    disk[b + 22] = 2; // sectors per FAT
    // The root directory follows one reserved sector and two FATs of two sectors: 5 x 1024 = 5120
    // bytes past the header. Its entries are 32 bytes apart and begin with an 11-character name, 8
    // and 3, padded with spaces and without a dot.
    std::size_t root = b + (1 + 2 * 2) * 1024;
    const char* names[] = {"IO      SYS", "MSDOS   SYS", "COMMAND COM"};
    for (int i = 0; i < 3; ++i)
        std::copy(names[i], names[i] + 11, disk.begin() + static_cast<std::ptrdiff_t>(root + 32 * static_cast<std::size_t>(i)));
    return disk;
}

Bytes with_crc32(Bytes data, std::uint32_t target) {
    // CRC-32 inverts its register at the end, so both values are inverted back. The loop runs the
    // wanted register backwards through 32 bit steps: the polynomial has its top bit set, so a set
    // top bit means it was mixed in. For example, 0xEDB88320 goes back to 1. XOR with the current
    // state then gives the four bytes to append, low byte first.
    std::uint32_t state = ~crc32(data);
    std::uint32_t reg = ~target;
    for (int i = 0; i < 32; ++i) reg = (reg & 0x80000000u) ? ((reg ^ 0xEDB88320u) << 1) | 1u : reg << 1;
    std::uint32_t word = reg ^ state;
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    return data;
}

} // namespace vestari::testing
