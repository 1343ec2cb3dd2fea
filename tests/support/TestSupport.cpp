/*
 * Gives tests a scratch world of their own: temporary folders, environment variables that are put
 * back, plain files, hand-built ZIP archives and a listening socket. The guard classes act in
 * their constructors and undo it in their destructors, so two guards on the same variable must end
 * in the reverse of the order they began. stored_zip_with_flags and stored_zip64 lay out archives
 * field by field through put_le, while info_zip runs the system's zip inside a TempDir and reads
 * the result back. Reading and writing files throws on failure, the two listing helpers return
 * what they could gather, and LoopbackListener keeps its failure as text.
 */
#include "TestSupport.h"
#include "ZipTestFiles.h"

#include "platform/Digest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace vestari::testing {

TempDir::TempDir() {
    // mkdtemp replaces the six X's in place, so it needs a writable buffer, and the same string
    // holds the real folder name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "vestari-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error_code a failed removal is dropped; an exception leaving a destructor would end
    // the test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is copied before setenv or unsetenv can invalidate getenv's pointer. An empty
    // previous_ means the variable was not set at all, which differs from being set to an empty
    // string.
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (previous_)
        setenv(name_.c_str(), previous_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

// The class declares dir_ first, so the folder exists before the variables that point into it are
// set. Destruction runs the other way: the old variables are back before the folder is removed.
ScopedHome::ScopedHome()
    : home_("HOME", dir_.path().string()),
      data_("XDG_DATA_HOME", (dir_.path() / ".local/share").string()),
      config_("XDG_CONFIG_HOME", (dir_.path() / ".config").string()),
      cache_("XDG_CACHE_HOME", (dir_.path() / ".cache").string()),
      support_("VESTARI_APP_SUPPORT_DIRECTORY", std::nullopt) {}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    // A bare file name has an empty parent path, and there is no folder to create for it.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state as well, so this one check covers both
    // opening and writing.
    if (!out) throw std::runtime_error("write failed: " + path.string());
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    write_file(path, bytes_from_string(text));
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("read failed: " + path.string());
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string read_text(const std::filesystem::path& path) { return string_from_bytes(read_file(path)); }

std::vector<std::string> thread_names(int pid) {
    std::vector<std::string> names;
    const std::filesystem::path tasks =
        std::filesystem::path("/proc") / (pid == 0 ? std::string("self") : std::to_string(pid)) / "task";
    // Given an error_code, the iterator starts at its end when the process does not exist, and the
    // result is an empty list.
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread may end between the listing and this read; its name is then left out.
        if (std::getline(comm, name)) names.push_back(name);
    }
    return names;
}

// Appends the lowest bytes of the value, least significant first, as ZIP stores its numbers:
// 0x04034b50 in 4 bytes becomes 50 4b 03 04. Higher bytes are cut off silently, and bytes must not
// exceed 8, the width of the value.
static void put_le(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::set<std::string> files_under(const std::filesystem::path& folder) {
    std::set<std::string> found;
    std::error_code ec;
    // A missing folder sets ec at once and gives an empty set; an error on the way ends the walk
    // with what was found so far.
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) found.insert(it->path().lexically_relative(folder).string());
    return found;
}

Bytes stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) { return stored_zip_with_flags(entries, 0); }

Bytes stored_zip_with_flags(const std::vector<std::pair<std::string, std::string>>& entries, std::uint16_t flags) {
    // The central directory grows beside the members and is appended after the last one, since
    // each of its headers repeats a member's data and adds where its local header starts.
    Bytes out, central;
    for (const auto& [name, content] : entries) {
        const Bytes data(content.begin(), content.end());
        // The offset has to be taken before the local header is appended. With a first member "a"
        // holding "hi", the second starts at 30 + 1 + 2 = 33.
        const std::uint32_t crc = crc32(data), offset = static_cast<std::uint32_t>(out.size());
        // One lambda writes both kinds of header because they share their middle part. The central
        // one has an extra version field in front and the comment length, disk, attributes and
        // offset behind. Method 0 means stored, which is why both size fields hold the same
        // number.
        auto header = [&](Bytes& b, bool isCentral) {
            put_le(b, isCentral ? 0x02014b50 : 0x04034b50, 4);
            if (isCentral) put_le(b, 20, 2);
            put_le(b, 20, 2), put_le(b, flags, 2), put_le(b, 0, 2), put_le(b, 0, 2), put_le(b, 0, 2);
            put_le(b, crc, 4), put_le(b, data.size(), 4), put_le(b, data.size(), 4), put_le(b, name.size(), 2), put_le(b, 0, 2);
            if (isCentral) put_le(b, 0, 2), put_le(b, 0, 2), put_le(b, 0, 2), put_le(b, 0, 4), put_le(b, offset, 4);
            b.insert(b.end(), name.begin(), name.end());
        };
        header(out, false);
        out.insert(out.end(), data.begin(), data.end());
        header(central, true);
    }
    const std::uint32_t centralOffset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    // The end record holds the entry count in 16 bits, and 0xFFFF there is the ZIP64 marker, so
    // this layout is for fewer than 65535 entries.
    put_le(out, 0x06054b50, 4), put_le(out, 0, 2), put_le(out, 0, 2), put_le(out, entries.size(), 2), put_le(out, entries.size(), 2);
    put_le(out, central.size(), 4), put_le(out, centralOffset, 4), put_le(out, 0, 2);
    return out;
}

Bytes stored_zip64(const std::vector<std::pair<std::string, std::string>>& entries) {
    Bytes out, central;
    for (const auto& [name, content] : entries) {
        const Bytes data(content.begin(), content.end());
        const std::uint32_t crc = crc32(data);
        const std::uint64_t offset = out.size();
        auto header = [&](Bytes& b, bool isCentral) {
            put_le(b, isCentral ? 0x02014b50 : 0x04034b50, 4);
            if (isCentral) put_le(b, 45, 2);
            put_le(b, 45, 2), put_le(b, 0, 2), put_le(b, 0, 2), put_le(b, 0, 2), put_le(b, 0, 2);
            // All ones in a size field sends the reader to the ZIP64 extra field for the real
            // number.
            put_le(b, crc, 4), put_le(b, 0xFFFFFFFF, 4), put_le(b, 0xFFFFFFFF, 4), put_le(b, name.size(), 2);
            // The extra field's length counts its own 4-byte head: 4 + 2 × 8 = 20 for the two
            // sizes, and 4 + 3 × 8 = 28 when the central header adds the offset.
            put_le(b, isCentral ? 28 : 20, 2);
            if (isCentral) put_le(b, 0, 2), put_le(b, 0, 2), put_le(b, 0, 2), put_le(b, 0, 4), put_le(b, 0xFFFFFFFF, 4);
            b.insert(b.end(), name.begin(), name.end());
            put_le(b, 1, 2), put_le(b, isCentral ? 24 : 16, 2);
            // ZIP64 fixes the order: original size, stored size, then offset.
            put_le(b, data.size(), 8), put_le(b, data.size(), 8);
            if (isCentral) put_le(b, offset, 8);
        };
        header(out, false);
        out.insert(out.end(), data.begin(), data.end());
        header(central, true);
    }
    const std::uint64_t centralOffset = out.size();
    out.insert(out.end(), central.begin(), central.end());
    // The locator below must point at the ZIP64 end record, so its position is kept before the
    // record is written.
    const std::uint64_t record = out.size();
    // The 44 counts the record's bytes after the signature and this size field itself: 2 + 2 + 4 +
    // 4 + 4 × 8.
    put_le(out, 0x06064b50, 4), put_le(out, 44, 8), put_le(out, 45, 2), put_le(out, 45, 2), put_le(out, 0, 4);
    put_le(out, 0, 4), put_le(out, entries.size(), 8), put_le(out, entries.size(), 8), put_le(out, central.size(), 8);
    put_le(out, centralOffset, 8);
    put_le(out, 0x07064b50, 4), put_le(out, 0, 4), put_le(out, record, 8), put_le(out, 1, 4);
    // The classic end record still closes the file, with its counts, size and offset all ones so
    // that readers turn to the ZIP64 record.
    put_le(out, 0x06054b50, 4), put_le(out, 0, 2), put_le(out, 0, 2), put_le(out, 0xFFFF, 2), put_le(out, 0xFFFF, 2);
    put_le(out, 0xFFFFFFFF, 4), put_le(out, 0xFFFFFFFF, 4), put_le(out, 0, 2);
    return out;
}

namespace {
// Wraps the text in single quotes, inside which the shell expands nothing. A quote in the text
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
} // namespace

Bytes info_zip(const std::vector<std::pair<std::string, std::string>>& members, InfoZipWay way) {
    if (std::system("command -v zip >/dev/null 2>&1") != 0)
        throw std::runtime_error("Info-ZIP's zip is missing: tools/install-deps installs Debian's zip package");
    TempDir dir;
    std::string names;
    for (const auto& [name, content] : members) {
        const std::filesystem::path file = dir / name;
        std::filesystem::create_directories(file.parent_path());
        write_file(file, content);
        // Names stay relative, because the command changes into the folder first; the archive then
        // holds them without the scratch path.
        names += " " + shell_quoted(name);
    }
    const std::string archive = shell_quoted((dir / "archive.zip").string());
    // -D: no folder entries of its own, so the members are exactly those given.
    const std::string command = "cd " + shell_quoted(dir.path().string()) + " && " +
                                (way == InfoZipWay::pipe ? "zip -q -D -" + names + " | cat > " + archive
                                                         : std::string("zip -q -D ") +
                                                               (way == InfoZipWay::zip64 ? "-fz " : "") + archive + names) +
                                " 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("zip failed: " + command);
    // The bytes are read into the result before dir goes out of scope and takes the archive with
    // it.
    return read_file(dir / "archive.zip");
}

// SOCK_CLOEXEC keeps programs started by the test from inheriting the socket and holding the port
// after the listener is gone.
LoopbackListener::LoopbackListener(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // Nothing is thrown here: error_ stays empty only if the socket, bind and listen all succeed,
    // and listening() goes by that.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0)
        error_ = "port " + std::to_string(port) + ": " + std::strerror(errno);
}

LoopbackListener::~LoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
}

} // namespace vestari::testing
