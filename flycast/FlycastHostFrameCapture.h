#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vestari {

struct X11Image;

// A PNG of the Flycast window over X11: the composited window pixmap (worker thread, 5 s bound, never on the
// process's main thread), then XGetImage of the window, then ImageMagick "import" of the window or, failing
// that, of the whole screen.
struct FlycastHostFrameCapture {
    struct Result {
        std::int64_t byteCount = 0;
        bool isWholeScreen = false; // no window capture showed colour: the file holds the whole screen
    };

    // Throws FlycastHostBridgeError::screenshotFailed or a FileOperationError.
    static Result captureScreenshot(const std::filesystem::path& destination);
    // The window capture the screenshot fallback accepts: a whole-screen result is removed and refused, so the
    // desktop never becomes the game's picture.
    static std::int64_t captureWindowScreenshot(const std::filesystem::path& destination);

    // The first viewable window, front to back, of class "Flycast" or with "Flycast" in its title.
    static std::optional<std::uint64_t> flycastWindowID();
    static void writePNG(const X11Image& image, const std::filesystem::path& destination);
    static bool screenshotHasNonZeroColorBytes(const std::filesystem::path& png);
    static std::int64_t screenshotByteCount(const std::filesystem::path& png);

    // The capture tool's time limit; it is killed after it.
    static constexpr double toolTimeoutSeconds = 10;
};

} // namespace vestari
