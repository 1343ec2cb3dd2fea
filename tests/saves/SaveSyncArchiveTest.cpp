/*
 * Pins the archive format to fixed text and checks that the readers and writers agree on small,
 * odd and large archives. One test feeds the same documents to the reader that works on raw bytes
 * and to the one that works on a parsed JSON tree, and expects equal archives or equal error
 * texts. The others export generated saves from a source root, import them into a target root and
 * compare bytes, with missing files, damaged text or a failing write along the way. The frozen
 * clock matters to the byte comparisons, since the export time is part of the text.
 */
#include <gtest/gtest.h>

#include <random>

#include "SavesTestSupport.h"
#include "platform/Digest.h"
#include "saves/SaveRoot.h"
#include "saves/SaveStateStore.h"
#include "saves/SaveSyncArchiveStore.h"
#include "support/TestSupport.h"
#include "session/SaveStateStorage.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

// An archive as the first release wrote it: payload lengths with each remainder and one past the coder's
// block size. Peers hold archives like it, so its bytes must never change.
const std::string kFixedArchive = R"ARCHIVE({
  "exportedAt": "2024-05-06T07:08:09Z",
  "files": [
    {
      "byteCount": 5,
      "contentSHA256": "96ec99817a7ad1f289656d238f3344ae69731cc6708fe62b8db82e79f4f32004",
      "data": "//4AP38=",
      "relativePath": "BatterySaves/E3F99F3D-88EF-4B7D-A685-CBBAA45B68BC.sav"
    },
    {
      "byteCount": 300,
      "contentSHA256": "9b854f0a59eabeac0b0ecaee1f5cd7ab3bfbc93e9b33e2a89ac338b237f300f2",
      "data": "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFao+02f4jSG2St9wBJktwlbrfBClOc5i94gcsUXabwOUKL1R5nsPoDTJXfKHG6xA1Wn+kye4TOF2Cp8zxFjtgharP9Bk+Y4it0vccQWaLsNX6H0RpjrPY/SJHbJG22wAlSm+Uud4DKE1yl7zhBitQdZq/5AkuU3idwucMMVZ7oMXqDzRZfqPI7RI3XIGmy/AVOl+Eqc7zGD1ih6zR9htAZYqv1PkeQ2iNstf8IUZrkLXa/yRJbpO43QInTHGWu+AFKk90mb7jCC1Sd5zB5gswVXqfxOkOM1h9osfsETZbgKXK7xQ5XoOozfIXPGGGq9D1Gj9kia7T+B1C",
      "relativePath": "SaveStates/E3F99F3D-88EF-4B7D-A685-CBBAA45B68BC-slot-10.savestate"
    },
    {
      "byteCount": 1,
      "contentSHA256": "04b8d34e20e604cadb04b9db8f6778c35f45a2d2a3335ea517dafe8c9cd9b06e",
      "data": "+w==",
      "relativePath": "SaveStates/EE797705-12C1-459A-A7E0-5916998E6DD9-slot-2.savestate"
    }
  ],
  "records": [
    {
      "byteCount": 5,
      "contentSHA256": "96ec99817a7ad1f289656d238f3344ae69731cc6708fe62b8db82e79f4f32004",
      "deviceName": "sync-host",
      "id": "platform:snes|core:snes|name:super game (usa)|size:524288|save:battery",
      "identity": {
        "coreIdentifier": "snes",
        "fileSize": 524288,
        "platform": "snes",
        "romFileName": "Super Game (USA).sfc",
        "romShortName": "super game (usa)",
        "stableKey": "platform:snes|core:snes|name:super game (usa)|size:524288"
      },
      "kind": {
        "type": "battery"
      },
      "relativePath": "BatterySaves/E3F99F3D-88EF-4B7D-A685-CBBAA45B68BC.sav",
      "updatedAt": "2024-05-06T07:08:09Z"
    },
    {
      "byteCount": 300,
      "contentSHA256": "9b854f0a59eabeac0b0ecaee1f5cd7ab3bfbc93e9b33e2a89ac338b237f300f2",
      "deviceName": "sync-host",
      "id": "platform:snes|core:snes|name:super game (usa)|size:524288|save:state-10",
      "identity": {
        "coreIdentifier": "snes",
        "fileSize": 524288,
        "platform": "snes",
        "romFileName": "Super Game (USA).sfc",
        "romShortName": "super game (usa)",
        "stableKey": "platform:snes|core:snes|name:super game (usa)|size:524288"
      },
      "kind": {
        "slot": 10,
        "type": "saveState"
      },
      "relativePath": "SaveStates/E3F99F3D-88EF-4B7D-A685-CBBAA45B68BC-slot-10.savestate",
      "updatedAt": "2024-05-06T07:08:09Z"
    },
    {
      "byteCount": 1,
      "contentSHA256": "04b8d34e20e604cadb04b9db8f6778c35f45a2d2a3335ea517dafe8c9cd9b06e",
      "deviceName": "sync-host",
      "id": "platform:gba|core:gba|name:pocket quest (europe) (en,fr)|size:8388608|save:state-2",
      "identity": {
        "coreIdentifier": "gba",
        "fileSize": 8388608,
        "platform": "gba",
        "romFileName": "Pocket Quest (Europe) (En,Fr).gba",
        "romShortName": "pocket quest (europe) (en,fr)",
        "stableKey": "platform:gba|core:gba|name:pocket quest (europe) (en,fr)|size:8388608"
      },
      "kind": {
        "slot": 2,
        "type": "saveState"
      },
      "relativePath": "SaveStates/EE797705-12C1-459A-A7E0-5916998E6DD9-slot-2.savestate",
      "updatedAt": "2024-05-06T07:08:09Z"
    }
  ],
  "schemaVersion": 1
})ARCHIVE";

// The standard fixes the output of mt19937 for a given seed, so the same size and seed give the
// same bytes on every run and platform. The cast keeps the low 8 bits of each number.
Bytes randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    return data;
}

// Saves large enough that export, decoding and import spread over several threads.
struct LargeSaves {
    ScopedHome home;
    // Both roots and the archive path derive from home, which therefore has to be declared first.
    // Only source receives files here; target is left for the tests to fill.
    fs::path source = home.path() / "source", target = home.path() / "target";
    fs::path archivePath = home.path() / "large.vestarisaves";
    // records[i] and contents[i] describe the same save, and the tests look up expected bytes by
    // that index.
    std::vector<SaveSyncRecord> records;
    std::vector<Bytes> contents;

    // The default is 6 saves of about 716800 bytes. That size leaves remainder 1 modulo three, so
    // adding i % 3 gives remainders 1, 2 and 0, and payloads ending in two, one and no padding
    // characters.
    explicit LargeSaves(std::size_t count = 6, std::size_t size = 700 * 1024) {
        for (std::size_t i = 0; i < count; ++i) {
            // The index is part of the ROM name, which keeps the ROMs apart although every save
            // uses slot 0.
            ROMItem rom = localROM("Game " + std::to_string(i) + ".sfc");
            const std::string relative = "SaveStates/" + SaveStateStorage::fileName(rom, 0);
            // Sizes with every remainder modulo three.
            contents.push_back(randomBytes(size + i % 3, static_cast<unsigned>(i)));
            write_file(source / relative, contents.back());
            // The record is made from the same bytes that were just written, so size and digest
            // match the file on disk.
            records.push_back(make_save_record(rom, SaveSyncKind::saveState(0), relative, contents.back(), frozenDate()));
        }
    }
};

} // namespace

TEST(SaveSyncArchive, AFixedArchiveDecodesAndReExportsByteForByte) {
    const Bytes fixed = bytes_from_string(kFixedArchive);
    const SaveSyncArchive archive = SaveSyncArchive::decode(fixed);
    ASSERT_EQ(archive.files.size(), 3u);
    // "//4A" holds ff fe 00 and "P38=" holds 3f 7f. Together with "+w==" for fb, this fixes the
    // standard alphabet with "/" and "+".
    EXPECT_EQ(archive.files[0].data, (Bytes{0xff, 0xfe, 0x00, 0x3f, 0x7f}));
    EXPECT_EQ(archive.files[2].data, (Bytes{0xfb}));
    for (const auto& file : archive.files) EXPECT_EQ(file.contentSHA256, sha256_hex(file.data)) << file.relativePath;
    // The text must give the same archive through the JSON tree, and both writers below must give
    // back the fixed text, down to indentation and key order.
    EXPECT_EQ(SaveSyncArchive::decode(json_parse(kFixedArchive)), archive);
    EXPECT_EQ(string_from_bytes(SaveSyncArchive::encode(archive)), kFixedArchive);
    EXPECT_EQ(json_write(archive.toJSON()), kFixedArchive);

    // Imported into an empty save root and exported again at the same moment: the same bytes.
    ScopedHome home;
    const fs::path root = home.path() / "root", source = home.path() / "fixed.vestarisaves";
    write_file(source, fixed);
    // The frozen clock stands at the second named in the text's "exportedAt"; with a running clock
    // the second export would differ there.
    auto store = SaveSyncArchiveStore::at(root, FileOperations::real(), frozenClock());
    store.importArchive(source);
    for (const auto& file : archive.files) EXPECT_EQ(read_file(root / file.relativePath), file.data);
    const fs::path again = home.path() / "again.vestarisaves";
    // Payloads are now read from the imported files and the records are passed in their original
    // order, so a changed byte or order in either would show in the text.
    store.exportArchive(archive.records, again);
    EXPECT_EQ(read_text(again), kFixedArchive);
}

// Peers write archives with other layouts and escapes: the bytes reader gives what the tree reader gives,
// the same archive or the same error word for word, and with several faults the first file's in order.
TEST(SaveSyncArchive, TheBytesReaderAgreesWithTheTreeReader) {
    // The data argument is raw JSON, quotes included, so a case can pass a number or a broken
    // string. The extra text follows it, which lets a case repeat the key. The digest "x" matches
    // nothing, but decoding does not compare it with the payload.
    auto file = [](const std::string& data, const std::string& extra = "") {
        return R"({"relativePath":"BatterySaves/A.sav","byteCount":3,"contentSHA256":"x","data":)" + data + extra + "}";
    };
    // Puts a UTF-8 byte order mark and a space before the document and a newline after it, so both
    // readers also have to cope with text around the object.
    auto archive = [](const std::vector<std::string>& files, const std::string& records = "[]") {
        std::string list;
        for (const auto& f : files) list += (list.empty() ? "" : ",") + f;
        return "\xEF\xBB\xBF {\"schemaVersion\":1,\"files\":[" + list + "],\"records\":" + records +
               ",\"exportedAt\":\"2024-05-06T07:08:09Z\"}\n";
    };
    // The payload "YWJj" stands for "abc" and "ZGVm" for "def". The third entry is read again by
    // index after the loop, so new cases should not be put before it.
    const std::vector<std::string> documents = {
        archive({file(R"("YWJj")")}),
        archive({file(R"("\u0059WJj")")}),                  // an escaped letter
        archive({file(R"("YW\/j")")}),                      // an escaped slash
        archive({file(R"("YWJj")", R"(,"data":"ZGVm")")}),  // a repeated key: the last counts
        archive({file(R"("YWJj")"), file(R"("ZGVm")")}),
        archive({file(R"("YW!j")")}),                       // not base64
        archive({file("7")}),                               // not a string
        archive({file(R"("YW!j")"), R"({"relativePath":"x"})"}), // bad payload before a file without fields
        archive({R"({"relativePath":"x"})", file(R"("YW!j")")}), // a file without fields before a bad payload
        archive({file(R"("YWJj")")}, "7"),
        archive({file(R"("YWJj")")}, R"([{"kind":1}])"),
        R"({"schemaVersion":1,"files":[],"records":[],"exportedAt":"yesterday"})",
        R"({"schemaVersion":1,"files":[],"records":[]})",
        R"({"schemaVersion":1,"files":[{"data":"YWJj")",
        R"([])",
        archive({file(R"("YW\u004aj")")}),                 // an escaped letter that the unescaping path lifts
        archive({file(R"("YW\"j")")}),                     // an escaped quote: not base64
        archive({file(R"("YW\\j")")}),                    // an escaped backslash: not base64
        archive({file(R"("YW\ud800j")")}),                 // a lone surrogate
        archive({file("\"YW\tj\"")}),                     // a raw tab, which JSON refuses in a string
        archive({file("\"YW\tj\"", R"(,"data":"ZGVm")")}), // ... in a payload a repeated key hides
        archive({R"({"relativePath":"BatterySaves/A.sav","byteCount":3,"contentSHA256":"x","d\u0061ta":"YWJj"})"}),
        archive({file(R"("YWJj")")}) + R"(,"files":[])",   // trailing text after the document
        R"({"schemaVersion":1,"files":[{"data":"YWJj"}],"files":[)" + file(R"("ZGVm")") +
            R"(],"records":[],"exportedAt":"2024-05-06T07:08:09Z"})", // a repeated "files": the last counts
        // The payload is the last string of the text.
        R"({"schemaVersion":1,"records":[],"exportedAt":"2024-05-06T07:08:09Z","files":[{"relativePath":"BatterySaves/A.sav","byteCount":3,"contentSHA256":"x","data":"YWJj"}]})",
        R"({"schemaVersion":1,"records":[],"exportedAt":"2024-05-06T07:08:09Z","files":[{"relativePath":"BatterySaves/A.sav","byteCount":3,"contentSHA256":"x","data":"YWJj")",
        R"({"schemaVersion":1,"records":[],"exportedAt":"2024-05-06T07:08:09Z","files":[{"relativePath":"BatterySaves/A.sav","byteCount":3,"contentSHA256":"x","data":"YWJj)",
    };
    for (const auto& text : documents) {
        // An empty string means no error. When a decode throws, its archive keeps its default
        // value, so comparing the archives also holds for documents that both readers refuse.
        std::string fromTree, fromBytes;
        SaveSyncArchive tree, bytes;
        try {
            // The tree reader sets the expected result. The parse and the decode share one try
            // block, so a syntax error and a wrong field are recorded alike.
            tree = SaveSyncArchive::decode(json_parse(text));
        } catch (const JsonDecodingError& error) {
            fromTree = error.what();
        }
        // Read where the bytes end at their buffer's end, and where spare capacity lets them be read in place.
        for (const bool spare : {false, true}) {
            Bytes document;
            // Reserving before assigning fixes the capacity: the assign fits and does not
            // reallocate, so the 64 spare bytes remain behind the text in the second round.
            document.reserve(text.size() + (spare ? 64 : 0));
            document.assign(text.begin(), text.end());
            std::string fromDocument;
            SaveSyncArchive decoded;
            std::vector<std::string> digests;
            try {
                // This overload also hands back the digest of each payload it decodes, which the
                // checks below compare with digests computed separately.
                decoded = SaveSyncArchive::decode(document, digests);
            } catch (const JsonDecodingError& error) {
                fromDocument = error.what();
            }
            EXPECT_EQ(fromDocument, fromTree) << text;
            EXPECT_EQ(decoded, tree) << text;
            // A refused document has no files to compare digests for; its error text has already
            // been checked.
            if (!fromDocument.empty()) continue;
            // There has to be one digest per file, in file order, taken from the decoded bytes and
            // not from the "contentSHA256" field, which is "x" in these documents.
            ASSERT_EQ(digests.size(), tree.files.size()) << text;
            for (std::size_t i = 0; i < digests.size(); ++i) EXPECT_EQ(digests[i], sha256_hex(tree.files[i].data)) << text;
        }
        try {
            // The overload without digests is checked on its own against the same expected result.
            bytes = SaveSyncArchive::decode(bytes_from_string(text));
        } catch (const JsonDecodingError& error) {
            fromBytes = error.what();
        }
        EXPECT_EQ(fromBytes, fromTree) << text;
        EXPECT_EQ(bytes, tree) << text;
    }
    // Agreement alone would also hold if both readers went wrong in the same way, so one value is
    // fixed: "YW/j" decodes to 61 6f e3.
    EXPECT_EQ(SaveSyncArchive::decode(bytes_from_string(documents[2])).files[0].data, bytes_from_string("ao\xe3"));
}

TEST(SaveSyncArchive, LargeArchivesRoundTripAndRefuseDamageAsSmallOnesDo) {
    LargeSaves saves;
    auto source = SaveSyncArchiveStore::at(saves.source, FileOperations::real(), frozenClock());
    SaveSyncArchive exported = source.exportArchive(saves.records, saves.archivePath);
    const Bytes document = read_file(saves.archivePath);
    // The in-memory export time still has its fraction of a second, but both texts are written in
    // whole seconds and so match.
    EXPECT_EQ(string_from_bytes(document), json_write(exported.toJSON()));
    exported.exportedAt = frozenDate(); // whole seconds once written
    for (std::size_t i = 0; i < saves.contents.size(); ++i) {
        EXPECT_EQ(exported.files[i].data, saves.contents[i]);
        EXPECT_EQ(exported.files[i].contentSHA256, sha256_hex(saves.contents[i]));
    }
    std::vector<std::string> digests;
    EXPECT_EQ(SaveSyncArchive::decode(document, digests), exported);
    ASSERT_EQ(digests.size(), exported.files.size());
    for (std::size_t i = 0; i < digests.size(); ++i) EXPECT_EQ(digests[i], exported.files[i].contentSHA256);

    std::string text = string_from_bytes(document);
    // Finds the second "data" key by starting one character past the first. The pattern is 9
    // characters long, so adding 9 lands on the first character of the second payload.
    const std::size_t payload = text.find("\"data\": \"", text.find("\"data\": \"") + 1) + 9;
    // A "\/" escape in a large payload still decodes; any other character in it is refused.
    std::string slashed = text;
    const std::size_t slash = slashed.find('/', payload);
    // Makes sure the slash lies before the payload's closing quote; otherwise the escape would go
    // into some later string and test nothing about payloads.
    ASSERT_LT(slash, slashed.find('"', payload));
    slashed.insert(slash, "\\");
    EXPECT_EQ(SaveSyncArchive::decode(bytes_from_string(slashed)), exported);
    // The hyphen belongs to the URL-safe base64 alphabet, which is not accepted here, and a raw
    // newline is not allowed in a JSON string either.
    for (char bad : {'!', '\n', '-'}) {
        std::string damaged = text;
        // The second save has 716801 bytes and so 955736 base64 characters, which puts offset
        // 500000 well inside its payload.
        damaged[payload + 500000] = bad;
        EXPECT_THROW(SaveSyncArchive::decode(bytes_from_string(damaged)), JsonDecodingError) << int(bad);
    }
    // Cuts the text 1000 characters into the second payload, so the string has no closing quote.
    std::string truncated = text.substr(0, payload + 1000);
    EXPECT_THROW(SaveSyncArchive::decode(bytes_from_string(truncated)), JsonDecodingError);

    auto target = SaveSyncArchiveStore::at(saves.target, FileOperations::real(), frozenClock());
    auto manifest = target.importArchive(saves.archivePath);
    EXPECT_EQ(manifest.records.size(), saves.records.size());
    for (std::size_t i = 0; i < saves.records.size(); ++i)
        EXPECT_EQ(read_file(saves.target / saves.records[i].relativePath), saves.contents[i]);
    const fs::path again = saves.home.path() / "again.vestarisaves";
    // The same records and the same frozen time leave the payloads as the only possible
    // difference, so equal archives show that the import lost nothing.
    target.exportArchive(saves.records, again);
    EXPECT_EQ(read_file(again), document);
}

TEST(SaveSyncArchive, LargeExportReportsTheFirstMissingFileInRecordOrder) {
    LargeSaves saves;
    // The later file is removed first and two are missing, so the error has to follow record
    // order, not the order of removal or of whichever read fails first.
    fs::remove(saves.source / saves.records[4].relativePath);
    fs::remove(saves.source / saves.records[2].relativePath);
    auto store = SaveSyncArchiveStore::at(saves.source);
    try {
        store.exportArchive(saves.records, saves.archivePath);
        FAIL() << "export succeeded";
    } catch (const SaveSyncArchiveError& e) {
        EXPECT_EQ(e.kind(), SaveSyncArchiveError::Kind::missingFile);
        EXPECT_EQ(e.path(), saves.records[2].relativePath);
    }
    // A failed export must not leave an archive behind, not even a partial one.
    EXPECT_FALSE(fs::exists(saves.archivePath));
}

TEST(SaveSyncArchive, LargeImportWhoseWriteFailsRestoresEveryFileAndTheManifest) {
    // Index 0 fails on a file that already exists, with the others still to come; 3 fails on an
    // existing file in the middle; 5 fails on the last one, which is new.
    for (std::size_t failing : {0u, 3u, 5u}) {
        // Each round gets its own home directory, so nothing written or restored in one round can
        // affect the next.
        LargeSaves saves;
        SaveSyncArchiveStore::at(saves.source, FileOperations::real(), frozenClock())
            .exportArchive(saves.records, saves.archivePath);
        // Two of the files exist in the target beforehand, with a manifest naming one of them.
        const Bytes oldFirst = bytes_from_string("old first"), oldFourth = bytes_from_string("old fourth");
        write_file(saves.target / saves.records[0].relativePath, oldFirst);
        write_file(saves.target / saves.records[3].relativePath, oldFourth);
        const fs::path manifestPath = save_sync_manifest_path(saves.target);
        // The manifest entry has to describe the old 9 bytes, not the archived save, so size and
        // digest are replaced while the identity and path stay.
        SaveSyncRecord kept = saves.records[0];
        kept.byteCount = static_cast<std::int64_t>(oldFirst.size());
        kept.contentSHA256 = sha256_hex(oldFirst);
        SaveSyncManifestStore(manifestPath, FileOperations::real(), frozenClock())
            .save(SaveSyncManifest{1, frozenDate(), {kept}});
        const Bytes manifestBefore = read_file(manifestPath);

        FaultInjectingFileOperations faults;
        const fs::path failingPath = saves.target / saves.records[failing].relativePath;
        // Only the staged write of this one file is made to fail; the store uses the same function
        // to name it, so the two paths match.
        faults.failNext("writeFileAtomically", SaveSyncManifestStore::stagedURL(failingPath));
        auto store = SaveSyncArchiveStore::at(saves.target, faults, frozenClock());
        try {
            store.importArchive(saves.archivePath);
            FAIL() << "import succeeded";
        } catch (const FileOperationError& e) {
            EXPECT_EQ(e.path(), failingPath);
        }
        // Saves 0 and 3 must have their old contents again, and the other four must not exist,
        // whichever write failed.
        for (std::size_t i = 0; i < saves.records.size(); ++i) {
            const fs::path path = saves.target / saves.records[i].relativePath;
            if (i == 0)
                EXPECT_EQ(read_file(path), oldFirst);
            else if (i == 3)
                EXPECT_EQ(read_file(path), oldFourth);
            else
                EXPECT_FALSE(fs::exists(path)) << failing << " " << i;
        }
        EXPECT_EQ(read_file(manifestPath), manifestBefore) << failing;
        std::size_t leftovers = 0;
        // Staged files carry ".tmp-" in their names, and each match adds one to the count. The
        // folder exists here because the two old files are in it.
        for (const auto& entry : fs::directory_iterator(saves.target / "SaveStates"))
            leftovers += entry.path().filename().string().find(".tmp-") != std::string::npos;
        EXPECT_EQ(leftovers, 0u);
    }
}
