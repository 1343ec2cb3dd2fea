/*
 * Checks the data a host session is started from: copying a request with another renderer,
 * removing its session folder, and writing the cabinet network profile as command line options and
 * as JSON. One filled-in request serves as the base for the copy and cleanup tests, which change
 * single members of it. The error texts are compared word for word. The JSON tests start from one
 * valid encoding and break a copy of it in a single place each time.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "flycast/FlycastHostSessionRequest.h"
#include "support/TestSupport.h"

namespace vestari {
namespace {

namespace fs = std::filesystem;

// Fills the optional members too, so a copy that loses one compares unequal. The values are given
// by position: several neighbours are paths, and reordering the members would swap them without a
// compile error.
FlycastHostSessionRequest naomi2VulkanRequest() {
    NaomiCabinetNetworkProfile profile;
    profile.shortName = "initdv3e";
    profile.mode = NaomiCabinetNetworkMode::join;
    profile.enabled = true;
    profile.serverAddress = "10.0.0.2";
    return FlycastHostSessionRequest{"/opt/Flycast", "/roms/initdv3e.zip", "/w/home", "/w/s/logs", "/w/s/shared-memory",
                                     "naomi2", FlycastRendererPreference::vulkanExperimental, {{"A", "1"}}, profile,
                                     fs::path("/w/s"), 12.5, 3};
}

TEST(FlycastHostSessionRequest, ReplacingKeepsOrDropsMembers) {
    const auto request = naomi2VulkanRequest();
    // No renderer means "keep the present one", and true keeps the cleanup folder, so the copy
    // equals the original.
    EXPECT_EQ(request.replacing(std::nullopt, true), request);

    const auto gl = request.replacing(FlycastRendererPreference::openGL, false);
    EXPECT_EQ(gl.rendererPreference, FlycastRendererPreference::openGL);
    // With false the copy loses its cleanup folder, so calling cleanup on it removes nothing; the
    // other members checked below are carried over.
    EXPECT_FALSE(gl.cleanupDirectoryURL);
    EXPECT_EQ(gl.cabinetNetworkProfile, request.cabinetNetworkProfile);
    EXPECT_EQ(gl.writerReadySeconds, 12.5);
    EXPECT_EQ(gl.maxStartAttempts, 3);
    EXPECT_EQ(gl.environmentOverrides, request.environmentOverrides);

    auto zero = request;
    zero.maxStartAttempts = 0;
    // Setting the member directly leaves 0 in it, but the copy raises it to 1, so a copied request
    // has at least one attempt.
    EXPECT_EQ(zero.replacing(std::nullopt, true).maxStartAttempts, 1);
}

TEST(FlycastHostSessionRequest, ErrorDescriptions) {
    // The trailing space is part of the text and stays even when neither stream has anything to
    // add.
    const std::string sentence = "Flycast exited before writing the first shared-memory frame. ";
    struct Case {
        FlycastHostBridgeError error;
        std::string text;
    } cases[] = {
        {FlycastHostBridgeError::missingHostApp("/a"), "Missing Flycast host app at /a."},
        {FlycastHostBridgeError::missingROM("/g.gdi"), "Missing Dreamcast test image at /g.gdi."},
        {FlycastHostBridgeError::missingBootMarker("REIOS"), "Flycast boot log did not include marker: REIOS."},
        {FlycastHostBridgeError::processLaunchFailed("spawn failed"), "spawn failed"},
        {FlycastHostBridgeError::screenshotFailed("x"), "Flycast screenshot capture failed: x"},
        {FlycastHostBridgeError::writerReadyTimedOut("late"), "late"},
        {FlycastHostBridgeError::processExitedBeforeFirstFrame("", ""), sentence},
        {FlycastHostBridgeError::processExitedBeforeFirstFrame("", "err"), sentence + "err"},
        {FlycastHostBridgeError::processExitedBeforeFirstFrame("out", ""), sentence + "out"},
        {FlycastHostBridgeError::processExitedBeforeFirstFrame("out", "err"), sentence + "out\nerr"},
    };
    // Output comes before errors, and the line feed between them appears only when both have text.
    for (const auto& c : cases) EXPECT_EQ(c.error.description(), c.text);
}

TEST(FlycastHostSessionRequest, CleanupRemovesLinksNeverTheirTargets) {
    testing::TempDir dir;
    const fs::path session = dir / "session";
    const fs::path outside = dir / "outside";
    fs::create_directories(session / "shared-memory");
    fs::create_directories(outside);
    testing::write_file(outside / "keep.bin", std::string("keep"));
    // One link to a folder at the top and one to a file deeper down: removal that followed either
    // would destroy keep.bin.
    fs::create_directory_symlink(outside, session / "link-to-folder");
    fs::create_symlink(outside / "keep.bin", session / "shared-memory" / "link-to-file");

    auto request = naomi2VulkanRequest();
    request.cleanupDirectoryURL = session;
    request.cleanupSessionDirectory();
    EXPECT_FALSE(fs::exists(session));
    EXPECT_EQ(testing::read_text(outside / "keep.bin"), "keep");

    request.cleanupSessionDirectory(); // already gone: quiet
    request.cleanupDirectoryURL = dir / "never-made";
    request.cleanupSessionDirectory();
    // With no folder set the call has nothing to remove and must do nothing.
    request.cleanupDirectoryURL.reset();
    request.cleanupSessionDirectory();
    EXPECT_TRUE(fs::exists(outside / "keep.bin"));
}

TEST(FlycastHostSessionRequest, CabinetProfileJsonAndOptions) {
    NaomiCabinetNetworkProfile join;
    join.shortName = "initdv3e";
    join.mode = NaomiCabinetNetworkMode::join;
    join.enabled = true;
    join.localPort = 40000;
    join.serverAddress = "192.168.1.5";
    join.serverPort = 40001;
    EXPECT_EQ(join.commandLineValues(),
              (std::vector<std::string>{"network:Enable=yes", "network:ActAsServer=no", "network:LocalPort=40000",
                                        "network:EnableUPnP=no", "network:Stats=yes",
                                        "network:server=192.168.1.5:40001"}));
    // The copy keeps the server address and port, yet gives five values and not six: the server
    // entry is written for the joining side only.
    auto host = join;
    host.mode = NaomiCabinetNetworkMode::host;
    host.actAsServer = true;
    EXPECT_EQ(host.commandLineValues().size(), 5u);
    EXPECT_EQ(host.commandLineValues()[1], "network:ActAsServer=yes");
    // A profile that is not enabled gives the single switch and leaves out the ports and the rest.
    EXPECT_EQ(NaomiCabinetNetworkProfile{}.commandLineValues(), std::vector<std::string>{"network:Enable=no"});

    const Json encoded = join;
    // Keys come out in alphabetical order without spaces, so the text can be compared as a whole.
    EXPECT_EQ(json_write_compact(encoded),
              R"({"actAsServer":false,"enabled":true,"localPort":40000,"mode":"join","serverAddress":"192.168.1.5",)"
              R"("serverPort":40001,"shortName":"initdv3e"})");
    EXPECT_EQ(encoded.get<NaomiCabinetNetworkProfile>(), join);

    for (const char* bad : {R"("localPort")", R"("mode")", R"("enabled")"}) {
        Json broken = encoded;
        // The list holds JSON string literals; parsing one yields the bare key to erase. A missing
        // key must be an error and is not filled with a default.
        broken.erase(Json::parse(bad).get<std::string>());
        EXPECT_THROW(broken.get<NaomiCabinetNetworkProfile>(), JsonDecodingError) << bad;
    }
    // A fraction, a number in quotes, null and 2^40, which does not fit a 32-bit integer: none may
    // be rounded, converted or cut down to a port.
    for (Json wrongPort : {Json(1.5), Json("37391"), Json(nullptr), Json(std::uint64_t(1) << 40)}) {
        Json broken = encoded;
        broken["localPort"] = wrongPort;
        EXPECT_THROW(broken.get<NaomiCabinetNetworkProfile>(), JsonDecodingError) << wrongPort.dump();
    }
    Json badMode = encoded;
    // Mode names are case-sensitive, so the capital letter alone makes the value unknown.
    badMode["mode"] = "Host";
    EXPECT_THROW(badMode.get<NaomiCabinetNetworkProfile>(), JsonDecodingError);
}

} // namespace
} // namespace vestari
