#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vestari {

class FileOperations;

// The core's block file: blocks of a 12-byte little-endian header (total, name and comment
// lengths), a NUL-ended name, a NUL-ended comment and data. Written whole on Close through an
// atomic replace, so a kill mid-write leaves the previous file; every length read is checked.
class CBlockFile {
public:
    explicit CBlockFile(FileOperations* files = nullptr);
    ~CBlockFile();

    // Starts a new file; nothing is written until Close. Always succeeds (the write may not).
    bool Create(const std::string& path, const std::string& firstBlockName, const std::string& comment);
    // Reads and checks the whole file; false when it is missing or any block is malformed.
    bool Load(const std::string& path);
    // Writing: finishes the file. False when the replace failed (nothing changed on disk then); CloseError()
    // says why.
    bool Close();
    const std::string& CloseError() const { return closeError_; }

    // Reading: makes the named block current; false when there is none.
    bool FindBlock(const std::string& name);
    // Reading the current block from its read position: false (nothing consumed) past its end.
    bool Read(void* destination, std::size_t bytes);
    bool ReadString(std::string& text, std::size_t maximum = 1024);
    // Writing into the last block begun.
    void NewBlock(const std::string& name, const std::string& comment);
    void Write(const void* source, std::size_t bytes);
    void WriteString(const std::string& text); // with its NUL

    const std::string& Path() const { return path_; }
    // Reading: every block after the current one, by name.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> BlocksAfterCurrent() const;

private:
    struct Block {
        std::string name;
        std::string comment;
        std::vector<std::uint8_t> data;
    };
    FileOperations* files_;
    std::string path_;
    bool writing_ = false;
    std::vector<Block> blocks_;
    std::size_t current_ = 0;
    std::size_t readPosition_ = 0;
    std::string closeError_;
};

} // namespace vestari
