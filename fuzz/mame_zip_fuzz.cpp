// The MAME host's ZIP reader and its two writers. Two bytes give where the parent archive ends and the clone (or
// the source of the alias copy) begins. Whatever the bytes, a written archive reads back with exactly the members
// it was made of, and a table of contents agrees with the copy reader's entries.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fuzz/FuzzScratch.h"
#include "mame-host/MAMEZipArchive.h"

using namespace vestari;
using namespace vestari::mame;
namespace fs = std::filesystem;

namespace {

std::string put(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::string path = (fuzz_scratch("mame-zip") / name).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path;
}

std::multiset<std::string> names(const ZipCopyArchive& archive) {
    std::multiset<std::string> out;
    for (const auto& e : archive.entries) out.insert(e.name);
    return out;
}

// The copy reader's entries are the table of contents' members; a written archive reads back whole.
ZipCopyArchive readBoth(const std::string& path, bool mustRead) {
    ZipCopyArchive archive;
    std::string error;
    const bool copied = ReadZipCopyArchive(path, archive, error);
    ZipMemberSet members;
    ZipCRCMap crcs;
    std::string contentsError;
    const bool listed = ReadZipCentralDirectoryMembers(path, members, contentsError, &crcs);
    if (mustRead && !copied) __builtin_trap();
    if (copied) {
        if (!listed || error.size()) __builtin_trap();
        const auto entries = names(archive);
        if (ZipMemberSet(entries.begin(), entries.end()) != members) __builtin_trap();
    }
    if (listed && crcs.size() != members.size()) __builtin_trap();
    if (!copied) archive.entries.clear();
    return archive;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t body = size - 2;
    const std::size_t split = std::min<std::size_t>(body, std::size_t(data[0] | (data[1] << 8)));
    const std::string parent = put("parent.zip", data + 2, split);
    const std::string clone = put("clone.zip", data + 2 + split, body - split);
    const ZipCopyArchive p = readBoth(parent, false);
    const ZipCopyArchive c = readBoth(clone, false);

    const std::string merged = (fuzz_scratch("mame-zip") / "merged.zip").string();
    std::string error;
    if (WriteMergedZip(parent, clone, merged, error)) {
        const ZipCopyArchive out = readBoth(merged, true);
        const std::multiset<std::string> fromClone = names(c);
        std::multiset<std::string> expected = fromClone;
        for (const auto& e : p.entries)
            if (!fromClone.count(e.name)) expected.insert(e.name);
        if (names(out) != expected) __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap();
    }

    const std::string copy = (fuzz_scratch("mame-zip") / "alias.zip").string();
    error.clear();
    if (WriteZipWithDuplicateAlias(clone, copy, "sound.bin", "sound.u32", error)) {
        const ZipCopyArchive out = readBoth(copy, true);
        std::multiset<std::string> expected = names(c);
        expected.insert("sound.u32");
        if (names(out) != expected) __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap();
    }
    return 0;
}
