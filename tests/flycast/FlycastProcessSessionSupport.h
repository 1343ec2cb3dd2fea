#pragma once
#include <dirent.h>
#include <minizip/zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "flycast/FlycastHostSessionRequest.h"
#include "support/TestSupport.h"

namespace vestari::testing {

inline const std::filesystem::path& fake_flycast_path() {
    static const std::filesystem::path path = std::filesystem::path(VESTARI_FIXTURES_DIR) / "fake_flycast" / "fake_flycast";
    return path;
}

// A request for one run of the fake in a temporary session folder. The default writer budget is far above the
// slowest machine's first frame.
inline FlycastHostSessionRequest fake_flycast_request(const TempDir& dir, double writerReadySeconds = 30,
                                                      int attempts = 1) {
    if (!std::filesystem::exists(fake_flycast_path()))
        throw std::runtime_error("fake_flycast was not built: " + fake_flycast_path().string());
    FlycastHostSessionRequest r;
    r.appURL = fake_flycast_path();
    r.romURL = dir / "game.gdi";
    if (!std::filesystem::exists(r.romURL)) write_file(r.romURL, std::string("GDI"));
    const auto session = dir / "sessions" / "one";
    r.homeDirectory = dir / "home";
    r.logDirectory = session / "logs";
    r.sharedMemoryDirectory = session / "shared-memory";
    r.runtimeName = "dreamcast";
    r.cleanupDirectoryURL = session;
    r.writerReadySeconds = writerReadySeconds;
    r.maxStartAttempts = attempts;
    return r;
}

inline std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Descriptors open in this process: a test that counts them before and after sees a leak.
inline int open_descriptor_count() {
    int count = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d)) ++count;
    closedir(d);
    return count;
}

// A real ZIP written by minizip, each entry stored with a few bytes; false when minizip failed.
inline bool write_zip(const std::filesystem::path& path, const std::vector<std::string>& entries) {
    std::filesystem::create_directories(path.parent_path());
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip) return false;
    bool ok = true;
    for (const std::string& name : entries) {
        zip_fileinfo info{};
        ok = ok && zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(zip, "boot", 4) == ZIP_OK;
        zipCloseFileInZip(zip);
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

} // namespace vestari::testing
