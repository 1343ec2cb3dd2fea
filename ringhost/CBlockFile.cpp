/*
 * Keeps a file of named blocks in memory and converts it to and from bytes. Writing goes Create,
 * then Write and NewBlock as needed, then Close, which is the step that puts the file on disk.
 * Reading goes Load, then FindBlock to choose a block, then Read or ReadString, which advance a
 * shared position within it. One flag separates the two modes, and the read calls fail while
 * writing.
 */
#include "ringhost/CBlockFile.h"

#include <cstring>

#include "platform/FileOperations.h"

namespace vestari {

namespace {

// Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void append32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Does not check the range; the caller makes sure that four bytes exist at the offset. Widening
// before the shift keeps the top byte out of the sign bit of an int.
std::uint32_t read32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= std::uint32_t(bytes[offset + i]) << (8 * i);
    return value;
}

} // namespace

CBlockFile::CBlockFile(FileOperations* files) : files_(files ? files : &FileOperations::real()) {}
CBlockFile::~CBlockFile() = default;

// Touches no file, so a bad path shows up only in Close. Blocks still held from earlier use are
// dropped.
bool CBlockFile::Create(const std::string& path, const std::string& firstBlockName, const std::string& comment) {
    path_ = path;
    writing_ = true;
    blocks_.clear();
    NewBlock(firstBlockName, comment);
    return true;
}

// Names are not checked for duplicates; FindBlock returns the first match, and later ones can be
// reached through BlocksAfterCurrent.
void CBlockFile::NewBlock(const std::string& name, const std::string& comment) {
    blocks_.push_back({name, comment, {}});
    current_ = blocks_.size() - 1;
}

void CBlockFile::Write(const void* source, std::size_t bytes) {
    if (!writing_ || blocks_.empty() || bytes == 0) return;
    const auto* p = static_cast<const std::uint8_t*>(source);
    blocks_[current_].data.insert(blocks_[current_].data.end(), p, p + bytes);
}

// The terminator is stored too, since ReadString finds the end of the text by it.
void CBlockFile::WriteString(const std::string& text) { Write(text.c_str(), text.size() + 1); }

bool CBlockFile::Close() {
    if (!writing_) {
        blocks_.clear();
        return true;
    }
    // Cleared first, so a second Close takes the early return above and does not write the file
    // again.
    writing_ = false;
    std::vector<std::uint8_t> out;
    for (const Block& b : blocks_) {
        // The total covers the 12 header bytes and both terminators. Name "A", an empty comment
        // and 4 data bytes give 12 + 2 + 1 + 4 = 19, with stored lengths of 2 and 1.
        const std::size_t total = 12 + b.name.size() + 1 + b.comment.size() + 1 + b.data.size();
        append32(out, static_cast<std::uint32_t>(total));
        append32(out, static_cast<std::uint32_t>(b.name.size() + 1));
        append32(out, static_cast<std::uint32_t>(b.comment.size() + 1));
        out.insert(out.end(), b.name.begin(), b.name.end());
        out.push_back(0);
        out.insert(out.end(), b.comment.begin(), b.comment.end());
        out.push_back(0);
        out.insert(out.end(), b.data.begin(), b.data.end());
    }
    // The blocks are gone before the write is tried, so after a failure the content must be built
    // again from Create; closeError_ then holds the reason.
    blocks_.clear();
    closeError_.clear();
    try {
        files_->writeFileAtomically(path_, Bytes(out.begin(), out.end()));
        return true;
    } catch (const Error& error) {
        closeError_ = error.description();
        return false;
    }
}

bool CBlockFile::Load(const std::string& path) {
    path_ = path;
    writing_ = false;
    blocks_.clear();
    Bytes raw;
    try {
        raw = files_->readFile(path);
    } catch (const Error&) {
        return false;
    }
    const std::vector<std::uint8_t> bytes(raw.begin(), raw.end());
    // 64-bit sums: the lengths come from the file and must not wrap.
    std::uint64_t p = 0;
    const std::uint64_t size = bytes.size();
    // Parsed into a local list and moved over only at the end, so a file that fails halfway leaves
    // no blocks behind. An empty file loads as zero blocks.
    std::vector<Block> blocks;
    while (p < size) {
        if (size - p < 12) return false;
        const std::uint64_t total = read32(bytes, p), nameLength = read32(bytes, p + 4),
                            commentLength = read32(bytes, p + 8);
        const std::uint64_t dataStart = p + 12 + nameLength + commentLength;
        // Both lengths count a terminator, so zero is invalid. The checks together force a total
        // of at least 14, which means the position moves forward on every pass.
        if (nameLength < 1 || commentLength < 1 || p + total > size || dataStart > p + total) return false;
        // Must follow the range checks, because these offsets come from the lengths in the file.
        if (bytes[p + 12 + nameLength - 1] != 0 || bytes[dataStart - 1] != 0) return false;
        Block b;
        b.name.assign(reinterpret_cast<const char*>(&bytes[p + 12]), nameLength - 1);
        b.comment.assign(reinterpret_cast<const char*>(&bytes[p + 12 + nameLength]), commentLength - 1);
        b.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(dataStart), bytes.begin() + static_cast<std::ptrdiff_t>(p + total));
        blocks.push_back(std::move(b));
        p += total;
    }
    blocks_ = std::move(blocks);
    // The first block is current after loading and can be read without FindBlock.
    current_ = 0;
    readPosition_ = 0;
    return true;
}

bool CBlockFile::FindBlock(const std::string& name) {
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        if (blocks_[i].name == name) {
            current_ = i;
            readPosition_ = 0;
            return true;
        }
    }
    return false;
}

bool CBlockFile::Read(void* destination, std::size_t bytes) {
    if (writing_ || current_ >= blocks_.size()) return false;
    const auto& data = blocks_[current_].data;
    // Compared by subtraction so that a huge request cannot wrap a sum. A refused read copies
    // nothing and leaves the position where it was.
    if (bytes > data.size() - readPosition_) return false;
    std::memcpy(destination, data.data() + readPosition_, bytes);
    readPosition_ += bytes;
    return true;
}

bool CBlockFile::ReadString(std::string& text, std::size_t maximum) {
    if (writing_ || current_ >= blocks_.size()) return false;
    const auto& data = blocks_[current_].data;
    // The limit excludes the terminator: with a maximum of 4, "ABCD" is accepted and "ABCDE"
    // fails. On failure the text and the position stay unchanged.
    for (std::size_t i = readPosition_; i < data.size() && i - readPosition_ <= maximum; ++i) {
        if (data[i] == 0) {
            text.assign(reinterpret_cast<const char*>(data.data() + readPosition_), i - readPosition_);
            readPosition_ = i + 1;
            return true;
        }
    }
    return false;
}

// Returns copies in file order without the comments; when the last block is current the list is
// empty.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> CBlockFile::BlocksAfterCurrent() const {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
    for (std::size_t i = current_ + 1; i < blocks_.size(); ++i) out.emplace_back(blocks_[i].name, blocks_[i].data);
    return out;
}

} // namespace vestari
