#pragma once
// Cartridges the window tests play: one we write out byte by byte, and a server that offers the cc65 one.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "platform/Bytes.h"
#include "platform/Digest.h"
#include "server/TestHTTPServer.h"

namespace vestari::testing {

// A Game Boy cartridge of MBC1 with battery-backed RAM whose program adds one to the first RAM byte on and on,
// as a game that keeps saving does. The machine code is written out by hand (no GB assembler in Debian).
inline Bytes batteryWritingGameBoyROM() {
    Bytes rom(32 * 1024, 0x00);
    const std::uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01}; // nop; jp 0x0150
    std::copy(std::begin(entry), std::end(entry), rom.begin() + 0x100);
    const std::uint8_t logo[48] = {0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83,
                                   0x00, 0x0C, 0x00, 0x0D, 0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E,
                                   0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99, 0xBB, 0xBB, 0x67, 0x63,
                                   0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E};
    std::copy(std::begin(logo), std::end(logo), rom.begin() + 0x104);
    const char title[] = "BATTERY";
    std::copy(title, title + 7, rom.begin() + 0x134);
    rom[0x147] = 0x03; // MBC1 + RAM + battery
    rom[0x148] = 0x00; // 32 KiB, no banking
    rom[0x149] = 0x02; // 8 KiB of RAM
    rom[0x14A] = 0x01;
    std::uint8_t check = 0;
    for (std::size_t i = 0x134; i <= 0x14C; ++i) check = static_cast<std::uint8_t>(check - rom[i] - 1);
    rom[0x14D] = check;
    const std::uint8_t program[] = {
        0x3E, 0x0A,             // ld a, 0x0A
        0xEA, 0x00, 0x00,       // ld (0x0000), a   ; RAM on
        0xFA, 0x00, 0xA0,       // loop: ld a, (0xA000)
        0x3C,                   // inc a
        0xEA, 0x00, 0xA0,       // ld (0xA000), a
        0x18, 0xF7,             // jr loop
    };
    std::copy(std::begin(program), std::end(program), rom.begin() + 0x150);
    return rom;
}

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
