/*
 * Checks BramblecastClient's two download roads against a local TestHTTPServer: downloadGame,
 * which returns one file's bytes, and downloadGamePackage, which leaves a folder of placed files
 * behind. Each test feeds a manifest built from JSON text and compares the result or the thrown
 * error, the progress reports and the requests the server saw. Work folders are made below the
 * fixture's temporary folder, so nearly every test also counts what is left there. A failed
 * download must remove its folder, while a finished package belongs to the caller, and the tests
 * delete it themselves.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/Digest.h"
#include "platform/FileOperations.h"
#include "server/BramblecastClient.h"
#include "server/ServerTestSupport.h"
#include "server/TestHTTPServer.h"
#include "server/TextSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

using Response = TestHTTPServer::Response;

Response bytesResponse(const std::string& body) {
    Response r = Response::text(200, body, "application/octet-stream");
    return r;
}

// Makes a repeatable pattern in which neighbouring bytes differ by 7, wrapping at 256: seed 'a'
// (97) gives 97, 104, 111 and so on. Lost or shifted bytes therefore show up in a comparison, and
// two seeds give two different files of any size.
std::string content(char seed, std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7);
    return s;
}

// Collects the progress reports under a lock, whichever thread they come from. The callback
// captures this object's address, so it has to outlive the download; the tests read the list
// without the lock, after the call has returned.
struct Progress {
    std::mutex mutex;
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> reports;
    BramblecastProgressCallback callback() {
        return [this](std::int64_t done, std::optional<std::int64_t> total) {
            std::lock_guard<std::mutex> lock(mutex);
            reports.emplace_back(done, total);
        };
    }
};

// Every name left in a folder tree.
std::vector<std::string> treeNames(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(entry.path(), root).string());
    // Directory iteration has no fixed order, so the names are sorted to be comparable with a
    // literal list.
    std::sort(out.begin(), out.end());
    return out;
}

class BramblecastDownload : public ::testing::Test {
protected:
    ScopedTemporaryFolder tmp;
    TestHTTPServer server;
    // The initialiser asks the server for its address, so the server has to be declared above the
    // client.
    BramblecastClient client = BramblecastClient::make(server.baseURL(), "tok");

    // Pastes the fragments into one JSON object. gameExtra lands inside "game" and extra beside
    // it, so each must be empty or start with a comma, such as ,"size":11. filesJSON is the whole
    // array with its brackets.
    BramblecastGameManifest manifest(const std::string& filesJSON, const std::string& extra = "",
                                     const std::string& gameExtra = "") {
        return BramblecastGameManifest::decode(json_parse(
            R"({"game":{"id":"7","title":"Game 7","platform":"ps1","format":"cue")" + gameExtra + "}" + extra +
            R"(,"files":)" + filesJSON + "}"));
    }
    BramblecastGame game(const std::string& extra = "") {
        return BramblecastGame::decode(json_parse(R"({"id":"7","title":"Game 7","platform":"ps1","format":"cue")" + extra + "}"));
    }
};

} // namespace

// ---- Single file ----

TEST_F(BramblecastDownload, SingleFileChoosesTheEntryAndChecksItsSize) {
    server.route("/first", bytesResponse("FIRST"));
    server.route("/second", bytesResponse("SECOND"));
    server.route("/direct", bytesResponse("DIRECT!"));
    // Left without its closing brace so that each case can add fields. The game's size of 7 is the
    // length of "DIRECT!", so cases that fall back to the direct file also pass the size check.
    const std::string base = R"({"game":{"id":"3","title":"T","platform":"nes","format":"nes","size":7},"fileUrl":"/direct")";
    struct Case {
        const char* name;
        std::string json;
        std::string fileName;
        std::string data;
    };
    // An entry role, in any case, beats entryFile: with "a.nes" marked ENTRY and entryFile
    // "b.nes", the first file is taken, and its own size of 5 applies instead of the game's 7. An
    // entryFile that matches no listed file does not fail here. The direct URL is fetched and the
    // result merely takes that name, "none.nes". With neither, the name is made up from the id,
    // the title and an extension, giving "3-T.nes".
    const std::vector<Case> cases = {
        {"no files, entryFile", base + R"(,"entryFile":"x.nes"})", "x.nes", "DIRECT!"},
        {"no files, library name", base + "}", "3-T.nes", "DIRECT!"},
        {"entryFile names nothing", base + R"(,"entryFile":"none.nes","files":[{"name":"a","url":"/first"}]})", "none.nes",
         "DIRECT!"},
        {"capital entry role first",
         base + R"(,"entryFile":"b.nes","files":[{"name":"a.nes","url":"/first","role":"ENTRY","size":5},{"name":"b.nes","url":"/second"}]})",
         "a.nes", "FIRST"},
    };
    Progress progress;
    for (const auto& c : cases) {
        auto m = BramblecastGameManifest::decode(json_parse(c.json));
        auto result = client.downloadGame(m.game, m, progress.callback());
        EXPECT_EQ(result.fileName, c.fileName) << c.name;
        EXPECT_EQ(string_from_bytes(result.data), c.data) << c.name;
        EXPECT_EQ(result.game.id, "3");
    }
    EXPECT_TRUE(tmp.workFolders().empty());
    ASSERT_FALSE(progress.reports.empty());
    // The collector is shared by all cases, so its last report belongs to the last one, the five
    // bytes of "FIRST".
    EXPECT_EQ(progress.reports.back(), std::make_pair(std::int64_t(5), std::optional<std::int64_t>(5)));
}

TEST_F(BramblecastDownload, SingleFileFailuresLeaveNothingBehind) {
    server.route("/short", bytesResponse("ABC"));
    server.route("/truncated", [](const TestHTTPServer::Request&) {
        Response r = bytesResponse("ABC");
        // Announces 10 bytes and sends 3. The manifest gives no size for this file, so only the
        // transfer itself can notice the loss, and the error is a URLError instead of a client
        // error.
        r.declaredLength = 10;
        return r;
    });
    server.route("/missing", Response::text(404, ""));
    const std::string base = R"({"game":{"id":"3","title":"T","platform":"nes","format":"nes"},"entryFile":"a.nes","files":[)";
    auto error = clientErrorOf([&] {
        auto m = BramblecastGameManifest::decode(json_parse(base + R"({"name":"a.nes","url":"/short","role":"entry","size":4}]})"));
        client.downloadGame(m.game, m);
    });
    EXPECT_TRUE(error.is(BramblecastClientError::Kind::unexpectedFileSize));
    EXPECT_EQ(error.expectedSize(), 4);
    EXPECT_EQ(error.actualSize(), 3);
    EXPECT_TRUE(clientErrorOf([&] {
                    auto m = BramblecastGameManifest::decode(json_parse(base + R"({"name":"a.nes","url":"/missing","role":"entry"}]})"));
                    client.downloadGame(m.game, m);
                }).isHTTPStatus(404));
    auto m = BramblecastGameManifest::decode(json_parse(base + R"({"name":"a.nes","url":"/truncated","role":"entry"}]})"));
    EXPECT_THROW(client.downloadGame(m.game, m), URLError);
    EXPECT_TRUE(tmp.workFolders().empty());
}

TEST_F(BramblecastDownload, SingleFileVerifiesTheChosenFilesChecksum) {
    // Firmware and dependency sets take this road: a checksum the manifest names is enforced.
    server.route("/bios", bytesResponse("BIOS"));
    // Ends inside the open checksum string, so each manifest appends its value and closes the
    // JSON.
    const std::string base =
        R"({"game":{"id":"3","title":"BIOS","platform":"ps1","format":"bin"},"files":[{"name":"bios.bin","url":"/bios","role":"entry","checksum":")";
    auto good = BramblecastGameManifest::decode(json_parse(base + "sha256:" + sha256_hex(std::string_view("BIOS")) + R"("}]})"));
    EXPECT_EQ(string_from_bytes(client.downloadGame(good.game, good).data), "BIOS");
    // A bare 40-digit value is taken as SHA-1, where the one above names its algorithm in a
    // prefix. "SOIB" is as long as "BIOS", so nothing but the digest can reject the file.
    auto bad = BramblecastGameManifest::decode(json_parse(base + sha1_hex(std::string_view("SOIB")) + R"("}]})"));
    auto error = clientErrorOf([&] { client.downloadGame(bad.game, bad); });
    EXPECT_TRUE(error.is(BramblecastClientError::Kind::checksumMismatch));
    EXPECT_EQ(error.text(), "bios.bin");
    EXPECT_TRUE(tmp.workFolders().empty());
}

TEST_F(BramblecastDownload, SingleFileManifestsAndPackageGames) {
    server.route("/m/4.json", Response::json(
        R"({"game":{"id":"4","title":"T","platform":"nes","format":"nes"},"files":[{"name":"g.nes","url":"/g","role":"entry"}]})"));
    server.route("/g", bytesResponse("GAME"));
    server.route("/direct", bytesResponse("DIRECT"));

    // A direct file needs no manifest request, even with a manifest path.
    auto direct = makeGame(Json{{"id", "4"}, {"title", "T"}, {"platform", "nes"}, {"format", "nes"},
                                {"manifestUrl", "/m/4.json"}, {"downloadUrl", "/direct"}});
    EXPECT_EQ(string_from_bytes(client.downloadGame(direct).data), "DIRECT");
    EXPECT_TRUE(server.requestsFor("/m/4.json").empty());
    // The package road fetches the manifest when one is named.
    EXPECT_EQ(client.gameManifest(direct, true).files.size(), 1u);
    auto viaManifest = makeGame(Json{{"id", "4"}, {"title", "T"}, {"platform", "nes"}, {"format", "nes"}, {"manifestUrl", "/m/4.json"}});
    EXPECT_EQ(string_from_bytes(client.downloadGame(viaManifest).data), "GAME");

    // A multi-file disc game is refused before anything is asked or made.
    const std::size_t before = server.requests().size();
    auto cue = makeGame(Json{{"id", "5"}, {"title", "Disc Game"}, {"platform", "ps1"}, {"format", "cue"}, {"manifestUrl", "/m/5"}});
    auto error = clientErrorOf([&] { client.downloadGame(cue); });
    EXPECT_TRUE(error.is(BramblecastClientError::Kind::packageDownloadRequired));
    EXPECT_EQ(error.description(), "Disc Game is a multi-file disc package and must be downloaded from its Bramblecast manifest.");
    // With no manifest path at all a package game can't be fetched either.
    auto blank = makeGame(Json{{"id", "5"}, {"title", "Disc Game"}, {"platform", "ps1"}, {"format", "cue"}, {"manifestUrl", " "}});
    EXPECT_TRUE(clientErrorOf([&] { client.gameManifest(blank, false); }).is(BramblecastClientError::Kind::incompletePackageManifest));
    EXPECT_EQ(server.requests().size(), before);
    EXPECT_TRUE(tmp.workFolders().empty());
}

// ---- Packages ----

TEST_F(BramblecastDownload, PackageOfThreeCheckedFiles) {
    const std::string cue = "FILE \"Track 1.bin\" BINARY\n", track1 = content('a', 70000), track2 = content('k', 123457);
    server.route("/f/cue", bytesResponse(cue));
    server.route("/f/t1", [&](const TestHTTPServer::Request&) {
        // The body goes out in pieces of 1000 and 69000 bytes, so the file and its digest have to
        // be put together across chunk borders.
        Response r = bytesResponse("");
        r.chunks = std::vector<Bytes>{bytes_from_string(track1.substr(0, 1000)), bytes_from_string(track1.substr(1000))};
        return r;
    });
    server.route("/f/t2", bytesResponse(track2));
    // The parts are 26, 70000 and 123457 bytes, 193483 in all. The manifest gives this as the
    // game's size, which is checked against the sum even though the third file declares no size of
    // its own.
    const auto total = static_cast<std::int64_t>(cue.size() + track1.size() + track2.size());
    // The second name uses a backslash, which must come out as a folder separator, and it gives no
    // role, which comes out as "disk". The third checksum has no prefix and is in capitals, and
    // must be accepted all the same.
    auto m = manifest(R"([{"name":"game.cue","role":"entry","size":)" + std::to_string(cue.size()) +
                          R"(,"url":"/f/cue","checksum":"sha256:)" + sha256_hex(cue) + R"("},
        {"name":"tracks\\Track 1.bin","size":)" + std::to_string(track1.size()) + R"(,"url":"/f/t1","label":"T1","diskIndex":1,"driveHint":"A","checksum":"sha256:)" +
                          sha256_hex(track1) + R"("},
        {"name":"tracks/Track 2.bin","role":"dependency","url":"/f/t2","checksum":")" + text::uppercased(sha256_hex(track2)) + R"("}])",
                      R"(,"entryFile":"game.cue","launch":{"mode":"dos","drive":"A","workingDirectory":"","executable":"X.EXE","arguments":["-q"]})",
                      R"(,"size":)" + std::to_string(total));
    Progress progress;
    auto package = client.downloadGamePackage(game(), m, progress.callback());

    ASSERT_EQ(package.files.size(), 3u);
    EXPECT_EQ(package.files[0].name, "game.cue");
    EXPECT_EQ(package.files[1].name, "tracks/Track 1.bin");
    EXPECT_EQ(package.files[2].name, "tracks/Track 2.bin");
    EXPECT_EQ(package.files[1].label, "T1");
    EXPECT_EQ(package.files[1].diskIndex, 1);
    EXPECT_EQ(package.files[1].driveHint, "A");
    EXPECT_EQ(package.files[1].role, "disk");
    EXPECT_EQ(package.totalSize, total);
    EXPECT_EQ(package.entryFileName, "game.cue");
    ASSERT_TRUE(package.launch);
    EXPECT_EQ(package.launch->arguments, std::vector<std::string>{"-q"});
    EXPECT_FALSE(package.dosLaunch);
    EXPECT_EQ(package.files[2].localURL, package.directoryURL / "tracks/Track 2.bin");
    EXPECT_EQ(read_text(package.files[1].localURL), track1);
    EXPECT_EQ(package.directoryURL.parent_path(), tmp.path());
    // The folder name is the fixed prefix followed by 36 characters, the length of a UUID in text
    // form.
    EXPECT_EQ(package.directoryURL.filename().string().size(), std::string("Vestari-Bramblecast-").size() + 36);
    // Only the placed files: no partial file is left over.
    EXPECT_EQ(treeNames(package.directoryURL),
              (std::vector<std::string>{"game.cue", "tracks", "tracks/Track 1.bin", "tracks/Track 2.bin"}));

    // Progress: never backwards, the known total throughout, exact counts after each placed file.
    ASSERT_FALSE(progress.reports.empty());
    std::int64_t last = 0;
    for (const auto& [done, reported] : progress.reports) {
        EXPECT_GE(done, last);
        last = done;
        // The third file declares no size, so the total counts only the first two.
        EXPECT_EQ(reported, std::optional<std::int64_t>(static_cast<std::int64_t>(cue.size() + track1.size())));
    }
    auto has = [&](std::int64_t value) {
        return std::any_of(progress.reports.begin(), progress.reports.end(), [&](auto& r) { return r.first == value; });
    };
    EXPECT_TRUE(has(static_cast<std::int64_t>(cue.size())));
    EXPECT_TRUE(has(static_cast<std::int64_t>(cue.size() + track1.size())));
    // The count ends at 193483, above the reported total of 70026, because bytes of a file without
    // a declared size still count as done. Code that shows progress must not take the total for an
    // upper bound.
    EXPECT_EQ(progress.reports.back().first, total);
    fs::remove_all(package.directoryURL);
}

TEST_F(BramblecastDownload, EveryFailedPackageRemovesItsFolder) {
    const std::string a = "AAAA", b = "BBBBBB";
    server.route("/a", bytesResponse(a));
    server.route("/b", bytesResponse(b));
    server.route("/missing", Response::text(404, "gone"));
    server.route("/truncated", [&](const TestHTTPServer::Request&) {
        Response r = bytesResponse(b);
        r.declaredLength = 100;
        return r;
    });
    const std::string fileA = R"({"name":"a.bin","role":"entry","url":"/a","size":4})";
    const std::string fileB = R"({"name":"sub/b.bin","url":"/b","size":6})";
    // The fields also choose the expected error type: a set check means a BramblecastClientError,
    // urlError means a URLError, and neither means a FileOperationError. A new case has to follow
    // this, or the catch clauses below will report it.
    struct Case {
        const char* name;
        std::string files;
        std::string extra = "";
        std::string gameExtra = "";
        std::function<void(const BramblecastClientError&)> check = {};
        bool urlError = false;
    };
    auto kindIs = [](BramblecastClientError::Kind kind) {
        return [kind](const BramblecastClientError& e) { EXPECT_TRUE(e.is(kind)) << e.description(); };
    };
    // Most cases begin with a good file, so something is already in the work folder when the
    // failure comes. The game size case has sound files of 4 and 6 bytes and fails only when their
    // sum of 10 meets the declared 11. In the last two file system cases the names are harmless
    // one by one but clash: "a.bin" is placed as a file and then needed as a folder, or "sub" the
    // other way round.
    const std::vector<Case> cases = {
        {"404 on the third file", "[" + fileA + "," + fileB + R"(,{"name":"c.bin","url":"/missing"}])", "", "",
         [](const BramblecastClientError& e) { EXPECT_TRUE(e.isHTTPStatus(404)); }},
        {"truncated transfer", "[" + fileA + R"(,{"name":"t.bin","url":"/truncated"}])", "", "", {}, true},
        {"declared size differs", "[" + fileA + R"(,{"name":"b.bin","url":"/b","size":7}])", "", "",
         [](const BramblecastClientError& e) {
             EXPECT_TRUE(e.is(BramblecastClientError::Kind::unexpectedFileSize));
             EXPECT_EQ(e.expectedSize(), 7);
             EXPECT_EQ(e.actualSize(), 6);
         }},
        {"digest mismatch", "[" + fileA + R"(,{"name":"b.bin","url":"/b","checksum":"sha256:)" + sha256_hex(a) + R"("}])", "", "",
         kindIs(BramblecastClientError::Kind::checksumMismatch)},
        {"unparsable checksum", "[" + fileA + R"(,{"name":"b.bin","url":"/b","checksum":"crc:1234"}])", "", "",
         kindIs(BramblecastClientError::Kind::invalidResolvedProfile)},
        {"hostile path", "[" + fileA + R"(,{"name":"sub/../../escape.bin","url":"/b"}])", "", "",
         kindIs(BramblecastClientError::Kind::invalidPath)},
        {"absolute path", "[" + fileA + R"(,{"name":"/etc/escape.bin","url":"/b"}])", "", "",
         kindIs(BramblecastClientError::Kind::invalidPath)},
        {"game size differs", "[" + fileA + "," + fileB + "]", "", R"(,"size":11)",
         [](const BramblecastClientError& e) {
             EXPECT_TRUE(e.is(BramblecastClientError::Kind::unexpectedFileSize));
             EXPECT_EQ(e.expectedSize(), 11);
             EXPECT_EQ(e.actualSize(), 10);
         }},
        {"entry names no file", "[" + fileA + "]", R"(,"entryFile":"other.bin")", "",
         [](const BramblecastClientError& e) {
             EXPECT_TRUE(e.is(BramblecastClientError::Kind::missingDependency));
             EXPECT_EQ(e.text(), "other.bin");
         }},
        {"unsafe entry name", "[" + fileA + "]", R"(,"entryFile":"../a.bin")", "", kindIs(BramblecastClientError::Kind::invalidPath)},
        {"a file URL is never read", "[" + fileA + R"(,{"name":"p","url":"file:///etc/passwd"}])", "", "",
         kindIs(BramblecastClientError::Kind::invalidResponse)},
        {"a file where a folder must go", "[" + fileA + R"(,{"name":"a.bin/b.bin","url":"/b"}])", "", "", {}, false},
        {"a folder where a file must go", "[" + fileB + R"(,{"name":"sub","url":"/a","role":"entry"}])", "", "", {}, false},
        {"no files for a package game", "[]", "", "", kindIs(BramblecastClientError::Kind::incompletePackageManifest)},
    };
    for (const auto& c : cases) {
        auto m = manifest(c.files, c.extra, c.gameExtra);
        // The three catch clauses keep a wrong error type from ending the whole loop, so each case
        // is reported under its own name.
        try {
            client.downloadGamePackage(game(), m);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const BramblecastClientError& e) {
            if (c.check) c.check(e);
            else ADD_FAILURE() << c.name << ": " << e.description();
        } catch (const URLError& e) {
            EXPECT_TRUE(c.urlError) << c.name << ": " << e.description();
        } catch (const FileOperationError& e) {
            EXPECT_FALSE(c.check || c.urlError) << c.name << ": " << e.description();
        }
        EXPECT_TRUE(tmp.workFolders().empty()) << c.name;
    }
    // Nothing of the hostile names reached the temporary folder's neighbourhood either.
    EXPECT_FALSE(fs::exists(tmp.path() / "escape.bin"));
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// An answer larger than the manifest says (announced, or streamed without end) stops as soon as it shows,
// on both roads, as a size mismatch, and leaves nothing on disk.
TEST_F(BramblecastDownload, AnAnswerBeyondTheManifestsSizeStopsAtOnce) {
    // The same number is written twice in the JSON text below, because a raw string cannot use the
    // constant; all three must change together.
    constexpr std::int64_t size = 65552;
    constexpr std::uint64_t endless = 96ull << 20; // far more than the game; the client must not take it
    server.route("/claims", Response::generated(endless, 4ull << 30));
    server.route("/streams", Response::generated(endless));
    struct Case {
        const char* name;
        std::string path;
        bool package;
        // The least size the error may report. For an announced length it is the announcement
        // itself, 4 GiB. For a stream it is one byte over the manifest's size, 65553, the first
        // count that proves the answer too long.
        std::int64_t actualAtLeast;
    };
    const std::vector<Case> cases = {
        {"claims 4 GiB, single file", "/claims", false, std::int64_t(4) << 30},
        {"streams, single file", "/streams", false, size + 1},
        {"claims 4 GiB, package", "/claims", true, std::int64_t(4) << 30},
        {"streams, package", "/streams", true, size + 1},
    };
    for (const auto& c : cases) {
        auto m = BramblecastGameManifest::decode(json_parse(
            R"({"game":{"id":"3","title":"T","platform":"nes","format":"nes","size":65552},"entryFile":"a.nes",)"
            R"("files":[{"name":"a.nes","url":")" + c.path + R"(","role":"entry","size":65552}]})"));
        Progress progress;
        auto error = clientErrorOf([&] {
            if (c.package) client.downloadGamePackage(m.game, m, progress.callback());
            else client.downloadGame(m.game, m, progress.callback());
        });
        EXPECT_TRUE(error.is(BramblecastClientError::Kind::unexpectedFileSize)) << c.name << ": " << error.description();
        EXPECT_EQ(error.expectedSize(), size) << c.name;
        EXPECT_GE(error.actualSize(), c.actualAtLeast) << c.name;
        // Reports never go above the declared size, even though the error names a larger one, so a
        // progress bar does not pass its end before the failure.
        std::int64_t most = 0;
        for (const auto& report : progress.reports) most = std::max(most, report.first);
        EXPECT_LE(most, size) << c.name << ": the client took more than the manifest's size";
        EXPECT_TRUE(tmp.workFolders().empty()) << c.name;
    }
}

TEST_F(BramblecastDownload, FailingToPlaceAFileRemovesThePackage) {
    server.route("/a", bytesResponse("AAAA"));
    server.route("/b", bytesResponse("BB"));
    FaultInjectingFileOperations faults;
    // Both answers are complete and nothing is declared that could mismatch, so moving a file into
    // place is the only step left that can fail.
    faults.failNext("moveItem", std::nullopt, 1);
    client.setFileOperations(faults);
    auto m = manifest(R"([{"name":"a.bin","role":"entry","url":"/a"},{"name":"b.bin","url":"/b"}])");
    EXPECT_THROW(client.downloadGamePackage(game(), m), FileOperationError);
    EXPECT_TRUE(tmp.workFolders().empty());
    // The client belongs to the fixture and outlives the local fault injector, so the real
    // operations go back in before that object is destroyed.
    client.setFileOperations(FileOperations::real());
}

TEST_F(BramblecastDownload, PackageEdgeCases) {
    server.route("/a", bytesResponse("AAAA"));
    server.route("/b", bytesResponse("BB"));
    server.route("/z", bytesResponse("ZIPDATA"));

    // No files for a game that may come as one: the manifest's file URL becomes the entry.
    auto single = BramblecastGameManifest::decode(json_parse(
        R"({"game":{"id":"2","title":"T","platform":"nes","format":"nes","size":4},"fileUrl":"/a","entryFile":"x.nes"})"));
    auto one = client.downloadGamePackage(single.game, single);
    ASSERT_EQ(one.files.size(), 1u);
    EXPECT_EQ(one.files[0].role, "entry");
    EXPECT_EQ(one.entryFileName, "x.nes");
    fs::remove_all(one.directoryURL);

    // Two names for one place: the later file wins on disk, both records stay.
    auto twice = manifest(R"([{"name":"d\\x.bin","url":"/a","role":"entry"},{"name":"d/x.bin","url":"/b"}])");
    auto dup = client.downloadGamePackage(game(), twice);
    ASSERT_EQ(dup.files.size(), 2u);
    EXPECT_EQ(dup.files[0].localURL, dup.files[1].localURL);
    EXPECT_EQ(read_text(dup.files[0].localURL), "BB");
    // Both transfers count, 4 and 2 bytes, although only the last two bytes remain on disk. The
    // total therefore describes what was downloaded and not what the folder holds.
    EXPECT_EQ(dup.totalSize, 6);
    fs::remove_all(dup.directoryURL);

    // No entryFile and no entry role: the library name, which no file bears.
    auto noEntry = manifest(R"([{"name":"a.bin","url":"/a"}])");
    EXPECT_TRUE(clientErrorOf([&] { client.downloadGamePackage(game(), noEntry); }).is(BramblecastClientError::Kind::missingDependency));
    EXPECT_TRUE(tmp.workFolders().empty());
}

TEST_F(BramblecastDownload, DOSPackagesCheckTheArchiveDigest) {
    server.route("/z", bytesResponse("ZIPDATA"));
    server.route("/r", bytesResponse("README"));
    const std::string sha = sha1_hex(std::string_view("ZIPDATA"));
    // Puts the archive second, behind a readme, so that choosing it by role can be told apart from
    // simply taking the first file. Only the digest and the role vary between the calls.
    auto dos = [&](const std::string& sha1, const std::string& role) {
        return BramblecastGameManifest::decode(json_parse(
            R"({"game":{"id":"9","title":"Doom","platform":"dos","format":"zip","sha1":")" + sha1 +
            R"("},"entryFile":"DOOM.EXE","dosLaunch":{"entrySource":"server","arguments":["-x"],"candidates":[{"path":"DOOM.EXE","kind":"exe"}],"keymapHints":{"a":"b"}},
              "files":[{"name":"readme.txt","url":"/r"},{"name":"doom.zip","url":"/z","role":")" + role + R"("}]})"));
    };
    auto doomGame = makeGame(gameJSON("9", "dos", "zip"));

    // The backslash and n reach the JSON parser as an escape and become a real newline. The
    // comparison has to ignore the blanks and the capitals, while dosLaunch hands the text on
    // exactly as the manifest had it.
    auto ok = client.downloadGamePackage(doomGame, dos("  " + text::uppercased(sha) + " \\n", "entry"));
    EXPECT_EQ(ok.entryFileName, "doom.zip"); // the archive, not the manifest's entryFile
    ASSERT_TRUE(ok.dosLaunch);
    EXPECT_EQ(ok.dosLaunch->archiveSHA1, "  " + text::uppercased(sha) + " \n");
    EXPECT_EQ(ok.dosLaunch->entryFile, "DOOM.EXE");
    EXPECT_EQ(ok.dosLaunch->entrySource, "server");
    EXPECT_EQ(ok.dosLaunch->arguments, std::vector<std::string>{"-x"});
    EXPECT_EQ(ok.dosLaunch->candidates.size(), 1u);
    EXPECT_EQ(ok.dosLaunch->keymapHints.at("a"), "b");
    fs::remove_all(ok.directoryURL);

    // Forty times 'a' has the form of a SHA-1 value but is not the archive's, so it must be
    // compared and must fail. The error carries both values and the archive's name.
    auto error = clientErrorOf([&] { client.downloadGamePackage(doomGame, dos(std::string(40, 'a'), "entry")); });
    ASSERT_TRUE(error.is(BramblecastClientError::Kind::checksumMismatch));
    EXPECT_EQ(error.text(), "doom.zip");
    EXPECT_EQ(error.expectedChecksum(), std::string(40, 'a'));
    EXPECT_EQ(error.actualChecksum(), sha);
    EXPECT_TRUE(tmp.workFolders().empty());

    // A value that is no SHA-1, or a role that is not exactly "entry", is not compared.
    auto md5 = client.downloadGamePackage(doomGame, dos(std::string(32, 'a'), "entry"));
    fs::remove_all(md5.directoryURL);
    // The same wrong digest passes here because no file has the exact role "entry". The entry then
    // becomes the first file listed, the readme, and not the DOOM.EXE that the manifest names.
    auto capital = client.downloadGamePackage(doomGame, dos(std::string(40, 'a'), "Entry"));
    EXPECT_EQ(capital.entryFileName, "readme.txt");
    fs::remove_all(capital.directoryURL);
}

TEST_F(BramblecastDownload, FilesOnAnotherOriginNeverSeeTheToken) {
    // A second server stands for the other origin. The manifest names its file by a full URL and
    // the first file by a path, and only the request to the client's own server may carry the
    // token.
    TestHTTPServer cdn;
    cdn.route("/cdn/b", bytesResponse("BB"));
    server.route("/a", bytesResponse("AAAA"));
    auto m = manifest(R"([{"name":"a.bin","url":"/a","role":"entry"},{"name":"b.bin","url":")" + cdn.baseURL() + R"(/cdn/b"}])");
    auto package = client.downloadGamePackage(game(), m);
    EXPECT_EQ(server.requestsFor("/a").at(0).header("Authorization"), "Bearer tok");
    EXPECT_FALSE(cdn.requestsFor("/cdn/b").at(0).header("Authorization").has_value());
    fs::remove_all(package.directoryURL);
}

// The start's sweep removes the work folders a killed run left, never one a running download holds; the quit
// removes this process's folders still there (a package not yet imported), and a cancelled transfer its own.
TEST_F(BramblecastDownload, WorkFoldersAreSweptAtStartAndRemovedAtQuit) {
    // Has the name form of a work folder but was not made by this process, and it holds a partial
    // download as a killed run would leave it.
    const fs::path left = tmp.path() / "Vestari-Bramblecast-00000000-0000-0000-0000-000000000000";
    write_file(left / ".download.AbC123.download", std::string(10, 'x'));
    server.route("/a", bytesResponse("AAAA"));
    server.route("/hang", Response::hang());
    auto package = client.downloadGamePackage(game(), manifest(R"([{"name":"a.bin","role":"entry","url":"/a","size":4}])"));
    const auto single = BramblecastGameManifest::decode(json_parse(
        R"({"game":{"id":"3","title":"T","platform":"nes","format":"nes"},"fileUrl":"/hang"})"));
    // The transfer runs on its own thread because the server never answers it. It borrows the
    // client and the manifest, so it has to be joined before they go away.
    std::thread transfer([&] { EXPECT_THROW(client.downloadGame(single.game, single), URLError); });
    // Waits up to about five seconds until the request has arrived, which shows that the transfer
    // is under way. The three folders are then the abandoned one, the finished package and the
    // running transfer's.
    for (int i = 0; i < 500 && server.requestsFor("/hang").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(tmp.workFolders().size(), 3u);

    EXPECT_EQ(BramblecastClient::removeAbandonedWorkFolders(), 1u);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(package.directoryURL / "a.bin")) << "a package not yet imported is not abandoned";
    EXPECT_EQ(tmp.workFolders().size(), 2u);

    // The order matters: cancelling makes the hanging download throw, and joining lets it clear
    // its own folder. Only the finished package is then left for removeWorkFolders to delete.
    URLSession::invalidateAndCancelAll();
    transfer.join();
    BramblecastClient::removeWorkFolders();
    EXPECT_TRUE(tmp.workFolders().empty());
}
