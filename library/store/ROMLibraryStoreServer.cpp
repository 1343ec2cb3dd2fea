/*
 * Gives server games their storage names, finds them among the stored items, checks their stored
 * packages and keeps their covers up to date. The storage stem joins the server's host and port
 * with the game ID, and lookups compare addresses in normalized form. A package check has two
 * halves: the store first fills a self-contained record from the item, then a check that needs
 * just that record reads the disk, so it can run on a worker. Cover work is split into request,
 * download and keep: the blocking refresh runs these in line, while the background pass sends
 * probes and downloads to workers and posts the answers back to the loop, where the store is
 * changed.
 */
#include "library/model/ROMImportError.h"
#include "library/model/ServerAddress.h"
#include "library/store/ROMLibraryStore.h"
#include "library/store/StoreErrors.h"
#include "library/store/StoreNames.h"
#include "platform/Digest.h"
#include "platform/Log.h"
#include "platform/UTF8.h"
#include "platform/UnicodeText.h"
#include "platform/WorkerPool.h"

// Server games in the store: their storage names, their lookup, the checks of their stored packages and the
// cover cache.
namespace vestari {

namespace fs = std::filesystem;
using namespace store_names;

namespace {

// Unicode pieces of the storage stem

std::vector<char32_t> utf8_scalars(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length; 0 stands for a stray continuation byte or a
        // byte from F8 up. The length alone proves nothing about the bytes that follow, so the
        // whole piece is validated before it is decoded.
        std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        Bytes piece;
        if (length && i + length <= text.size()) piece.assign(text.begin() + i, text.begin() + i + length);
        if (!length || piece.size() != length || !is_valid_utf8(piece)) {
            out.push_back(U'\uFFFD'); // not a scalar we can keep; becomes "-" below
            // Just one byte is skipped, so decoding picks up again at the next valid lead byte.
            // The bytes E2 82 61 give two replacements and then "a", rather than swallowing the
            // letter.
            ++i;
            continue;
        }
        // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. For "é" (C3 A9), C3 gives 3, and 3 << 6 joined with 0x29 makes U+00E9.
        char32_t scalar = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) scalar = (scalar << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(scalar);
        i += length;
    }
    return out;
}

// Letters, marks and digits of any script.
bool is_stem_character(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (c == 0xFFFD) return false;
    return unicode::isLetterMarkOrNumber(c);
}

struct HostAndPort {
    std::string host;
    std::optional<std::uint64_t> port;
};

// The host and port of an absolute address, read by hand so that an international host keeps its letters
// (a URL library would hand back its ACE form). None when the address does not parse.
std::optional<HostAndPort> host_and_port(std::string_view address) {
    auto separator = address.find("://");
    // Refusing an empty scheme here is also what lets the code below look at its first character.
    if (separator == std::string_view::npos || separator == 0) return std::nullopt;
    std::string_view scheme = address.substr(0, separator);
    auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isAlpha(scheme.front())) return std::nullopt;
    for (char c : scheme)
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
    std::string_view authority = address.substr(separator + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // Everything up to the last "@" is user information; left in, it would become part of the host
    // and so of file names.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    HostAndPort result;
    std::string_view portText;
    // A bracketed IPv6 host holds colons of its own, so the port is looked for after the bracket:
    // "[::1]:8080" gives the host "::1" and the port 8080. Other text straight after the bracket
    // makes the address invalid.
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        result.host = std::string(authority.substr(1, close - 1));
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            portText = rest.substr(1);
        }
    } else {
        auto colon = authority.rfind(':');
        // Without a colon the position is npos, and the substring then takes the whole authority.
        result.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    }
    if (!portText.empty()) {
        std::uint64_t port = 0;
        for (char c : portText) {
            // The range test comes before the multiplication, so a long run of digits cannot
            // overflow: "99999999" stops at its sixth digit. "65536" gets through the loop,
            // because its value is complete after the last digit, and is refused by the test that
            // follows.
            if (c < '0' || c > '9' || port > 65535) return std::nullopt;
            port = port * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (port > 65535) return std::nullopt;
        result.port = port;
    }
    return result;
}

// Upper-case digits fail, so callers lower-case the text first.
bool is_lower_hex_sha1(const std::string& text) {
    if (text.size() != 40) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// An extension from outside: kept only when it is 1 to maxLength lower-case letters and digits.
std::optional<std::string> safe_extension(std::string_view raw, std::size_t maxLength) {
    // "ZIP" is kept as "zip". An extension that is too long or holds another character is refused
    // whole, not shortened or repaired.
    std::string text = ascii_lowercased(raw);
    if (text.empty() || text.size() > maxLength) return std::nullopt;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
    return text;
}

// Looks at the path itself without following it. A missing or unreadable path counts as no link,
// so callers still need their own test that the file is there.
bool is_symlink_path(const fs::path& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    return !ec && fs::is_symlink(status);
}

// The part of the path that exists has its links followed and the rest is appended, so a file that
// is not there yet still gets a usable path. If resolving fails, the path is merely tidied as
// text.
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path result = fs::weakly_canonical(path, ec);
    return ec ? standardized(path) : standardized(result);
}

// Both sides through their links: a link inside the folder pointing out of it is not contained.
bool contained_after_links(const fs::path& url, const fs::path& resolvedRoot) {
    // The root must already have been through resolved(). If /games links to /mnt/games, a file
    // resolves to /mnt/games/a, which does not lie under the unresolved /games.
    return lexically_contained(resolved(url), resolvedRoot);
}

bool regular_non_symbolic(const fs::path& url) { return ROMLibraryStore::isRegularNonSymbolicFile(url); }

// An empty result means the size could not be read, which keeps a failure apart from a file of
// zero bytes.
std::optional<std::uint64_t> size_of(const fs::path& url) {
    std::error_code ec;
    auto size = fs::file_size(url, ec);
    if (ec) return std::nullopt;
    return size;
}

} // namespace

// Naming and lookup

std::string ROMLibraryStore::normalizedServerAddress(std::string_view address) {
    // The store compares addresses only in the server client's form.
    return normalized_server_address(address);
}

std::string ROMLibraryStore::bramblecastStorageStem(std::int64_t gameID, std::string_view serverURL) {
    // A library's server games nearly all share one server: a load asks for the same host thousands of times.
    thread_local std::string lastURL, lastHost;
    // The last URL starts out empty, so this flag is needed to tell an unused cache from one that
    // holds the empty address. The cache is per thread, which spares a lock.
    thread_local bool known = false;
    if (!known || serverURL != lastURL) {
        std::string host = "server";
        if (auto parts = host_and_port(normalizedServerAddress(serverURL)); parts && !parts->host.empty()) {
            std::string mapped;
            // The host is lower-cased as a whole text, as the server client does ("İ" becomes "i" + U+0307).
            for (char32_t c : utf8_scalars(unicode::lowercased(parts->host))) {
                if (is_stem_character(c)) append_utf8(mapped, c);
                else mapped.push_back('-');
            }
            if (parts->port) mapped += "-" + std::to_string(*parts->port);
            std::size_t begin = mapped.find_first_not_of('-');
            // Hyphens at both ends are trimmed after the port is added: the host "::1" with port
            // 8080 maps to "--1-8080" and ends as "1-8080". A host made up of nothing but replaced
            // characters and without a port leaves nothing, and "server" takes its place.
            host = begin == std::string::npos ? std::string() : mapped.substr(begin, mapped.find_last_not_of('-') - begin + 1);
            if (host.empty()) host = "server";
        }
        lastHost = std::move(host);
        lastURL.assign(serverURL);
        known = true;
    }
    return "bramblecast-" + lastHost + "-" + std::to_string(gameID);
}

// Keeps the server's own file name when libraryFileName returns it unchanged; otherwise the name
// is built from the storage stem. The extension is then taken from the file name, failing that
// from the game's format, and failing both the stem stands alone. An unusable name throws before
// anything is built from it.
std::string ROMLibraryStore::bramblecastLibraryFileName(std::string_view fileName, ConsoleKind console,
                                                        const BramblecastGameFacts& game,
                                                        std::string_view serverURL) const {
    // The name comes from the server: only its last component is ever used, and it must be a plain name.
    auto last = safe_single_component(fileName);
    if (!last || !isSafeStoredRelativePath(*last)) throw LibraryStoreError::invalidPath(std::string(fileName));
    std::string keptName = libraryFileName(*last, console);
    if (keptName == *last) return keptName;
    std::string stem = bramblecastStorageStem(game.sourceGameID, serverURL);
    auto extension = safe_extension(path_extension(*last), 16);
    if (!extension) extension = safe_extension(game.format, 16);
    return extension ? stem + "." + *extension : stem;
}

// The game ID alone does not identify a game, since two servers may use the same number, so the
// normalized address must match too. The first match in library order is returned as a copy;
// changing it does not change the store.
std::optional<ROMItem> ROMLibraryStore::localBramblecastItem(const BramblecastGameFacts& game,
                                                             std::string_view serverURL) const {
    std::string target = normalizedServerAddress(serverURL);
    for (const ROMItem& item : items_) {
        if (item.sourceKind != ROMSourceKind::bramblecast) continue;
        if (normalizedServerAddress(item.sourceServerURL.value_or("")) != target) continue;
        if (item.sourceGameID && *item.sourceGameID == game.sourceGameID) return item;
    }
    return std::nullopt;
}

// Tells whether a stored item still agrees with what the server now says about the game. A size of
// zero or less and a missing or blank SHA-1 count as not stated and are passed over, whereas a
// missing console is a mismatch.
bool ROMLibraryStore::bramblecastItemMatchesCurrentMetadata(const ROMItem& item, const BramblecastGameFacts& game) {
    if (item.sourceKind != ROMSourceKind::bramblecast) return false;
    if (!item.sourceGameID || *item.sourceGameID != game.sourceGameID) return false;
    if (!game.importConsole || *game.importConsole != item.console) return false;
    // An item without a recorded size compares as different from any number, so it fails as soon
    // as the server states one.
    if (game.size > 0 && item.remoteFileSize != game.size) return false;
    if (game.sha1) {
        std::string expected = ascii_lowercased(trim(*game.sha1));
        if (!expected.empty() && (!item.remoteSHA1 || ascii_lowercased(*item.remoteSHA1) != expected)) return false;
    }
    return true;
}

// Package validation

bool ROMLibraryStore::validateLocalBramblecastPackage(const LocalBramblecastPackageValidation& record) {
    // The checks run from cheap to costly: links and containment, then sizes, and last the hash,
    // which has to read the whole entry file. An exception on the way counts as an unusable
    // package instead of reaching the caller.
    try {
        fs::path root = resolved(record.romsRootURL);
        auto usableFile = [&](const fs::path& url) { return contained_after_links(url, root) && regular_non_symbolic(url); };
        if (!usableFile(record.entryURL)) return false;
        for (const auto* list : {&record.mediaURLs, &record.dependencyURLs, &record.requiredContentURLs})
            for (const fs::path& url : *list)
                if (!usableFile(url)) return false;

        std::error_code ec;
        auto rootStatus = fs::symlink_status(record.storedRootURL, ec);
        if (ec || !fs::exists(rootStatus)) return false;
        // This follows links, unlike the status read above. A stored root that links to a folder
        // therefore takes the folder branch, where the earlier status gets it refused.
        bool isFolder = fs::is_directory(fs::status(record.storedRootURL, ec));

        std::uint64_t actual = 0;
        // The size to compare comes from one of three places: a file the record names, the sum of
        // a folder's files, or the single stored file. A folder with files of 700 and 300 bytes
        // matches an expected total of 1000.
        if (record.expectedSizedFileURL) {
            if (!usableFile(*record.expectedSizedFileURL)) return false;
            auto size = size_of(*record.expectedSizedFileURL);
            if (!size) return false;
            actual = *size;
        } else if (isFolder) {
            fs::path folder = resolved(record.storedRootURL);
            if (!lexically_contained(folder, root) || fs::is_symlink(rootStatus)) return false;
            fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
            if (ec) return false;
            std::uint64_t files = 0;
            for (; it != end; it.increment(ec)) {
                if (ec) return false;
                if (!lexically_contained(it->path(), folder)) return false;
                auto status = it->symlink_status(ec);
                // One link anywhere in the folder refuses the package, since the bytes behind it
                // may lie elsewhere and would not be counted.
                if (ec || fs::is_symlink(status)) return false;
                if (fs::is_regular_file(status)) {
                    auto size = it->file_size(ec);
                    if (ec) return false;
                    actual += size;
                    ++files;
                }
            }
            // A failed increment turns the iterator into the end iterator, so the loop stops and
            // the error is seen here. Without this test a partial sum would be taken for the
            // total. A folder without a single regular file is refused as well.
            if (ec || files == 0) return false;
        } else {
            if (!regular_non_symbolic(record.storedRootURL)) return false;
            auto size = size_of(record.storedRootURL);
            if (!size) return false;
            actual = *size;
        }
        // A total of zero or less means that the size is not known. The test for a positive value
        // also keeps the cast to unsigned from turning a negative number into a huge one.
        if (record.expectedTotalSize > 0 && static_cast<std::uint64_t>(record.expectedTotalSize) != actual) return false;

        if (!record.expectedEntrySHA1) return true;
        std::string expected = ascii_lowercased(trim(*record.expectedEntrySHA1));
        // A value that is no SHA-1 (empty, an MD5, a typing slip) says nothing about the file: the sizes judge it.
        if (!is_lower_hex_sha1(expected)) return true;
        return file_digest_hex(DigestAlgorithm::sha1, record.entryURL) == expected;
    } catch (const std::exception&) {
        return false;
    }
}

// The store's half of the check: it collects absolute paths and expected values so that the other
// half needs no access to the items. No record means that the item is not a server game with a
// launch cache identity, or that its names or its descriptor do not hold up; callers treat that as
// unusable.
std::optional<LocalBramblecastPackageValidation>
ROMLibraryStore::localBramblecastPackageValidation(const ROMItem& item) const {
    if (item.sourceKind != ROMSourceKind::bramblecast || !item.sourceGameID || !item.bramblecastLaunchCacheIdentity)
        return std::nullopt;
    if (!isSafeStoredRelativePath(item.fileName)) return std::nullopt;
    try {
        validateDescriptorPackage(item);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    LocalBramblecastPackageValidation record;
    fs::path roms = romsFolder();
    record.romsRootURL = standardized(roms);
    record.storedRootURL = standardized(storedRootURL(item));
    record.entryURL = standardized(roms / item.fileName);
    for (const ROMMediaItem& media : item.mediaFiles) {
        if (!isSafeStoredRelativePath(media.relativePath)) return std::nullopt;
        record.mediaURLs.push_back(standardized(record.storedRootURL / media.relativePath));
    }
    // Dependencies are found from the ROMs folder itself, whereas media paths above start at the
    // item's stored root.
    for (const std::string& name : requiredLocalArcadeDependencyFileNames(item))
        record.dependencyURLs.push_back(standardized(roms / name));
    if (item.console == ConsoleKind::dos && item.dosLaunchProfile && item.dosLaunchProfile->entryFile) {
        try {
            record.requiredContentURLs.push_back(
                standardized(resolvedDOSURL(*item.dosLaunchProfile->entryFile, record.storedRootURL / "workspace")));
        } catch (const std::exception&) {
            return std::nullopt;
        }
        // Naming the entry file makes the check measure that file instead of adding up the folder,
        // so files in the workspace do not upset the expected size.
        record.expectedSizedFileURL = record.entryURL;
    }
    record.expectedTotalSize = item.fileSize;
    // The server's hash is passed on only when the stored root is the entry file itself and the
    // sizes do not contradict each other. If the server said 900 bytes and 1000 are stored, its
    // hash cannot describe these bytes, and checking it would reject a package that may be whole.
    if (record.storedRootURL == record.entryURL && (!item.remoteFileSize || *item.remoteFileSize == item.fileSize))
        record.expectedEntrySHA1 = item.remoteSHA1;
    return record;
}

// Builds the record here, where the store may be read, and leaves the file reading to a worker, as
// hashing a large file would hold up the loop.
void ROMLibraryStore::hasUsableLocalBramblecastPackage(const ROMItem& item, MainLoop& loop, WorkerPool& workers,
                                                       std::function<void(bool)> done) const {
    auto record = localBramblecastPackageValidation(item);
    if (!record) {
        // Even an immediate "no" is posted to the loop instead of being called from here, so that
        // callers can deal with both outcomes in the same way.
        loop.post([done = std::move(done)] { done(false); });
        return;
    }
    // The worker gets its own copy of the record and touches nothing of the store.
    workers.run<bool>(
        loop, [record = *record] { return validateLocalBramblecastPackage(record); }, done,
        [done](std::exception_ptr) { done(false); });
}

// Checks that each file of the manifest is present under the item's stored root. Further files on
// disk are not looked at, and an empty manifest counts as complete.
bool ROMLibraryStore::resolvedBramblecastCacheIsComplete(const ROMItem& item,
                                                         const std::vector<BramblecastManifestFileFacts>& manifest) const {
    fs::path root = standardized(storedRootURL(item));
    std::string rootPath = root.string();
    // The closing slash makes the prefix test stop at a folder boundary: without it
    // "/roms/game2/a" would pass as lying under "/roms/game".
    if (rootPath.empty() || rootPath.back() != '/') rootPath.push_back('/');
    fs::path resolvedRoot = resolved(root);
    std::set<std::string> seen;
    for (const BramblecastManifestFileFacts& file : manifest) {
        // Backslashes are turned into slashes before any check, so "data\a.bin" is judged as the
        // path "data/a.bin" and also counts as a duplicate of it.
        std::string name = file.name;
        for (char& c : name)
            if (c == '\\') c = '/';
        if (!isSafeStoredRelativePath(name)) return false;
        // Names that differ only in ASCII case, such as "Disc.BIN" and "disc.bin", are refused,
        // because a file system that ignores case would hold a single file for both.
        if (!seen.insert(ascii_lowercased(name)).second) return false;
        fs::path url = standardized(root / name);
        if (!url.string().starts_with(rootPath)) return false;
        // No link anywhere from the stored root down to the file, and still inside once links are resolved.
        if (is_symlink_path(root)) return false;
        // Each step of the path is tested: for "data/a.bin" first the folder "data", then the file
        // in it. Testing the file alone would miss a linked folder on the way.
        fs::path walked = root;
        for (const auto& part : fs::path(name)) {
            walked /= part;
            if (is_symlink_path(walked)) return false;
        }
        if (!contained_after_links(url, resolvedRoot)) return false;
        if (!regular_non_symbolic(url)) return false;
        // A size of zero or less means the manifest states none; the file's presence is then
        // enough.
        if (file.size > 0) {
            auto size = size_of(url);
            if (!size || static_cast<std::int64_t>(*size) != file.size) return false;
        }
    }
    return true;
}

// Cover cache

ROMItem ROMLibraryStore::storeCachedCover(const BramblecastCoverFacts& cover, const UUID& itemID) {
    // Writes the new cover first, then removes the old file, and updates the item after that. If
    // writing throws, the item still names its former cover and that file is still there.
    ROMItem* item = findItem(itemID);
    if (!item) throw ROMImportError::missingImportedFile(itemID.text());
    fs::path covers = storageRoot() / coversFolderName;
    fileOperations_.createDirectories(covers);
    // The extension comes from the server: anything but a short plain one is stored as "img".
    std::string name = ascii_lowercased(itemID.text()) + "." + safe_extension(cover.fileExtension, 8).value_or("img");
    std::string relative = std::string(coversFolderName) + "/" + name;
    fs::path target = covers / name;
    // The old path must be read before the item gets its new file name, or the replaced file could
    // no longer be found for removal.
    auto previous = cachedCoverURL(*item);

    bool same = false;
    try {
        same = fileOperations_.fileExists(target) && !fileOperations_.isDirectory(target) &&
               fileOperations_.readFile(target) == cover.data;
    } catch (const std::exception&) {
        same = false;
    }
    // Equal bytes are not written again, which leaves the file's modification time alone. The
    // refreshes compare that time to count changed covers, so a needless write would be counted as
    // a change.
    if (!same) fileOperations_.writeFileAtomically(target, cover.data);

    // An old file is left over when the extension changes, say from ".jpg" to ".png". It goes only
    // if it lies directly in the covers folder and no other item uses it. A failed removal is just
    // logged, since the new cover is already in place.
    if (previous && standardized(*previous) != standardized(target) && isDeletableCoverURL(*previous) &&
        fileOperations_.fileExists(*previous) &&
        !isCoverUsedByOtherItem(*previous, {itemID})) {
        try {
            fileOperations_.removeItem(*previous);
        } catch (const std::exception& error) {
            log_line("library-store", "covers", std::string("Old cover left behind: ") + error.what());
        }
    }
    item->cachedCoverFileName = relative;
    item->cachedCoverETag = cover.etag;
    item->cachedCoverLastModified = cover.lastModified;
    // The copy is taken before publishing, so the result does not rest on the pointer still being
    // good afterwards.
    ROMItem updated = *item;
    publishItems();
    saveIndex();
    return updated;
}

bool ROMLibraryStore::isDeletableCoverURL(const fs::path& url) const {
    // A stored name such as "ROMs/sf2.zip" passes cachedCoverURL; it must never take a game with it.
    fs::path covers = standardized(storageRoot() / coversFolderName);
    fs::path file = standardized(url);
    // The parent must be the covers folder exactly, so a file in a subfolder of it is not
    // deletable either.
    return file.parent_path() == covers && file.filename() != "." && file.filename() != ".." && !file.filename().empty();
}

std::optional<ROMLibraryStore::CoverRequest> ROMLibraryStore::coverRequest(const ROMItem& item) const {
    if (item.sourceKind != ROMSourceKind::bramblecast || trim(item.remoteCoverURL.value_or("")).empty())
        return std::nullopt;
    // The caller's item may be an older copy, so the request is built from the one the store holds
    // now.
    const ROMItem* found = findItem(item.id);
    if (!found) return std::nullopt;
    CoverRequest request{*found, *found->remoteCoverURL, std::nullopt, std::nullopt};
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(storedRootURL(request.current), ec))) return std::nullopt;
    // The ETag and date are sent only while the cover file exists. Otherwise the server could
    // answer that nothing has changed, and the item would stay without a cover.
    if (auto cover = cachedCoverURL(request.current); cover && fileOperations_.fileExists(*cover)) {
        request.etag = request.current.cachedCoverETag;
        request.lastModified = request.current.cachedCoverLastModified;
    }
    return request;
}

// Works on the source and the request alone and never on the store, which is what allows the
// background pass to call it on a worker. A failed download becomes an answer with its flag set;
// an answer without cover or flag means that the source had none to give.
ROMLibraryStore::CoverAnswer ROMLibraryStore::askForCover(BramblecastCoverSource& source, const CoverRequest& request) {
    try {
        return {source.downloadCover(request.path, request.etag, request.lastModified), false};
    } catch (const std::exception& error) {
        log_line("library-store", "covers", std::string("Cover not downloaded: ") + error.what());
        return {std::nullopt, true};
    }
}

// Must run where the store may be changed. If the item was removed during the download, storing
// throws, the failure is logged and the item as it was at request time is returned.
ROMItem ROMLibraryStore::keepCoverAnswer(const CoverRequest& request, const CoverAnswer& answer) {
    if (!answer.cover) return request.current;
    try {
        return storeCachedCover(*answer.cover, request.current.id);
    } catch (const std::exception& error) {
        log_line("library-store", "covers", std::string("Cover not stored: ") + error.what());
        return request.current;
    }
}

// Runs all three steps in line, so the caller waits for the download. An item that needs no
// request comes back as it was passed in.
ROMItem ROMLibraryStore::cacheBramblecastCover(const ROMItem& item, BramblecastCoverSource& source) {
    auto request = coverRequest(item);
    if (!request) return item;
    return keepCoverAnswer(*request, askForCover(source, *request));
}

namespace {
// A missing file gives no time, so a first cover, going from none to some time, counts as a change
// as well.
std::optional<fs::file_time_type> modification_time(const std::optional<fs::path>& url) {
    if (!url) return std::nullopt;
    std::error_code ec;
    auto time = fs::last_write_time(*url, ec);
    if (ec) return std::nullopt;
    return time;
}

// A source made and probed: none when the factory gives none, the probe fails or either throws.
std::shared_ptr<BramblecastCoverSource> reachable_source(const BramblecastCoverSourceFactory& makeSource,
                                                         const ROMLibraryStore::CoverRefreshGroup& group) {
    // One probe per server settles whether it answers, which saves a failing download for every
    // cover of a server that is down.
    try {
        std::shared_ptr<BramblecastCoverSource> source = makeSource ? makeSource(group.server, group.token) : nullptr;
        if (source && source->probe()) return source;
    } catch (const std::exception& error) {
        log_line("library-store", "covers", std::string("Server not asked for covers: ") + error.what());
    }
    return nullptr;
}
} // namespace

std::vector<ROMLibraryStore::CoverRefreshGroup> ROMLibraryStore::coverRefreshGroups(
    const std::string& bearerToken, std::string_view configuredServerURL) const {
    // Groups hold item IDs rather than items, because the library can change while a pass is
    // running; the refreshes look each ID up again. The map puts the servers in address order, and
    // items keep their library order within a group.
    std::map<std::string, std::vector<UUID>> members;
    for (const ROMItem& item : items_) {
        if (item.sourceKind != ROMSourceKind::bramblecast) continue;
        if (trim(item.remoteCoverURL.value_or("")).empty() || trim(item.sourceServerURL.value_or("")).empty()) continue;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(storedRootURL(item), ec))) continue;
        members[normalizedServerAddress(*item.sourceServerURL)].push_back(item.id);
    }
    const std::string configured = normalizedServerAddress(configuredServerURL);
    std::vector<CoverRefreshGroup> groups;
    for (auto& [server, ids] : members) {
        // An address that does not parse cannot be asked, so its items are left out of the pass.
        if (!host_and_port(server)) continue;
        // The user's token belongs to the configured server alone; other servers are asked without one.
        std::string token = !trim(configuredServerURL).empty() && server == configured ? bearerToken : std::string();
        groups.push_back({server, std::move(token), std::move(ids)});
    }
    return groups;
}

// The blocking refresh: returns how many cover files changed, including those done before a
// cancellation. A server that cannot be reached is passed over and the next one is tried.
int ROMLibraryStore::refreshCachedCoversIfReachable(const std::string& bearerToken, std::string_view configuredServerURL,
                                                    const BramblecastCoverSourceFactory& makeSource,
                                                    const std::function<bool()>& isCancelled) {
    removeOrphanedCachedCovers();
    auto cancelled = [&] { return isCancelled && isCancelled(); };
    int changed = 0;
    for (const CoverRefreshGroup& group : coverRefreshGroups(bearerToken, configuredServerURL)) {
        if (cancelled()) break;
        auto source = reachable_source(makeSource, group);
        if (!source) continue;
        for (const UUID& id : group.itemIDs) {
            // This leaves the current server's items; the same question at the top of the outer
            // loop then ends the pass.
            if (cancelled()) break;
            const ROMItem* current = findItem(id);
            if (!current) continue;
            // The time has to be read before the download, as a new cover with the same extension
            // overwrites the file in place.
            auto before = modification_time(cachedCoverURL(*current));
            ROMItem after = cacheBramblecastCover(*current, *source);
            if (modification_time(cachedCoverURL(after)) != before) ++changed;
        }
    }
    return changed;
}

// The state of a background pass: touched on the loop only, except source, which the worker in flight uses.
struct ROMLibraryStore::CoverRefreshPass {
    // The pass owns neither the store nor the worker pool. Both have to outlive it, or the
    // delivery must be closed before the store goes away.
    ROMLibraryStore* store = nullptr;
    std::shared_ptr<LoopDelivery> delivery;
    WorkerPool* workers = nullptr;
    BramblecastCoverSourceFactory makeSource;
    std::vector<ROMLibraryStore::CoverRefreshGroup> groups;
    // Together with the item index this is the position of the pass: which group, and which ID
    // within it.
    std::size_t group = 0;
    std::size_t item = 0;
    std::shared_ptr<BramblecastCoverSource> source;
    int changed = 0;
    std::function<void(int)> done;
};

// Sends at most one download to a worker and returns; the posted answer calls this method again.
// One cover is thus in flight at a time, and the position needs no lock because it moves on the
// loop.
void ROMLibraryStore::nextCoverItem(const std::shared_ptr<CoverRefreshPass>& pass) {
    const auto& ids = pass->groups[pass->group].itemIDs;
    // Items that need no request are settled here; the first that does goes to a worker.
    while (pass->item < ids.size()) {
        const ROMItem* current = pass->store->findItem(ids[pass->item]);
        auto request = current ? pass->store->coverRequest(*current) : std::nullopt;
        if (!request) {
            ++pass->item;
            continue;
        }
        // Taken before the request is moved into the job, as it still needs the item inside it,
        // and before the answer can replace the file.
        auto before = modification_time(pass->store->cachedCoverURL(request->current));
        pass->workers->submit([pass, request = std::move(*request), before]() mutable {
            // On the worker: only the source and the job's own request are used here. Storing the
            // cover waits for the posted step below, back on the loop.
            auto answer = ROMLibraryStore::askForCover(*pass->source, request);
            pass->delivery->post([pass, request = std::move(request), answer = std::move(answer), before] {
                ROMItem after = pass->store->keepCoverAnswer(request, answer);
                if (modification_time(pass->store->cachedCoverURL(after)) != before) ++pass->changed;
                // The position moves on only after the answer has been kept, so the next call
                // starts with the following item.
                ++pass->item;
                nextCoverItem(pass);
            });
        });
        return;
    }
    // The source belongs to the finished group and is released before the next server is probed.
    pass->source.reset();
    ++pass->group;
    nextCoverGroup(pass);
}

// Probes the server of the current group on a worker, then either starts on its items or goes to
// the next group. Once no group is left it reports the count of changed covers; with an empty list
// that happens straight away, with 0.
void ROMLibraryStore::nextCoverGroup(const std::shared_ptr<CoverRefreshPass>& pass) {
    if (pass->group >= pass->groups.size()) {
        if (pass->done) pass->done(pass->changed);
        return;
    }
    // The job carries its own copy of the group. The factory and the probe run on the worker, so a
    // factory passed in must not depend on being called on the loop.
    pass->workers->submit([pass, group = pass->groups[pass->group]] {
        auto source = reachable_source(pass->makeSource, group);
        pass->delivery->post([pass, source = std::move(source)] {
            if (!source) {
                ++pass->group;
                nextCoverGroup(pass);
                return;
            }
            pass->source = source;
            pass->item = 0;
            nextCoverItem(pass);
        });
    });
}

// Starts the pass and returns the delivery as the caller's handle for stopping it. After it is
// closed no further step runs, so the final callback is not called either. Call it on the loop: it
// reads the items and clears stray covers at once.
std::shared_ptr<LoopDelivery> ROMLibraryStore::refreshCachedCoversInBackground(const std::string& bearerToken,
                                                                               std::string_view configuredServerURL,
                                                                               BramblecastCoverSourceFactory makeSource,
                                                                               MainLoop& loop, WorkerPool& workers,
                                                                               std::function<void(int)> done) {
    removeOrphanedCachedCovers();
    auto pass = std::make_shared<CoverRefreshPass>();
    pass->store = this;
    pass->delivery = LoopDelivery::make(loop);
    pass->workers = &workers;
    pass->makeSource = std::move(makeSource);
    // The groups are fixed at this point. Items added later wait for the next refresh, and items
    // removed meanwhile are skipped when their ID is looked up.
    pass->groups = coverRefreshGroups(bearerToken, configuredServerURL);
    pass->done = std::move(done);
    auto delivery = pass->delivery;
    // Cancellation is the delivery's closing: every step after the first runs through it.
    delivery->post([pass] { nextCoverGroup(pass); });
    return delivery;
}

void ROMLibraryStore::removeOrphanedCachedCovers() {
    // A library that could not be read names no cover; removing against it would empty the folder.
    if (!indexWasRead_) return;
    std::vector<fs::path> entries;
    try {
        entries = fileOperations_.contentsOfDirectory(storageRoot() / coversFolderName);
    } catch (const std::exception&) {
        // A folder that cannot be listed, for instance because no cover was ever stored, leaves
        // nothing to clean up.
        return;
    }
    std::set<fs::path> keep;
    // Covers in use are gathered in standardized form, the form the entries are compared in below;
    // two spellings of one path would otherwise cost an item its cover.
    for (const ROMItem& item : items_)
        if (auto url = cachedCoverURL(item)) keep.insert(standardized(*url));
    for (const fs::path& entry : entries) {
        std::string name = entry.filename().string();
        // Names that start with a dot are not covers and are left alone.
        if (name.empty() || name.front() == '.') continue;
        if (keep.contains(standardized(entry))) continue;
        try {
            fileOperations_.removeItem(entry);
        } catch (const std::exception& error) {
            log_line("library-store", "covers", std::string("Stray cover not removed: ") + error.what());
        }
    }
}

// Groups copies of all items, not just server games: those without a server address share the
// group of the normalized empty address.
std::map<std::string, std::vector<ROMItem>> ROMLibraryStore::itemsGroupedByServer() const {
    std::map<std::string, std::vector<ROMItem>> groups;
    for (const ROMItem& item : items_) groups[normalizedServerAddress(item.sourceServerURL.value_or(""))].push_back(item);
    return groups;
}

} // namespace vestari
