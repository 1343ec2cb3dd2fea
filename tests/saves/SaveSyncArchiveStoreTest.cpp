/*
 * Exercises the save archive store against a temporary save root: which relative paths and
 * mismatches validation refuses, what export writes, and how import changes the files and the
 * manifest. The helpers build archives whose records and payloads agree; the tests then break one
 * detail, or write the archive to disk and import it. The fixture ties the store to a
 * fault-injecting file layer and a frozen clock, so a chosen write can fail and dates can be
 * compared exactly. A fault has to be set before the import it should hit. The last test holds the
 * direct archive encoder and decoder to the results of the general JSON forms.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "SavesTestSupport.h"
#include "platform/Digest.h"
#include "platform/Base64.h"
#include "saves/SaveRoot.h"
#include "saves/SaveStateStore.h"
#include "saves/SaveSyncArchiveStore.h"
#include "server/TextSupport.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
using Kind = SaveSyncArchiveError::Kind;

namespace {

// The identity is made from the path plus ".sfc", so records for different paths describe
// different ROMs. The kind stays battery unless given, even for a path under SaveStates;
// validation accepts that pairing.
SaveSyncRecord recordFor(const std::string& path, const Bytes& data, SaveSyncKind kind = SaveSyncKind::battery()) {
    SaveSyncRecord r;
    r.identity = SaveSyncROMIdentity::make(localROM(path + ".sfc"));
    r.kind = kind;
    r.id = SaveSyncRecord::makeID(r.identity, kind);
    r.relativePath = path;
    // Size and digest come from the bytes passed in, not from a file on disk, so a caller gets a
    // stale record by passing other bytes than the root holds.
    r.byteCount = static_cast<std::int64_t>(data.size());
    r.contentSHA256 = sha256_hex(data);
    r.updatedAt = frozenDate();
    r.deviceName = "other-machine";
    return r;
}

SaveSyncArchiveFile fileFor(const std::string& path, const Bytes& data) {
    return SaveSyncArchiveFile{path, static_cast<std::int64_t>(data.size()), sha256_hex(data), data};
}

// Entry i becomes both records[i] and files[i], with size and digest taken from the same text. The
// result passes validation as long as the paths are allowed and distinct, and the tests rely on
// the shared index when they damage one side.
SaveSyncArchive archiveOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    SaveSyncArchive archive;
    archive.exportedAt = frozenDate();
    for (const auto& [path, text] : entries) {
        archive.records.push_back(recordFor(path, bytes_from_string(text)));
        archive.files.push_back(fileFor(path, bytes_from_string(text)));
    }
    return archive;
}

// Members are initialized in the order they are declared: root needs home, and store needs root
// and faults. Moving store above them would build it from members that do not exist yet.
struct Fixture {
    ScopedHome home;
    std::filesystem::path root = home.path() / "saves-root";
    FaultInjectingFileOperations faults;
    SaveSyncArchiveStore store = SaveSyncArchiveStore::at(root, faults, frozenClock());
    std::filesystem::path manifestPath = save_sync_manifest_path(root);

    // Turns validation into a value: nullopt means the archive was accepted, otherwise the kind of
    // the refusal. The path is written only on a refusal, and an exception of another type passes
    // through and fails the test.
    std::optional<Kind> refusal(const SaveSyncArchive& archive, std::string* path = nullptr) {
        try {
            store.validatedFilesByPath(archive);
            return std::nullopt;
        } catch (const SaveSyncArchiveError& e) {
            if (path) *path = e.path();
            return e.kind();
        }
    }
};

} // namespace

TEST(SaveSyncArchiveStore, PathRulesRefuseUnsafeAndUnsupportedNames) {
    Fixture f;
    // Covers absolute and home paths, "." and ".." components, empty and blank text, a doubled or
    // trailing slash, leading space, a folder in the wrong case, an unknown folder, a wrong
    // extension and a folder with no file name.
    const char* refused[] = {"/SaveStates/a.savestate", "~/x.sav", "SaveStates/../a.savestate", "./a.sav", "", "   ",
                             "savestates/a.savestate", "SaveStates//a.savestate", "BatterySaves/a.sav.bak",
                             "Covers/a.sav", "SaveStates/a.savestate/", " SaveStates/a.savestate",
                             "BatterySaves/..", "SaveStates"};
    for (std::string path : refused) {
        std::string reported;
        EXPECT_EQ(f.refusal(archiveOf({{path, "x"}}), &reported), Kind::invalidRelativePath) << path;
        // The path must come back exactly as given, including the blank and the empty one, so that
        // the error names the real entry.
        EXPECT_EQ(reported, path);
    }
    // The explicit length keeps the text after the NUL: 12 characters of folder, a slash, "a", the
    // NUL and ".sav" make 19. Without it the string would end at "BatterySaves/a" and test a
    // missing extension instead.
    std::string withNul("BatterySaves/a\0.sav", 19);
    EXPECT_EQ(f.refusal(archiveOf({{withNul, "x"}})), Kind::invalidRelativePath);
    // Extensions match in either case, unlike folder names. "..savestate" only begins with two
    // dots; it is not the ".." component, so it is accepted.
    for (std::string path : {"SaveStates/A.SAVESTATE", "BatterySaves/X.Sav", "SaveStates/..savestate"})
        EXPECT_EQ(f.refusal(archiveOf({{path, "x"}})), std::nullopt) << path;
    SaveSyncArchiveError error = SaveSyncArchiveError::invalidRelativePath("~/x.sav");
    EXPECT_EQ(error.description(), "The save archive contains an unsafe path: ~/x.sav");
}

TEST(SaveSyncArchiveStore, ValidationRefusesInconsistentArchivesNamingTheEntry) {
    Fixture f;
    const std::string a = "BatterySaves/a.sav", b = "SaveStates/b.savestate";
    struct Case {
        const char* name;
        std::function<void(SaveSyncArchive&)> change;
        Kind kind;
        std::string path;
    };
    // Each change breaks one thing in an otherwise valid archive, where index 0 is a with 3 bytes
    // and index 1 is b with 4. Raising files[1].byteCount claims 5 bytes for b, and flipping the
    // low bit of a digest's first character always gives a different character. Dropping the last
    // file leaves b's record without a payload, while dropping the last record leaves b's payload
    // without a record.
    const Case cases[] = {
        {"file size", [&](SaveSyncArchive& x) { x.files[1].byteCount += 1; }, Kind::sizeMismatch, b},
        {"file digest", [&](SaveSyncArchive& x) { x.files[0].contentSHA256[0] ^= 1; }, Kind::checksumMismatch, a},
        {"duplicate file", [&](SaveSyncArchive& x) { x.files.push_back(x.files[0]); }, Kind::duplicateFile, a},
        {"duplicate record", [&](SaveSyncArchive& x) { x.records.push_back(x.records[1]); }, Kind::duplicateFile, b},
        {"missing payload", [&](SaveSyncArchive& x) { x.files.pop_back(); }, Kind::missingFile, b},
        {"unreferenced payload", [&](SaveSyncArchive& x) { x.records.pop_back(); }, Kind::unexpectedFile, b},
        {"record size", [&](SaveSyncArchive& x) { x.records[0].byteCount = 99; }, Kind::sizeMismatch, a},
        {"record digest", [&](SaveSyncArchive& x) { x.records[1].contentSHA256 = std::string(64, '0'); },
         Kind::checksumMismatch, b},
        {"record unsafe", [&](SaveSyncArchive& x) { x.records[0].relativePath = "BatterySaves/../a.sav"; },
         Kind::invalidRelativePath, "BatterySaves/../a.sav"},
    };
    for (const auto& c : cases) {
        // Built anew for every case, so one change cannot add to the next and hide which check
        // fired.
        auto archive = archiveOf({{a, "aaa"}, {b, "bbbb"}});
        c.change(archive);
        std::string path;
        EXPECT_EQ(f.refusal(archive, &path), c.kind) << c.name;
        EXPECT_EQ(path, c.path) << c.name;
    }
    auto accepted = archiveOf({{a, "aaa"}, {b, "bbbb"}});
    // Digests are compared without regard to letter case, in the files and in the records alike.
    for (auto& file : accepted.files) file.contentSHA256 = text::uppercased(file.contentSHA256);
    accepted.records[0].contentSHA256 = text::uppercased(*accepted.records[0].contentSHA256);
    // A record may lack a digest altogether; its payload is still checked against the digest its
    // file entry carries.
    accepted.records[1].contentSHA256.reset();
    auto files = f.store.validatedFilesByPath(accepted);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files.at(b).data, bytes_from_string("bbbb"));
}

TEST(SaveSyncArchiveStore, ExportCopiesRecordsAndRoundTripsThroughJSON) {
    Fixture f;
    write_file(f.root / "BatterySaves/a.sav", std::string("new content"));
    write_file(f.root / "SaveStates/b.savestate", Bytes{0, 1, 2, 255});
    // The record describes the 3 bytes of "old" while the root holds the 11 bytes of "new
    // content". Export has to take payloads from disk and leave the records untouched.
    auto stale = recordFor("BatterySaves/a.sav", bytes_from_string("old"));
    auto state = recordFor("SaveStates/b.savestate", Bytes{0, 1, 2, 255}, SaveSyncKind::saveState(1));
    const auto destination = f.home.path() / "out/archive.vestarisaves";

    auto archive = f.store.exportArchive({stale, state}, destination);
    EXPECT_EQ(archive.schemaVersion, 1);
    EXPECT_EQ(archive.records, (std::vector<SaveSyncRecord>{stale, state}));
    ASSERT_EQ(archive.files.size(), 2u);
    EXPECT_EQ(archive.files[1].data, (Bytes{0, 1, 2, 255}));
    EXPECT_EQ(archive.files[1].contentSHA256, sha256_hex(Bytes{0, 1, 2, 255}));

    const std::string text = read_text(destination);
    auto json = Json::parse(text);
    EXPECT_EQ(json["exportedAt"], "2024-05-06T07:08:09Z");
    // The bytes 0, 1, 2 become "AAEC", and the single 255 left over becomes "/w" with two padding
    // characters.
    EXPECT_EQ(json["files"][1]["data"], "AAEC/w==");
    EXPECT_EQ(text, json_write(json)); // sorted keys, pretty-printed
    auto back = SaveSyncArchive::decode(read_file(destination));
    // The frozen clock carries a fraction of a second that the JSON text drops, so the exported
    // value is set to the whole second before comparing.
    archive.exportedAt = frozenDate();
    EXPECT_EQ(back, archive);

    // The stale record exports as it stands, and validation then refuses the archive.
    EXPECT_EQ(f.refusal(back), Kind::sizeMismatch);
    EXPECT_THROW(f.store.exportArchive({recordFor("SaveStates/none.savestate", Bytes{})}, destination),
                 SaveSyncArchiveError);

    // Padding is required, and the next case shows that a line break inside the payload is refused
    // too, even though the JSON itself is valid.
    json["files"][1]["data"] = "AAEC/w";
    EXPECT_THROW(SaveSyncArchive::decode(json), JsonDecodingError);
    json["files"][1]["data"] = "AAEC\n/w==";
    EXPECT_THROW(SaveSyncArchive::decode(json), JsonDecodingError);
}

TEST(SaveSyncArchiveStore, ImportWritesFilesAndMergesRecords) {
    Fixture f;
    SaveStateStore local;
    auto archive = archiveOf({{"BatterySaves/a.sav", "battery"}, {"SaveStates/b.savestate", "state"}});
    write_file(f.root / "BatterySaves/a.sav", std::string("older"));
    const auto source = f.home.path() / "in.vestarisaves";
    SaveSyncArchiveStore::writeArchive(archive, source);

    auto manifest = f.store.importArchive(source);
    EXPECT_EQ(read_text(f.root / "BatterySaves/a.sav"), "battery");
    EXPECT_EQ(read_text(f.root / "SaveStates/b.savestate"), "state");
    EXPECT_EQ(manifest.records.size(), 2u);
    // The returned manifest keeps the clock's 0.75 seconds, whereas the one loaded back from disk
    // has lost them.
    EXPECT_EQ(manifest.updatedAt, frozenDate().addingSeconds(0.75));
    auto stored = SaveSyncManifestStore(f.manifestPath).load();
    EXPECT_EQ(stored.updatedAt, frozenDate()); // whole seconds on disk
    EXPECT_EQ(stored.records, manifest.records);
    EXPECT_EQ(manifest.records[0].deviceName, "other-machine");

    // An empty archive changes no file but writes (here: keeps) the manifest.
    const auto empty = f.home.path() / "empty.vestarisaves";
    SaveSyncArchiveStore::writeArchive(archiveOf({}), empty);
    // The two records come from the earlier import, which shows that importing merges into the
    // manifest and does not replace it. With the manifest file removed, the same empty archive
    // yields an empty manifest that is still written.
    EXPECT_EQ(f.store.importArchive(empty).records.size(), 2u);
    std::filesystem::remove(f.manifestPath);
    EXPECT_TRUE(f.store.importArchive(empty).records.empty());
    EXPECT_EQ(SaveSyncManifestStore(f.manifestPath).load().schemaVersion, 1);
}

TEST(SaveSyncArchiveStore, ImportWhoseFourthWriteFailsRestoresEverything) {
    Fixture f;
    // Two files exist beforehand, two are new; the fourth write fails.
    write_file(f.root / "BatterySaves/a.sav", std::string("old a"));
    write_file(f.root / "SaveStates/c.savestate", std::string("old c"));
    // Saved through the real file operations, so this setup never passes through the
    // fault-injecting layer.
    SaveSyncManifestStore(f.manifestPath, FileOperations::real(), frozenClock())
        .save(SaveSyncManifest{1, frozenDate(), {recordFor("BatterySaves/a.sav", bytes_from_string("old a"))}});
    const std::string manifestBefore = read_text(f.manifestPath);
    auto archive = archiveOf({{"BatterySaves/a.sav", "new a"},
                              {"SaveStates/b.savestate", "new b"},
                              {"SaveStates/c.savestate", "new c"},
                              {"SaveStates/d.savestate", "new d"},
                              {"SaveStates/e.savestate", "new e"}});
    const auto source = f.home.path() / "in.vestarisaves";
    SaveSyncArchiveStore::writeArchive(archive, source);

    // Files are written to a staged path first, so the fault has to name that path, while the
    // error is expected to name the final one.
    f.faults.failNext("writeFileAtomically", SaveSyncManifestStore::stagedURL(f.root / "SaveStates/d.savestate"));
    try {
        f.store.importArchive(source);
        FAIL() << "import succeeded";
    } catch (const FileOperationError& e) {
        EXPECT_EQ(e.path(), f.root / "SaveStates/d.savestate");
    }
    EXPECT_EQ(read_text(f.root / "BatterySaves/a.sav"), "old a");
    EXPECT_EQ(read_text(f.root / "SaveStates/c.savestate"), "old c");
    // Rolling back means deleting files the import created as well as putting old contents back: b
    // was new and came before the failing d.
    EXPECT_FALSE(std::filesystem::exists(f.root / "SaveStates/b.savestate"));
    EXPECT_FALSE(std::filesystem::exists(f.root / "SaveStates/d.savestate"));
    EXPECT_FALSE(std::filesystem::exists(f.root / "SaveStates/e.savestate"));
    EXPECT_EQ(read_text(f.manifestPath), manifestBefore);
}

TEST(SaveSyncArchiveStore, FailedImportWithoutManifestLeavesNoManifest) {
    Fixture f;
    auto archive = archiveOf({{"BatterySaves/a.sav", "a"}, {"SaveStates/b.savestate", "b"}});
    const auto source = f.home.path() / "in.vestarisaves";
    SaveSyncArchiveStore::writeArchive(archive, source);
    // No payload write is made to fail here, only that of the manifest. Both payloads must still
    // be gone afterwards, or the root would hold saves that no manifest lists.
    f.faults.failNext("writeFileAtomically", SaveSyncManifestStore::stagedURL(f.manifestPath));
    EXPECT_THROW(f.store.importArchive(source), FileOperationError);
    EXPECT_FALSE(std::filesystem::exists(f.manifestPath));
    EXPECT_FALSE(std::filesystem::exists(f.root / "BatterySaves/a.sav"));
    EXPECT_FALSE(std::filesystem::exists(f.root / "SaveStates/b.savestate"));

    // An undecodable manifest stops the import before any file is written.
    write_file(f.manifestPath, std::string("[]"));
    // The manifest text is valid JSON but an array, so decoding it fails, and the file must be
    // left as it was.
    EXPECT_THROW(f.store.importArchive(source), JsonDecodingError);
    EXPECT_FALSE(std::filesystem::exists(f.root / "BatterySaves/a.sav"));
    EXPECT_EQ(read_text(f.manifestPath), "[]");
}

TEST(SaveSyncArchiveStore, RefusesArchivesAboveTheSizeLimitBeforeReadingThem) {
    Fixture f;
    const auto source = f.home.path() / "huge.vestarisaves";
    {
        std::FILE* file = std::fopen(source.c_str(), "wb");
        ASSERT_TRUE(file);
        // Sparse: one byte past the limit costs no disk space.
        std::fseek(file, static_cast<long>(SaveSyncArchiveStore::maximumArchiveSize), SEEK_SET);
        std::fputc('}', file);
        // Closing flushes the last byte; before that the size on disk could still be under the
        // limit.
        std::fclose(file);
    }
    EXPECT_THROW(f.store.importArchive(source), SaveSyncArchiveTooLargeError);
    // No read at all means the refusal rests on the file's size, not on its contents.
    EXPECT_EQ(f.faults.callCount("readFile"), 0u);
}

TEST(SaveSyncArchive, FastWriterAndReaderAgreeWithTheGeneralJSONForms) {
    // The entries cover no files at all, a path whose quotes need escaping with an empty payload,
    // and two payloads, one of them not valid UTF-8.
    for (const auto& entries : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {}, {{"BatterySaves/\"q\".sav", ""}}, {{"BatterySaves/a.sav", "ab"}, {"SaveStates/b.savestate", "\xff\xfe?"}}}) {
        auto archive = archiveOf(entries);
        EXPECT_EQ(string_from_bytes(SaveSyncArchive::encode(archive)), json_write(archive.toJSON()));
        EXPECT_EQ(SaveSyncArchive::decode(SaveSyncArchive::encode(archive)), archive);
    }
    // The bytes ff fe 3f encode to "//4/", which gives the slashes that the escaping step below
    // needs.
    auto archive = archiveOf({{"SaveStates/b.savestate", "\xff\xfe?"}});
    Json json = archive.toJSON();
    std::string text = json.dump();
    // Other writers escape "/" as "\/"; a "data" member elsewhere is ignored as before.
    const std::string encoded = json["files"][0]["data"];
    ASSERT_NE(encoded.find('/'), std::string::npos);
    std::string slashed = encoded;
    // After the insertion the slash sits at at + 1, so the search resumes at at + 2; resuming any
    // earlier would find the same slash again. "//4/" becomes "\/\/4\/".
    for (std::size_t at = slashed.find('/'); at != std::string::npos; at = slashed.find('/', at + 2)) slashed.insert(at, "\\");
    text.replace(text.find(encoded), encoded.size(), slashed);
    // Position 1 is just after the opening brace, so "extra" becomes the first member, ahead of
    // the real files.
    text.insert(1, R"("extra": {"data": "#0"}, )");
    EXPECT_EQ(SaveSyncArchive::decode(bytes_from_string(text)), archive);

    // A payload with other escapes goes through the general parser and still decodes.
    json["files"][0]["data"] = "QQ==";
    std::string escaped = json.dump();
    escaped.replace(escaped.find("QQ=="), 4, "QQ\\u003d\\u003d");
    // The file entry still claims 3 bytes and the old digest, yet decoding succeeds with 1 byte:
    // comparing them is left to validation.
    EXPECT_EQ(SaveSyncArchive::decode(bytes_from_string(escaped)).files[0].data, bytes_from_string("A"));
    // Texts that look like lifted payloads are refused like any other bad base64.
    for (const char* bad : {"#0", "#ABC:0"}) {
        json["files"][0]["data"] = bad;
        EXPECT_THROW(SaveSyncArchive::decode(bytes_from_string(json.dump())), JsonDecodingError) << bad;
    }
    EXPECT_THROW(SaveSyncArchive::decode(bytes_from_string(R"({"files": [{"data": "AAAA)")), JsonDecodingError);
}
