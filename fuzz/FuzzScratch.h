#pragma once
// A scratch folder per fuzzer process, removed at exit. In memory where the machine has /dev/shm: the stores
// fsync every write, and on a disk that alone would take most of a run.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vestari {

inline const std::filesystem::path& fuzz_scratch(const char* name) {
    static const std::filesystem::path folder = [name] {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                                  ? fs::path("/dev/shm")
                                  : fs::temp_directory_path();
        const fs::path path = base / ("vestari-" + std::string(name) + "-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(path);
        static fs::path removed;
        removed = path;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(removed, ignored);
        });
        return path;
    }();
    return folder;
}

} // namespace vestari
