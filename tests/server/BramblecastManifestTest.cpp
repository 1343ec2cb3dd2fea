/*
 * Follows a game manifest from JSON text to a record, through path cleaning, rule validation and
 * checksum checks, to the digest that identifies its content. Most tests are tables: a row's text
 * goes through manifestFrom, the record goes to one BramblecastClient function, and the result or
 * error text is compared. Decoding fills in defaults and a file URL, so later steps see values the
 * JSON never held. The digest does not depend on validation having run, and its tests use
 * manifests that validation would refuse.
 */
#include <gtest/gtest.h>

#include "platform/Digest.h"
#include "server/BramblecastClient.h"
#include "server/ServerTestSupport.h"
#include "server/TextSupport.h"
#include "server/UnicodeNormalization.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// Both parsing and decoding can throw, so a test of refused records must use well-formed JSON to
// be sure that decoding is what refuses it.
BramblecastGameManifest manifestFrom(const std::string& text) { return BramblecastGameManifest::decode(json_parse(text)); }

const std::string kGame = R"("game":{"id":"7","title":"Game 7","platform":"nes","format":"nes"})";
// Bare digests of 40 and 64 hex digits. Without a prefix the length decides the algorithm, SHA-1
// for 40 and SHA-256 for 64.
const std::string kSHA1 = std::string(40, 'a');
const std::string kSHA256 = std::string(64, 'b');

} // namespace

TEST(BramblecastManifestRecords, DecodesWithDerivedFileURLAndDefaults) {
    struct Case {
        const char* name;
        std::string json;
        std::string fileURL;
    };
    // An explicit fileUrl wins, even an empty one, while null counts as absent. Otherwise the
    // first file that has the entry role or is named by entryFile supplies the URL, and failing
    // that the first file. In the either-rule row a.bin has the role and b.bin the name; a.bin
    // comes first, so the result is /a. Without files the game's downloadUrl is used, or else the
    // URL stays empty.
    const std::vector<Case> cases = {
        {"only game", "{" + kGame + "}", ""},
        {"only game with a direct file",
         R"({"game":{"id":"7","title":"T","format":"nes","downloadUrl":"/d/7.nes"}})", "/d/7.nes"},
        {"entry role in any case",
         "{" + kGame + R"(,"files":[{"name":"a.bin","url":"/a","role":"dependency"},{"name":"b.bin","url":"/b","role":"Entry"}]})",
         "/b"},
        {"no entry: first file", "{" + kGame + R"(,"files":[{"name":"a.bin","url":"/a"},{"name":"b.bin","url":"/b"}]})", "/a"},
        {"first record meeting either rule wins",
         "{" + kGame + R"(,"entryFile":"b.bin","files":[{"name":"a.bin","url":"/a","role":"entry"},{"name":"b.bin","url":"/b"}]})",
         "/a"},
        {"entryFile names a later file",
         "{" + kGame + R"(,"entryFile":"b.bin","files":[{"name":"a.bin","url":"/a"},{"name":"b.bin","url":"/b"}]})", "/b"},
        {"fileUrl wins, even empty", "{" + kGame + R"(,"fileUrl":"","files":[{"name":"a.bin","url":"/a","role":"entry"}]})", ""},
        {"null fileUrl is absent", "{" + kGame + R"(,"fileUrl":null,"files":[{"name":"a.bin","url":"/a"}]})", "/a"},
    };
    for (const auto& c : cases) {
        auto manifest = manifestFrom(c.json);
        EXPECT_EQ(manifest.fileURL, c.fileURL) << c.name;
    }

    // The first file carries both driveHint and drive, and driveHint wins; the second has only
    // drive, which then fills the hint.
    auto manifest = manifestFrom("{" + kGame + R"(,"files":[{"name":"a","url":"/a","driveHint":"A","drive":"B"},
        {"name":"b","url":"/b","drive":"B","diskIndex":2,"checksum":"sha1:x","label":"Disk 2"}],
        "dosLaunch":{},"launch":{"mode":"dos","drive":"A","workingDirectory":"\\","executable":"GO.BAT","arguments":[]}})");
    ASSERT_EQ(manifest.files.size(), 2u);
    EXPECT_EQ(manifest.files[0].role, "disk");
    EXPECT_EQ(manifest.files[0].size, 0);
    EXPECT_EQ(manifest.files[0].driveHint, "A");
    EXPECT_EQ(manifest.files[1].driveHint, "B");
    EXPECT_EQ(manifest.files[1].diskIndex, 2);
    ASSERT_TRUE(manifest.dosLaunch);
    // An empty dosLaunch object still counts as a profile, filled with defaults, which is
    // different from having none.
    EXPECT_EQ(manifest.dosLaunch->entrySource, "unresolved");
    EXPECT_TRUE(manifest.dosLaunch->arguments.empty() && manifest.dosLaunch->candidates.empty() &&
                manifest.dosLaunch->keymapHints.empty());
    ASSERT_TRUE(manifest.launch);
    EXPECT_EQ(manifest.launch->executable, "GO.BAT");
    // Neither the file list nor the launch executable is used to fill in a missing entryFile.
    EXPECT_FALSE(manifest.entryFile);
}

TEST(BramblecastManifestRecords, RefusesMissingRequiredKeysAndWrongTypes) {
    // Each text is well-formed JSON, so the throw has to come from decoding. Values are not
    // converted to fit: a size of "12" in quotes is refused, not read as 12.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no game", R"({"files":[]})"},
        {"null game", R"({"game":null})"},
        {"file without name", "{" + kGame + R"(,"files":[{"url":"/a"}]})"},
        {"file without url", "{" + kGame + R"(,"files":[{"name":"a"}]})"},
        {"size as text", "{" + kGame + R"(,"files":[{"name":"a","url":"/a","size":"12"}]})"},
        {"files not a list", "{" + kGame + R"(,"files":{"name":"a"}})"},
        {"entryFile a number", "{" + kGame + R"(,"entryFile":3})"},
        {"candidate without kind", "{" + kGame + R"(,"dosLaunch":{"candidates":[{"path":"A.EXE"}]}})"},
        {"keymap hint not text", "{" + kGame + R"(,"dosLaunch":{"keymapHints":{"a":1}}})"},
        {"not an object", R"([1,2])"},
    };
    for (const auto& [name, json] : cases) EXPECT_ANY_THROW(manifestFrom(json)) << name;
}

TEST(BramblecastManifestRecords, DOSLaunchEqualityIgnoresHintOrderButNotArgumentOrder) {
    // The second text swaps both the top-level keys and the hints yet must equal the first, hash
    // included. The third swaps only the arguments, whose order reaches the program.
    auto a = DOSLaunchManifest::decode(json_parse(R"({"arguments":["-a","-b"],"keymapHints":{"x":"1","y":"2"}})"));
    auto b = DOSLaunchManifest::decode(json_parse(R"({"keymapHints":{"y":"2","x":"1"},"arguments":["-a","-b"]})"));
    auto c = DOSLaunchManifest::decode(json_parse(R"({"arguments":["-b","-a"],"keymapHints":{"x":"1","y":"2"}})"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hashValue(), b.hashValue());
    EXPECT_NE(a, c);
}

TEST(BramblecastManifestPaths, SafeRelativePathTable) {
    // Backslashes become slashes. Only a whole component of dots is special, so ..a and a...b
    // pass, and C:x passes because no separator follows the colon.
    const std::vector<std::pair<std::string, std::string>> accepted = {
        {"dir\\sub\\file.bin", "dir/sub/file.bin"}, {"C:x", "C:x"}, {"a...b/c", "a...b/c"},
        {"game.bin", "game.bin"},                    {"..a/b..", "..a/b.."},
    };
    for (const auto& [in, out] : accepted) EXPECT_EQ(BramblecastClient::safeManifestRelativePath(in), out) << in;

    // Empty components are refused wherever they fall, which covers absolute paths, trailing
    // slashes and network paths. The string with a NUL needs its explicit length 3; built from the
    // literal alone it would end at the NUL and become the acceptable name a.
    const std::vector<std::string> refused = {"",    "/abs", "a//b", "a/",      "./a",       "a/../b", "C:",
                                              "c:/x", "C:\\x", "..",  "\\\\srv\\x", std::string("a\0b", 3), "a/./b"};
    for (const auto& in : refused) {
        auto error = clientErrorOf([&] { BramblecastClient::safeManifestRelativePath(in); });
        EXPECT_TRUE(error.is(BramblecastClientError::Kind::invalidPath)) << in;
        // The error keeps the name as it was given, before backslashes are turned, so C:\x is
        // reported with its backslash.
        EXPECT_EQ(error.text(), in);
    }
}

TEST(BramblecastManifestValidation, RuleTable) {
    // For a zipped DOS game entryFile names a program inside the archive, while game.fileName
    // names the archive and must match the file with the entry role. In the passing row GAME.ZIP
    // matches game.zip and GAME.EXE matches the candidate game.exe, since case is ignored; the
    // kind " EXE " is trimmed as well.
    const std::string dosGame =
        R"("game":{"id":"9","title":"Doom","platform":"dos","format":"zip","fileName":"GAME.ZIP"})";
    struct Case {
        const char* name;
        std::string json;
        // True applies the stricter rules for resolved manifests: files must be listed, each with
        // a checksum and the role entry or dependency.
        bool requiresChecksums;
        std::string expected; // "" = passes
        std::string requestedID = "7";
    };
    const std::string entry = R"({"name":"game.nes","url":"/g","role":"entry"})";
    // Many rows break more than one rule, so they also fix the order of the checks. The negative
    // size row has no entry role and no entryFile either, yet the size is reported, and the row
    // with only disk roles reports the entry count before the missing entryFile. Duplicates are
    // found after names are cleaned and with case ignored, so a\b.bin collides with a/b.bin. A
    // checksum is optional on a legacy manifest, but one that is present must still parse.
    const std::vector<Case> cases = {
        {"another game", "{" + kGame + R"(,"fileUrl":"/x"})", false, "The manifest belongs to a different game.", "8"},
        {"legacy without files, with a file URL", "{" + kGame + R"(,"fileUrl":"/x"})", false, ""},
        {"resolved without files", "{" + kGame + R"(,"fileUrl":"/x"})", true,
         "<Bramblecast did not return the complete multi-file package for Game 7.>"},
        {"legacy without any file URL", "{" + kGame + "}", false,
         "<Bramblecast did not return the complete multi-file package for Game 7.>"},
        {"one entry", "{" + kGame + R"(,"entryFile":"game.nes","files":[)" + entry + "]}", false, ""},
        {"duplicate in case", "{" + kGame + R"(,"entryFile":"Disc1.bin","files":[{"name":"Disc1.bin","url":"/a","role":"entry"},{"name":"disc1.BIN","url":"/b"}]})",
         false, "The manifest contains duplicate logical names."},
        {"duplicate by separator", "{" + kGame + R"(,"files":[{"name":"a\\b.bin","url":"/a"},{"name":"a/b.bin","url":"/b"}]})",
         false, "The manifest contains duplicate logical names."},
        {"hostile name", "{" + kGame + R"(,"files":[{"name":"../etc/passwd","url":"/a","role":"entry"}]})", false,
         "<Invalid Bramblecast API path: ../etc/passwd>"},
        {"negative size", "{" + kGame + R"(,"files":[{"name":"a","url":"/a","size":-1}]})", false,
         "A manifest file has an invalid size or URL."},
        {"blank url", "{" + kGame + R"(,"files":[{"name":"a","url":"  "}]})", false, "A manifest file has an invalid size or URL."},
        {"resolved role disk", "{" + kGame + R"(,"files":[{"name":"a","url":"/a","checksum":")" + kSHA1 + R"("}]})", true,
         "Resolved manifest roles must be entry or dependency."},
        {"resolved without checksum",
         "{" + kGame + R"(,"entryFile":"game.nes","files":[{"name":"game.nes","url":"/g","role":"Entry"}]})", true,
         "A resolved manifest file has no checksum."},
        {"resolved dependency with checksums",
         "{" + kGame + R"(,"entryFile":"game.nes","files":[{"name":"game.nes","url":"/g","role":"entry","checksum":")" +
             kSHA1 + R"("},{"name":"bios.bin","url":"/b","role":"Dependency","checksum":"sha256:)" + kSHA256 + R"("}]})",
         true, ""},
        {"bad checksum on legacy", "{" + kGame + R"(,"entryFile":"game.nes","files":[{"name":"game.nes","url":"/g","role":"entry","checksum":"md5:abc"}]})",
         false, "A manifest checksum uses an unsupported format."},
        {"all disk roles", "{" + kGame + R"(,"files":[{"name":"a","url":"/a"},{"name":"b","url":"/b"}]})", false,
         "The manifest must contain exactly one entry file."},
        {"two entries", "{" + kGame + R"(,"files":[{"name":"a","url":"/a","role":"entry"},{"name":"b","url":"/b","role":"ENTRY"}]})",
         false, "The manifest must contain exactly one entry file."},
        {"no entryFile", "{" + kGame + R"(,"files":[)" + entry + "]}", false, "The manifest has no entryFile."},
        {"empty entryFile", "{" + kGame + R"(,"entryFile":"","files":[)" + entry + "]}", false,
         "<Invalid Bramblecast API path: >"},
        {"entryFile elsewhere", "{" + kGame + R"(,"entryFile":"other.nes","files":[)" + entry + "]}", false,
         "entryFile does not match the entry role."},
        {"entryFile in other case", "{" + kGame + R"(,"entryFile":"GAME.NES","files":[)" + entry + "]}", false, ""},
        {"fileName disagrees",
         R"({"game":{"id":"7","title":"T","platform":"nes","format":"nes","fileName":"x.nes"},"entryFile":"game.nes","files":[)" +
             entry + "]}",
         false, "game.fileName does not match entryFile."},
        {"DOS passes",
         "{" + dosGame + R"(,"entryFile":"GAME.EXE","dosLaunch":{"candidates":[{"path":"game.exe","kind":" EXE "}]},"files":[{"name":"game.zip","url":"/z","role":"entry"}]})",
         false, "", "9"},
        {"DOS without dosLaunch", "{" + dosGame + R"(,"entryFile":"GAME.EXE","files":[{"name":"game.zip","url":"/z","role":"entry"}]})",
         false, "The DOS manifest has no dosLaunch profile.", "9"},
        {"DOS entry not a program",
         "{" + dosGame + R"(,"entryFile":"README.TXT","dosLaunch":{},"files":[{"name":"game.zip","url":"/z","role":"entry"}]})",
         false, "The DOS entryFile must be a BAT, COM, or EXE file.", "9"},
        {"DOS candidate kind and extension differ",
         "{" + dosGame + R"(,"entryFile":"GAME.EXE","dosLaunch":{"candidates":[{"path":"setup.bat","kind":"exe"}]},"files":[{"name":"game.zip","url":"/z","role":"entry"}]})",
         false, "A DOS launch candidate has an invalid kind or extension.", "9"},
        {"DOS entry not a candidate",
         "{" + dosGame + R"(,"entryFile":"GAME.EXE","dosLaunch":{"candidates":[{"path":"setup.bat","kind":"bat"}]},"files":[{"name":"game.zip","url":"/z","role":"entry"}]})",
         false, "The DOS entryFile is not present in the launch candidates.", "9"},
        {"DOS archive is not the entry file",
         "{" + dosGame + R"(,"entryFile":"GAME.EXE","dosLaunch":{},"files":[{"name":"other.zip","url":"/z","role":"entry"}]})",
         false, "The DOS archive file does not match the entry role.", "9"},
    };
    for (const auto& c : cases) {
        auto manifest = manifestFrom(c.json);
        Json requested = gameJSON(c.requestedID);
        auto game = makeGame(requested);
        if (c.expected.empty()) {
            EXPECT_NO_THROW(BramblecastClient::validateManifest(manifest, game, c.requiresChecksums)) << c.name;
        } else {
            // Expected text in angle brackets stands for a bad path or an incomplete package, as
            // opposed to the bare reason of an invalid profile.
            EXPECT_EQ(profileErrorOf([&] { BramblecastClient::validateManifest(manifest, game, c.requiresChecksums); }),
                      c.expected)
                << c.name;
        }
    }
}

TEST(BramblecastChecksums, ParserTable) {
    using A = BramblecastClient::ParsedChecksum::Algorithm;
    const std::string upper40(40, 'A'), hex40 = "0123456789abcdef0123456789abcdef01234567";
    struct Case {
        std::optional<std::string> value;
        bool required;
        // Empty together with an empty error means that no checksum was given, which is a valid
        // result when none is required.
        std::optional<BramblecastClient::ParsedChecksum> parsed;
        std::string error; // "" = parses
    };
    // Values are trimmed and lower-cased, and an empty prefix counts as none. The hex test comes
    // before the test of algorithm and length: sha256:xyz is reported as not hexadecimal although
    // its length is wrong too, while sha1: with 64 hex digits gets as far as the unsupported
    // format. Inner spaces are not trimmed, so "sha256 : ab" fails, as does sha1:ab:cd on its
    // second colon.
    const std::vector<Case> cases = {
        {std::nullopt, false, std::nullopt, ""},
        {"", false, std::nullopt, ""},
        {" \n\t", false, std::nullopt, ""},
        {std::nullopt, true, std::nullopt, "A resolved manifest file has no checksum."},
        {"  ", true, std::nullopt, "A resolved manifest file has no checksum."},
        {"SHA1:" + upper40, true, BramblecastClient::ParsedChecksum{A::sha1, std::string(40, 'a')}, ""},
        {"  " + hex40 + "\n", false, BramblecastClient::ParsedChecksum{A::sha1, hex40}, ""},
        {std::string(64, 'F'), false, BramblecastClient::ParsedChecksum{A::sha256, std::string(64, 'f')}, ""},
        {"sha256:" + std::string(64, '1'), false, BramblecastClient::ParsedChecksum{A::sha256, std::string(64, '1')}, ""},
        {":" + hex40, false, BramblecastClient::ParsedChecksum{A::sha1, hex40}, ""},
        {std::string(32, 'c'), false, std::nullopt, "A manifest checksum uses an unsupported format."},
        {"md5:" + std::string(32, 'c'), false, std::nullopt, "A manifest checksum uses an unsupported format."},
        {"sha1:" + std::string(64, 'c'), false, std::nullopt, "A manifest checksum uses an unsupported format."},
        {"sha256:xyz", false, std::nullopt, "A manifest checksum is not hexadecimal."},
        {"sha1:ab:cd", false, std::nullopt, "A manifest checksum is not hexadecimal."},
        {"sha256 : ab", false, std::nullopt, "A manifest checksum is not hexadecimal."},
        {"sha1:", false, std::nullopt, "A manifest checksum is not hexadecimal."},
        {":::", false, std::nullopt, "A manifest checksum is not hexadecimal."},
    };
    for (const auto& c : cases) {
        const std::string label = c.value.value_or("<none>");
        if (c.error.empty()) {
            EXPECT_EQ(BramblecastClient::parsedChecksum(c.value, c.required), c.parsed) << label;
        } else {
            EXPECT_EQ(profileErrorOf([&] { BramblecastClient::parsedChecksum(c.value, c.required); }), c.error) << label;
        }
    }
}

TEST(BramblecastChecksums, FileDigestsStreamAcrossPieceBoundaries) {
    TempDir dir;
    // The sizes are 0, exactly 1 MiB, one byte more, and 3 MiB plus 7, to cover an empty file, a
    // full last piece and short last pieces when reading in steps of 1 MiB.
    for (std::size_t size : {std::size_t(0), std::size_t(1) << 20, (std::size_t(1) << 20) + 1, std::size_t(3u << 20) + 7}) {
        Bytes bytes(size);
        // The first term alone repeats every 256 bytes. The second adds one every 512 bytes, so
        // the pattern repeats only after 512 * 256 = 131072 bytes.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
        auto file = dir / ("f" + std::to_string(size));
        write_file(file, bytes);
        EXPECT_EQ(BramblecastClient::sha1Hex(file), sha1_hex(bytes)) << size;
        EXPECT_EQ(BramblecastClient::sha256Hex(file), sha256_hex(bytes)) << size;
    }
    // The well-known SHA-1 of empty input, so the result is held to a fixed value and not only to
    // the in-memory function.
    EXPECT_EQ(BramblecastClient::sha1Hex(dir / "f0"), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_THROW(BramblecastClient::sha256Hex(dir / "missing"), FileOperationError);
}

TEST(BramblecastChecksums, VerifyComparesPrefixedDigests) {
    TempDir dir;
    write_file(dir / "a.bin", std::string("abc"));
    // No checksum: the file is not even opened.
    EXPECT_NO_THROW(BramblecastClient::verifyChecksum(std::nullopt, dir / "missing", "missing"));
    // With a checksum the file has to be read, and a missing one surfaces as a file error, not as
    // a mismatch.
    EXPECT_THROW(BramblecastClient::verifyChecksum(kSHA1, dir / "missing", "missing"), FileOperationError);
    EXPECT_NO_THROW(BramblecastClient::verifyChecksum("SHA256:" + text::uppercased(sha256_hex(std::string_view("abc"))),
                                                      dir / "a.bin", "a.bin"));
    // The third argument is only the name shown in the error; the file read is a.bin. The bare
    // checksum comes back with its algorithm as a prefix.
    auto error = clientErrorOf([&] { BramblecastClient::verifyChecksum(kSHA1, dir / "a.bin", "disc/a.bin"); });
    ASSERT_TRUE(error.is(BramblecastClientError::Kind::checksumMismatch));
    EXPECT_EQ(error.text(), "disc/a.bin");
    EXPECT_EQ(error.expectedChecksum(), "sha1:" + kSHA1);
    EXPECT_EQ(error.actualChecksum(), "sha1:" + sha1_hex(std::string_view("abc")));
    EXPECT_EQ(error.description(), "Downloaded disc/a.bin failed checksum verification. Expected sha1:" + kSHA1 +
                                       ", got sha1:a9993e364706816aba3e25717850c26c9cd0d89d.");
}

TEST(BramblecastManifestDigest, InvarianceTable) {
    // Validation would refuse this manifest for its size of -3 and its entryFile, which matches no
    // file name, but the digest accepts it.
    const std::string base = R"({"game":{"id":"7","title":"T","format":"bin","romSetName":"set","fileName":"g.cue"},
        "entryFile":"g.cue","fileUrl":"/f",
        "files":[{"name":"Disc\\g.cue","role":"entry","size":10,"url":"/a","checksum":"sha1:)" + kSHA1 + R"("},
                 {"name":"g.bin","role":"disk","size":-3,"url":"/B","label":"L","diskIndex":1,"driveHint":"A"}]})";
    const std::string digest = BramblecastClient::manifestDigest(manifestFrom(base));
    EXPECT_EQ(digest.size(), 64u);

    // Replaces the first occurrence only. The check matters most for the table of equal digests,
    // where a pattern that matched nothing would leave the base text unchanged and prove nothing.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = base;
        auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    const std::string reordered = R"({"game":{"id":"7","title":"T","format":"bin","romSetName":"set","fileName":"g.cue"},
        "entryFile":"g.cue","fileUrl":"/f",
        "files":[{"name":"g.bin","role":"disk","size":-3,"url":"/B"},
                 {"name":"Disc/g.cue","role":"entry","size":10,"url":"/a","checksum":"sha1:)" + kSHA1 + R"("}]})";
    // Title, format, label, disk index, drive and launch settings stay out of the digest. File
    // order, slash direction and the case of names, roles and checksums are evened out before
    // hashing.
    const std::vector<std::pair<const char*, std::string>> same = {
        {"reordered, slashes, no label/disk/drive", reordered},
        {"name case", replaced("Disc\\\\g.cue", "DISC\\\\G.CUE")},
        {"role case", replaced(R"("role":"entry")", R"("role":"Entry")")},
        {"checksum case", replaced("sha1:", "SHA1:")},
        {"title and format", replaced(R"("title":"T","format":"bin")", R"("title":"Other","format":"zip")")},
        {"launch settings", replaced(R"("fileUrl":"/f",)", R"("fileUrl":"/f","dosLaunch":{"arguments":["x"]},)")},
    };
    for (const auto& [name, json] : same) EXPECT_EQ(BramblecastClient::manifestDigest(manifestFrom(json)), digest) << name;

    // Unlike names and roles, URLs and romSetName keep their case, so /B and /b give different
    // digests.
    const std::vector<std::pair<const char*, std::string>> different = {
        {"url case", replaced(R"("url":"/B")", R"("url":"/b")")},
        {"game id", replaced(R"("id":"7")", R"("id":"8")")},
        {"fileName", replaced(R"("fileName":"g.cue")", R"("fileName":"h.cue")")},
        {"romSetName", replaced(R"("romSetName":"set")", R"("romSetName":"Set")")},
        {"entryFile", replaced(R"("entryFile":"g.cue")", R"("entryFile":"g.bin")")},
        {"fileUrl", replaced(R"("fileUrl":"/f")", R"("fileUrl":"/g")")},
        {"size", replaced(R"("size":-3)", R"("size":3)")},
        {"checksum removed", replaced(R"(,"checksum":"sha1:)" + kSHA1 + "\"", "")},
        {"file added", replaced(R"("driveHint":"A"})", R"("driveHint":"A"},{"name":"c","url":"/c"})")},
    };
    for (const auto& [name, json] : different) EXPECT_NE(BramblecastClient::manifestDigest(manifestFrom(json)), digest) << name;

    // File names pass the same path rules here as in validation, so an unsafe name throws instead
    // of being hashed.
    auto hostile = manifestFrom(replaced("g.bin", "../g.bin"));
    EXPECT_TRUE(clientErrorOf([&] { BramblecastClient::manifestDigest(hostile); }).is(BramblecastClientError::Kind::invalidPath));
}

TEST(BramblecastManifestDigest, CanonicalTextOfFieldsAndComposedLineOrder) {
    // Without files: the five fields and four record separators.
    auto plain = manifestFrom(R"({"game":{"id":"7","title":"T","format":"nes","romSetName":"r"},"fileUrl":"/f"})");
    // Absent fields keep an empty slot: 7, blank, r, blank, /f. A value therefore cannot slide
    // into another field's place and give the same text.
    EXPECT_EQ(BramblecastClient::manifestDigest(plain), sha256_hex(std::string_view("7\x1e\x1er\x1e\x1e/f")));

    // "e" + combining acute sorts as "é" once composed: after "éa", although its bytes come first.
    const std::string decomposed = "e\xcc\x81x", composed = "\xc3\xa9" "a";
    auto manifest = manifestFrom(R"({"game":{"id":"1","title":"T","format":"nes","romSetName":"r"},"fileUrl":"/f","files":[
        {"name":")" + decomposed + R"(","url":"/1"},{"name":")" + composed + R"(","url":"/2","size":5,"checksum":"AB"}]})");
    // The name goes in with its original bytes; composition serves only for sorting. The missing
    // role, size and checksum appear as disk, 0 and an empty slot. The split before disk keeps its
    // d out of the escape.
    const std::string lineDecomposed = decomposed + "\x1f" "disk\x1f" "0\x1f\x1f/1";
    // The checksum AB is merely lower-cased; the digest does not ask whether it has a valid
    // length.
    const std::string lineComposed = composed + "\x1f" "disk\x1f" "5\x1f" "ab\x1f/2";
    // The manifest lists the decomposed name first, but both names begin with é once composed, and
    // then a sorts before x.
    EXPECT_EQ(BramblecastClient::manifestDigest(manifest),
              sha256_hex("1\x1e\x1er\x1e\x1e/f\x1e" + lineComposed + "\x1e" + lineDecomposed));
}

TEST(BramblecastManifestDigest, CanonicalComposition) {
    // For Hangul the code point is computed: the first leading and vowel jamo give U+AC00, and the
    // first trailing one adds 1. In the reordered row the dot below has the lower combining class,
    // so it joins the letter first as U+1EA1, and the circumflex then gives U+1EAD.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc", "abc"},
        {"e\xcc\x81", "\xc3\xa9"},                              // e + U+0301
        {"\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8", "\xea\xb0\x81"}, // Hangul L V T -> U+AC01
        {"a\xcc\x82\xcc\xa3", "\xe1\xba\xad"},                  // a + circumflex + dot below -> U+1EAD (reordered)
        {"\xe2\x84\xab", "\xc3\x85"},                           // ANGSTROM SIGN -> U+00C5 (singleton)
        {"\xef\xac\x81", "\xef\xac\x81"},                       // the ligature fi is only a compatibility form
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(text::canonicallyComposed(in), out);
}
