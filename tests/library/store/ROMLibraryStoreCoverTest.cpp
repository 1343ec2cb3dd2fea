/*
 * Exercises the store's cover refresh against game servers held in memory, both as a blocking call
 * and as a pass split between a worker and the main loop. A test fills a map of server records
 * keyed by base URL and hands the store a factory; the store gets a source for a server, probes it
 * and only then asks for covers. The factory and the sources note tokens, probes and requests in
 * those records, which the assertions read next to the store's items and files. The records have
 * to exist before a pass, since the factory answers null for an unknown base.
 */
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>

#include "StoreTestSupport.h"

#include "library/store/StoreNames.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/WorkerPool.h"

namespace vestari::testing {
namespace {

namespace fs = std::filesystem;

const Bytes kPNG = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3};
const Bytes kJPEG = {0xff, 0xd8, 0xff, 0xe0, 4, 5, 6};

// One game server as the refresh sees it: a reachability probe and conditional cover answers.
struct CoverServer {
    bool reachable = true;
    std::string etag = "\"v1\"";
    Bytes image = kPNG;
    std::string extension = "png";
    int probes = 0;
    // Runs inside probe() after the count goes up and before the answer is read, on the thread
    // that probes; a test can block here to hold a pass mid-probe.
    std::function<void()> duringProbe;
    std::vector<std::string> tokens;
    struct Request {
        std::string path;
        std::optional<std::string> etag;
    };
    std::vector<Request> requests;
};

class FakeCoverSource : public BramblecastCoverSource {
public:
    explicit FakeCoverSource(CoverServer& server) : server_(server) {}
    bool probe() override {
        ++server_.probes;
        if (server_.duringProbe) server_.duringProbe();
        return server_.reachable;
    }
    std::optional<BramblecastCoverFacts> downloadCover(const std::string& path, const std::optional<std::string>& etag,
                                                       const std::optional<std::string>&) override {
        server_.requests.push_back({path, etag});
        // An empty optional never equals a string, so a request without an etag always gets the
        // image; a matching etag gets nullopt, which the store takes as unchanged.
        if (etag == server_.etag) return std::nullopt;
        return BramblecastCoverFacts{server_.image, server_.extension, server_.etag, std::nullopt};
    }

private:
    CoverServer& server_;
};

class CoverCacheTest : public StoreTest {
protected:
    // Writes the ROM file as well, because a game whose file is missing is not asked for a cover.
    // The server text is stored as given, so a test can mix spellings of one server.
    ROMItem serverItem(const std::string& server, std::int64_t gameID) {
        std::string name = "game-" + std::to_string(gameID) + ".nes";
        write_file(roms() / name, std::string("rom"));
        ROMItem item = ROMItem::make("g", ConsoleKind::nes, name, 3);
        item.sourceKind = ROMSourceKind::bramblecast;
        item.sourceServerURL = server;
        item.sourceGameID = gameID;
        item.remoteCoverURL = "/covers/" + std::to_string(gameID) + ".png";
        return item;
    }
    BramblecastCoverSourceFactory factory() {
        return [this](const std::string& base, const std::string& token) -> std::unique_ptr<BramblecastCoverSource> {
            auto found = servers.find(base);
            if (found == servers.end()) return nullptr;
            found->second.tokens.push_back(token);
            return std::make_unique<FakeCoverSource>(found->second);
        };
    }
    std::map<std::string, CoverServer> servers;
};

// The window's pass: sources made and asked on a worker, the library changed only when the loop runs.
TEST_F(CoverCacheTest, TheBackgroundPassChangesTheLibraryOnlyOnTheLoopAndStopsOnceClosed) {
    servers["http://10.0.0.5:81"];
    servers["http://10.0.0.6"].reachable = false;
    auto store = makeStore();
    store->setItems({serverItem("10.0.0.5:81", 1), serverItem("http://10.0.0.5:81/", 2), serverItem("10.0.0.6", 3)});
    ManualClock clock;
    ManualMainLoop loop(clock);
    WorkerPool workers(1);
    // Pumps the loop for at most 200 rounds with a 50 ms wait each, about 10 seconds, so a pass
    // that never finishes fails the test instead of hanging it.
    auto runUntil = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 200 && !done(); ++i)
            if (loop.waitForPosted(std::chrono::milliseconds(50))) loop.runPending();
        return done();
    };

    std::optional<int> changed;
    auto pass = store->refreshCachedCoversInBackground("secret", "http://10.0.0.5:81", factory(), loop, workers,
                                                       [&](int count) { changed = count; });
    EXPECT_FALSE(store->items()[0].cachedCoverFileName) << "nothing is written before the loop runs";
    ASSERT_TRUE(runUntil([&] { return changed.has_value(); }));
    EXPECT_EQ(*changed, 2);
    EXPECT_EQ(servers["http://10.0.0.5:81"].tokens, std::vector<std::string>{"secret"});
    EXPECT_EQ(servers["http://10.0.0.6"].probes, 1);
    EXPECT_TRUE(servers["http://10.0.0.6"].requests.empty());
    EXPECT_FALSE(store->items()[2].cachedCoverFileName);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(read_file(root() / *store->items()[i].cachedCoverFileName), kPNG);

    // Closed while its probe waits: once the probe answers, no cover is asked for or stored.
    std::promise<void> probing, answer;
    servers["http://10.0.0.5:81"] = CoverServer{};
    // A new etag would make the server send its image, so a pass that wrongly went on would show
    // up as a request and as "v2" on the item.
    servers["http://10.0.0.5:81"].etag = "\"v2\"";
    servers["http://10.0.0.5:81"].duringProbe = [&] { probing.set_value(), answer.get_future().wait(); };
    // Now reachable, so its probe count staying at 1 from the first pass means it was not asked,
    // not that it failed.
    servers["http://10.0.0.6"].reachable = true;
    changed.reset();
    pass = store->refreshCachedCoversInBackground("", "", factory(), loop, workers, [&](int count) { changed = count; });
    loop.runPending();
    probing.get_future().wait();
    // Closing has to come before the answer; the other way round the worker could go on to ask for
    // covers first.
    pass->close();
    answer.set_value();
    // The one worker runs jobs in order: once this one has run, the probe's answer has been posted, or dropped.
    std::promise<void> drained;
    workers.submit([&] { drained.set_value(); });
    drained.get_future().wait();
    loop.runPending();
    EXPECT_FALSE(changed);
    EXPECT_TRUE(servers["http://10.0.0.5:81"].requests.empty());
    EXPECT_EQ(servers["http://10.0.0.6"].probes, 1) << "the next server is not asked";
    EXPECT_EQ(store->items()[0].cachedCoverETag, "\"v1\"");
}

TEST_F(CoverCacheTest, PassesWriteThenRevalidateAndOnlyTheConfiguredServerGetsTheToken) {
    servers["http://10.0.0.5:81"];
    servers["http://10.0.0.6"];
    auto store = makeStore();
    store->setItems({serverItem("10.0.0.5:81/", 1), serverItem("http://10.0.0.5:81", 2), serverItem("10.0.0.6", 3)});
    store->saveIndex();

    EXPECT_EQ(store->refreshCachedCoversIfReachable("secret", " http://10.0.0.5:81/ ", factory()), 3);
    for (const ROMItem& item : store->items()) {
        ASSERT_TRUE(item.cachedCoverFileName) << item.fileName;
        EXPECT_EQ(*item.cachedCoverFileName, "Covers/" + store_names::ascii_lowercased(item.id.text()) + ".png");
        EXPECT_EQ(read_file(root() / *item.cachedCoverFileName), kPNG);
        EXPECT_EQ(item.cachedCoverETag, "\"v1\"");
    }
    EXPECT_EQ(servers["http://10.0.0.5:81"].tokens, std::vector<std::string>{"secret"});
    EXPECT_EQ(servers["http://10.0.0.6"].tokens, std::vector<std::string>{""});
    EXPECT_EQ(servers["http://10.0.0.5:81"].probes, 1);

    servers["http://10.0.0.5:81"].requests.clear();
    // Each request carries the stored etag and is answered as unchanged, which writes nothing and
    // counts as zero.
    EXPECT_EQ(store->refreshCachedCoversIfReachable("secret", "http://10.0.0.5:81", factory()), 0);
    for (const auto& request : servers["http://10.0.0.5:81"].requests) EXPECT_EQ(request.etag, "\"v1\"");
    // The loop before this would also pass on an empty list, so the count proves that both items
    // were asked.
    EXPECT_EQ(servers["http://10.0.0.5:81"].requests.size(), 2u);

    // A cover deleted by hand is fetched again without validators and counts.
    fs::remove(root() / *store->items()[0].cachedCoverFileName);
    servers["http://10.0.0.5:81"].requests.clear();
    EXPECT_EQ(store->refreshCachedCoversIfReachable("secret", "http://10.0.0.5:81", factory()), 1);
    // Sending the stored "v1" would have been answered as unchanged and left the item without its
    // file.
    EXPECT_EQ(servers["http://10.0.0.5:81"].requests.at(0).etag, std::nullopt);
}

TEST_F(CoverCacheTest, AnUnreachableServerCostsOneProbeAndNoCoverRequest) {
    servers["http://10.0.0.5:81"].reachable = false;
    auto store = makeStore();
    store->setItems({serverItem("10.0.0.5:81", 1), serverItem("10.0.0.5:81", 2)});
    EXPECT_EQ(store->refreshCachedCoversIfReachable("", "10.0.0.5:81", factory()), 0);
    EXPECT_EQ(servers["http://10.0.0.5:81"].probes, 1);
    EXPECT_TRUE(servers["http://10.0.0.5:81"].requests.empty());

    // Cancelled before the first server: nothing is asked at all.
    servers["http://10.0.0.5:81"].reachable = true;
    EXPECT_EQ(store->refreshCachedCoversIfReachable("", "10.0.0.5:81", factory(), [] { return true; }), 0);
    EXPECT_EQ(servers["http://10.0.0.5:81"].probes, 1);
}

TEST_F(CoverCacheTest, ANewTypeReplacesTheOldFileAndMissingGamesAreNotAsked) {
    CoverServer& server = servers["http://10.0.0.5:81"];
    auto store = makeStore();
    ROMItem absent = serverItem("10.0.0.5:81", 2);
    fs::remove(roms() / absent.fileName);
    store->setItems({serverItem("10.0.0.5:81", 1), absent});
    store->saveIndex();
    // ASSERT, since the next line dereferences the cover name. The count is 1 because the second
    // game's file was removed.
    ASSERT_EQ(store->refreshCachedCoversIfReachable("", "", factory()), 1);
    std::string png = *store->items()[0].cachedCoverFileName;

    server.image = kJPEG;
    server.extension = "jpg";
    server.etag = "\"v2\"";
    EXPECT_EQ(store->refreshCachedCoversIfReachable("", "", factory()), 1);
    const ROMItem& item = store->items()[0];
    EXPECT_TRUE(item.cachedCoverFileName->ends_with(".jpg"));
    EXPECT_EQ(read_file(root() / *item.cachedCoverFileName), kJPEG);
    // The name is the item's id plus the type's extension, so the new cover does not overwrite the
    // old one; the store has to remove it.
    EXPECT_FALSE(fs::exists(root() / png));
    EXPECT_FALSE(store->items()[1].cachedCoverFileName);
    EXPECT_EQ(server.requests.size(), 2u);
}

TEST_F(CoverCacheTest, OrphansGoHiddenFilesStayAndAnUnreadableLibraryRemovesNothing) {
    write_file(root() / "Covers" / "orphan.png", kPNG);
    write_file(root() / "Covers" / ".keep", std::string("x"));
    {
        // The index saved here is readable and lists no games, so the orphan really belongs to
        // nobody.
        auto store = makeStore();
        store->saveIndex();
        EXPECT_EQ(store->refreshCachedCoversIfReachable("", "", factory()), 0);
    }
    EXPECT_FALSE(fs::exists(root() / "Covers" / "orphan.png"));
    EXPECT_TRUE(fs::exists(root() / "Covers" / ".keep"));

    // Neither the index nor its backup can be read: the library is empty only for this run.
    write_file(root() / "Covers" / "someone.png", kPNG);
    write_file(root() / "Library.json", std::string("{not json"));
    fs::remove(root() / "Library.backup.json");
    auto store = makeStore();
    ASSERT_TRUE(store->items().empty());
    // The item list is as empty as in the first half; only the failed read sets the two apart, and
    // covers of games the damaged index may have listed must survive it.
    store->refreshCachedCoversIfReachable("", "", factory());
    EXPECT_TRUE(fs::exists(root() / "Covers" / "someone.png"));
}

TEST_F(CoverCacheTest, ACoverNameOutsideTheCoversFolderNeverRemovesAGame) {
    servers["http://10.0.0.5:81"];
    auto store = makeStore();
    write_file(roms() / "sf2.zip", std::string("arcade set"));
    ROMItem game = ROMItem::make("sf2", ConsoleKind::cps, "sf2.zip", 10);
    ROMItem pointing = serverItem("10.0.0.5:81", 1);
    // Cover names are relative to the root, so this one leads to the other game's file rather than
    // into "Covers".
    pointing.cachedCoverFileName = "ROMs/sf2.zip";
    ROMItem deleted = serverItem("10.0.0.5:81", 2);
    deleted.cachedCoverFileName = "ROMs/sf2.zip";
    store->setItems({game, pointing, deleted});
    store->saveIndex();

    // If the deletion removed whatever file the cover name points to, sf2.zip would go with the
    // item.
    store->deleteItems({deleted.id});
    EXPECT_TRUE(fs::exists(roms() / "sf2.zip"));
    // A new cover for the item takes its place, and the game it named stays.
    EXPECT_EQ(store->refreshCachedCoversIfReachable("", "", factory()), 1);
    EXPECT_TRUE(fs::exists(roms() / "sf2.zip"));
    EXPECT_EQ(read_file(roms() / "sf2.zip"), bytes_from_string("arcade set"));
}

} // namespace
} // namespace vestari::testing
