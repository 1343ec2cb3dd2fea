#pragma once
// Cartridges the window tests play: the Game Boy ones we write out byte by byte, and a server that offers the cc65
// counter.
#include <string>

#include "app/GameBoyCartridges.h"
#include "platform/Bytes.h"
#include "platform/Digest.h"
#include "server/TestHTTPServer.h"

namespace vestari::testing {

// A game-library server offering the cc65 counter cartridge as its one NES game, resolved to a libretro runtime.
inline void serveCounterCartridge(TestHTTPServer& server, const Bytes& rom) {
    const std::string game = R"({"id":"7","title":"Counter","platform":"nes","format":"nes","size":)" +
                             std::to_string(rom.size()) + R"(,"sha1":")" + sha1_hex(rom) +
                             R"(","manifestUrl":"/api/client/games/7/manifest"})";
    const std::string manifest = R"({"game":)" + game + R"(,"entryFile":"counter.nes","files":[{"name":"counter.nes",)"
                                 R"("url":"/files/counter.nes","role":"entry","size":)" + std::to_string(rom.size()) +
                                 R"(,"checksum":"sha1:)" + sha1_hex(rom) + R"("}]})";
    server.route("/api/client/info", TestHTTPServer::Response::json(R"({"serviceName":"Bramblecast","apiVersion":"1",
        "supportedFormats":["nes"],"capabilities":{}})"));
    server.route("/api/client/games/facets", TestHTTPServer::Response::json(R"({"platforms":{"nes":1}})"));
    server.route("/api/client/games", TestHTTPServer::Response::json(R"({"items":[)" + game + R"(],"total":1,"hasMore":false})"));
    server.route("/api/client/games/7/manifest", TestHTTPServer::Response::json(manifest));
    server.route("/api/client/games/7/details", TestHTTPServer::Response::json(R"({"game":)" + game + "}"));
    server.route("/api/client/games/7/resolve", TestHTTPServer::Response::json(R"({"launchProfileId":"p-7","profileRevision":1,)"
                                                               R"("runtime":{"id":"libretro"},"manifest":)" + manifest + "}"));
    TestHTTPServer::Response file;
    file.headers = {{"Content-Type", "application/octet-stream"}};
    file.body = rom;
    server.route("/files/counter.nes", file);
}

} // namespace vestari::testing
