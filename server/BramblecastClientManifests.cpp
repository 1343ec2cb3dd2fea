/*
 * Fetches game manifests, checks their structure and paths, and computes the digests that depend
 * on them. A manifest comes from gameManifest, passes validateManifest, and is then reduced by
 * manifestDigest to one hash that does not depend on the order of its files. Names go through
 * safeManifestRelativePath and checksums through parsedChecksum, both during validation and later,
 * so the same rules hold at each stage. File contents are hashed only in verifyChecksum and the
 * two hex helpers.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "platform/Digest.h"
#include "platform/FileOperations.h"
#include "server/BramblecastClient.h"
#include "server/TextSupport.h"
#include "server/UnicodeNormalization.h"

namespace vestari {

namespace {

bool isBlank(std::string_view s) { return text::trimmed(s).empty(); }

// The extension a file URL reports: after the last dot of the last component, none for ".name".
std::string pathExtension(std::string_view relativePath) {
    auto slash = relativePath.rfind('/');
    // The search for the dot is limited to the last component, so "dir.v2/readme" has no
    // extension, while "a.tar.gz" has "gz". A trailing dot, as in "name.", gives an empty one.
    std::string_view last = slash == std::string_view::npos ? relativePath : relativePath.substr(slash + 1);
    auto dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string();
    return std::string(last.substr(dot + 1));
}

// Expects lower-case input without a dot: "exe" passes, "EXE" and ".exe" do not.
bool isDOSProgramExtension(const std::string& lowerExtension) {
    return lowerExtension == "bat" || lowerExtension == "com" || lowerExtension == "exe";
}

[[noreturn]] void invalidProfile(const char* message) { throw BramblecastClientError::invalidResolvedProfile(message); }

// Takes any length except zero; parsedChecksum checks the length per algorithm.
bool isLowerHex(std::string_view s) {
    if (s.empty()) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Reads the file in pieces, so memory use stays the same for a disc image of many gigabytes. An
// empty file gives the digest of no data, and a failed open or read throws.
std::string fileHex(DigestAlgorithm algorithm, const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileOperationError("readFile", file, std::strerror(errno));
    // Closes the descriptor on the normal return as well as when a read or the digest throws. It
    // is created after the open check, so it never closes a negative descriptor.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    Digest digest(algorithm);
    constexpr std::size_t pieceSize = 1 << 20;
    std::vector<std::uint8_t> piece(pieceSize);
    while (true) {
        ssize_t n = ::read(fd, piece.data(), pieceSize);
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so the same read is tried
            // again instead of failing the whole file.
            if (errno == EINTR) continue;
            throw FileOperationError("readFile", file, std::strerror(errno));
        }
        if (n == 0) break;
        // read may return fewer bytes than asked for, so only the first n are hashed; the rest of
        // the buffer may be left from the previous piece.
        digest.update(piece.data(), static_cast<std::size_t>(n));
    }
    return digest.finishHex();
}

// Control characters are used as separators because they hardly occur in names or URLs. They keep
// neighbouring values apart: "ab" and "c" must not hash like "a" and "bc".
constexpr char kRecordSeparator = '\x1e';
constexpr char kUnitSeparator = '\x1f';

} // namespace

// ---- Manifests ----

BramblecastGameManifest BramblecastClient::gameManifest(const BramblecastGame& game, bool preferPackageManifest) const {
    const bool needsPackage = game.requiresPackageManifest();
    // Parses whatever the manifest URL returns. Request, JSON and decoding errors pass through to
    // the caller.
    auto fetch = [&] { return BramblecastGameManifest::decode(json_parse(data(game.manifestURL))); };
    // The package manifest comes first if it is asked for or needed. A game that needs one never
    // falls through to its direct file, since that would deliver only part of the package.
    if ((preferPackageManifest || needsPackage) && !isBlank(game.manifestURL)) return fetch();
    if (needsPackage) throw BramblecastClientError::incompletePackageManifest(game.title);
    if (game.directFileURL) {
        // Wraps the single file in a manifest with an empty file list and makes no request.
        // validateManifest accepts that form only when checksums are not required.
        BramblecastGameManifest manifest;
        manifest.game = game;
        manifest.fileURL = *game.directFileURL;
        return manifest;
    }
    return fetch();
}

// Turns a name from the server into a relative path with forward slashes, or throws invalidPath
// with the name as received. "disc\a.bin" becomes "disc/a.bin", while "../a.bin", "/a.bin" and
// "C:\a.bin" are refused.
std::string BramblecastClient::safeManifestRelativePath(std::string_view name) {
    std::string path(name);
    // This has to come before the checks, which look only for forward slashes; otherwise
    // "..\a.bin" would count as one harmless piece.
    std::replace(path.begin(), path.end(), '\\', '/');
    auto refuse = [&] { return BramblecastClientError::invalidPath(std::string(name)); };
    // An embedded null is refused because C file functions would stop reading the path there.
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) throw refuse();
    const bool driveLetter = path.size() >= 2 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                             path[1] == ':' && (path.size() == 2 || path[2] == '/');
    if (driveLetter) throw refuse();
    std::size_t start = 0;
    while (true) {
        auto slash = path.find('/', start);
        std::string_view piece = std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Empty pieces cover both "a//b" and a trailing slash as in "a/".
        if (piece.empty() || piece == "." || piece == "..") throw refuse();
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return path;
}

// Throws at the first broken rule and returns nothing on success. It checks the manifest only
// against itself and the requested game and touches no downloaded files. requiresChecksums is true
// for a resolved profile, where it also limits the roles.
void BramblecastClient::validateManifest(const BramblecastGameManifest& manifest, const BramblecastGame& requestedGame,
                                         bool requiresChecksums) {
    const BramblecastGame& game = manifest.game;
    if (game.id != requestedGame.id) invalidProfile("The manifest belongs to a different game.");

    if (manifest.files.empty()) {
        // A single-file game may come without a file list as long as one URL says where the file
        // is. With checksums required this is not enough, since there is no list entry to hold
        // one.
        if (!requiresChecksums && (game.directFileURL || !manifest.fileURL.empty())) return;
        throw BramblecastClientError::incompletePackageManifest(requestedGame.title);
    }

    std::set<std::string> seen;
    std::vector<std::string> entryPaths;
    for (const auto& file : manifest.files) {
        const std::string relative = safeManifestRelativePath(file.name);
        const std::string lowered = text::lowercased(relative);
        // Names are compared after slashes and case are unified, so "Data\A.bin" and "data/a.bin"
        // count as duplicates. On a file system that ignores case they would overwrite each other.
        if (!seen.insert(lowered).second) invalidProfile("The manifest contains duplicate logical names.");
        if (file.size < 0) invalidProfile("A manifest file has an invalid size or URL.");
        if (isBlank(file.url)) invalidProfile("A manifest file has an invalid size or URL.");
        const std::string role = text::lowercased(file.role);
        // Without required checksums other roles are let through, but they do not count as the
        // entry.
        if (requiresChecksums && role != "entry" && role != "dependency")
            invalidProfile("Resolved manifest roles must be entry or dependency.");
        if (role == "entry") entryPaths.push_back(lowered);
        (void)parsedChecksum(file.checksum, requiresChecksums);
    }
    // Two entries are refused just like none, because the launch needs one definite file. After
    // this check front() is valid.
    if (entryPaths.size() != 1) invalidProfile("The manifest must contain exactly one entry file.");
    if (!manifest.entryFile) invalidProfile("The manifest has no entryFile.");
    const std::string entryRelative = safeManifestRelativePath(*manifest.entryFile);
    const std::string entryLowered = text::lowercased(entryRelative);
    const bool hasFileName = game.fileName && !isBlank(*game.fileName);

    // For DOS the entry role and entryFile name different things: the role marks the downloaded
    // archive, entryFile the program to start. The two are therefore not compared, and this branch
    // returns before the general comparison.
    if (game.importConsole() == ConsoleKind::dos) {
        if (!manifest.dosLaunch) invalidProfile("The DOS manifest has no dosLaunch profile.");
        if (!isDOSProgramExtension(text::lowercased(pathExtension(entryRelative))))
            invalidProfile("The DOS entryFile must be a BAT, COM, or EXE file.");
        std::vector<std::string> candidatePaths;
        for (const auto& candidate : manifest.dosLaunch->candidates) {
            const std::string path = safeManifestRelativePath(candidate.path);
            const std::string kind = text::lowercased(text::trimmed(candidate.kind));
            // The stated kind must be a program type and agree with the path: kind "EXE" with
            // "GAME/PLAY.EXE" passes, kind "com" with the same path does not.
            if (!isDOSProgramExtension(kind) || kind != text::lowercased(pathExtension(path)))
                invalidProfile("A DOS launch candidate has an invalid kind or extension.");
            candidatePaths.push_back(text::lowercased(path));
        }
        // An empty candidate list is accepted; a list with content must include the program chosen
        // as entryFile.
        if (!candidatePaths.empty() &&
            std::find(candidatePaths.begin(), candidatePaths.end(), entryLowered) == candidatePaths.end())
            invalidProfile("The DOS entryFile is not present in the launch candidates.");
        if (hasFileName && text::lowercased(safeManifestRelativePath(*game.fileName)) != entryPaths.front())
            invalidProfile("The DOS archive file does not match the entry role.");
        return;
    }
    if (entryPaths.front() != entryLowered) invalidProfile("entryFile does not match the entry role.");
    // A missing or blank fileName is skipped, but one that is present must name the same file,
    // apart from case and slash direction.
    if (hasFileName && text::lowercased(safeManifestRelativePath(*game.fileName)) != entryLowered)
        invalidProfile("game.fileName does not match entryFile.");
}

// ---- Checksums and digests ----

std::string BramblecastClient::ParsedChecksum::prefixed(std::string_view digest) const {
    return std::string(algorithm == Algorithm::sha1 ? "sha1:" : "sha256:") + std::string(digest);
}

// Splits a checksum into algorithm and lower-case digits. Accepts "sha1:" with 40 digits,
// "sha256:" with 64, or bare digits whose length decides. A blank value gives nullopt, or throws
// if required; a malformed one throws in either case.
std::optional<BramblecastClient::ParsedChecksum> BramblecastClient::parsedChecksum(const std::optional<std::string>& value,
                                                                                   bool required) {
    if (!value || isBlank(*value)) {
        if (required) invalidProfile("A resolved manifest file has no checksum.");
        return std::nullopt;
    }
    const std::string lowered = text::lowercased(text::trimmed(*value));

    // At most two pieces at a colon, empty pieces dropped.
    std::vector<std::string> pieces;
    std::size_t start = lowered.find_first_not_of(':');
    if (start != std::string::npos) {
        auto colon = lowered.find(':', start);
        pieces.push_back(lowered.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        // Only the first separating colon splits. A later one stays in the digits, so "sha1:ab:cd"
        // fails the hexadecimal test. "sha256:" leaves one piece, which fails it as well.
        if (colon != std::string::npos && colon + 1 < lowered.size()) pieces.push_back(lowered.substr(colon + 1));
    }

    std::string algorithm, digits;
    if (pieces.size() == 1) {
        digits = pieces[0];
        // 40 digits are 20 bytes, a SHA-1; 64 digits are 32 bytes, a SHA-256. Another length, such
        // as 32 digits, leaves the algorithm empty and ends in the unsupported format error.
        algorithm = digits.size() == 40 ? "sha1" : digits.size() == 64 ? "sha256" : "";
    } else if (pieces.size() == 2) {
        algorithm = pieces[0];
        digits = pieces[1];
    }
    // Only colons leave no digits at all: that is not hexadecimal either.
    if (!isLowerHex(digits)) invalidProfile("A manifest checksum is not hexadecimal.");
    if (algorithm == "sha1" && digits.size() == 40) return ParsedChecksum{ParsedChecksum::Algorithm::sha1, digits};
    if (algorithm == "sha256" && digits.size() == 64) return ParsedChecksum{ParsedChecksum::Algorithm::sha256, digits};
    invalidProfile("A manifest checksum uses an unsupported format.");
}

std::string BramblecastClient::sha1Hex(const std::filesystem::path& file) { return fileHex(DigestAlgorithm::sha1, file); }
std::string BramblecastClient::sha256Hex(const std::filesystem::path& file) { return fileHex(DigestAlgorithm::sha256, file); }

// Compares a file on disk with its stated checksum and throws checksumMismatch if they differ.
// Without a checksum it returns at once and does not read the file.
void BramblecastClient::verifyChecksum(const std::optional<std::string>& checksum, const std::filesystem::path& file,
                                       std::string_view logicalName) {
    auto parsed = parsedChecksum(checksum, false);
    if (!parsed) return;
    // Both sides get the same prefix, so it does not affect the comparison but tells a reader of
    // the error which algorithm was used.
    const std::string expected = parsed->prefixed(parsed->digits);
    const std::string computed =
        parsed->algorithm == ParsedChecksum::Algorithm::sha1 ? sha1Hex(file) : sha256Hex(file);
    const std::string actual = parsed->prefixed(computed);
    if (expected != actual) throw BramblecastClientError::checksumMismatch(std::string(logicalName), expected, actual);
}

// Hashes the manifest's fields in a fixed layout, so the same content gives the same digest
// whatever order the files are listed in. Changing the layout, separators or lower-casing changes
// every digest and with it the cache identities built from them. A malformed file name throws
// invalidPath.
std::string BramblecastClient::manifestDigest(const BramblecastGameManifest& manifest) {
    struct Line {
        std::string key; // canonically composed: the order is that of the composed scalars
        std::string text;
    };
    std::vector<Line> lines;
    lines.reserve(manifest.files.size());
    for (const auto& file : manifest.files) {
        // Name, role and checksum are lower-cased so that case alone does not change the digest.
        // The URL is added as it is, because paths in URLs can be case-sensitive.
        std::string line = text::lowercased(safeManifestRelativePath(file.name));
        line += kUnitSeparator;
        line += text::lowercased(file.role);
        line += kUnitSeparator;
        line += std::to_string(file.size);
        line += kUnitSeparator;
        // A missing checksum leaves its field empty, but the separators around it stay, so the
        // later field keeps its place.
        if (file.checksum) line += text::lowercased(*file.checksum);
        line += kUnitSeparator;
        line += file.url;
        // The key is made before the line is moved away. It only decides the order; the hash takes
        // the original text.
        std::string key = text::canonicallyComposed(line);
        lines.push_back(Line{std::move(key), std::move(line)});
    }
    // UTF-8 byte order is scalar-value order.
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.key < b.key; });

    const BramblecastGame& game = manifest.game;
    std::string canonical = game.id;
    canonical += kRecordSeparator;
    // An absent fileName and an empty one give the same digest, and so it is with entryFile below.
    canonical += game.fileName.value_or("");
    canonical += kRecordSeparator;
    canonical += game.romSetName;
    canonical += kRecordSeparator;
    canonical += manifest.entryFile.value_or("");
    canonical += kRecordSeparator;
    canonical += manifest.fileURL;
    for (const auto& line : lines) {
        canonical += kRecordSeparator;
        canonical += line.text;
    }
    return sha256_hex(std::string_view(canonical));
}

} // namespace vestari
