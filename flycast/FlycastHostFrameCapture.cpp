/*
 * Turns what Flycast shows into a PNG file by trying several capture methods in order, from the
 * least to the most dependent on outside help. A window picture is accepted only when the written
 * file can be decoded and holds some colour, so a black capture moves on to the next method. The
 * file is removed between methods, which keeps the result of a failed one from being taken for
 * that of the next. The whole screen is the last resort and is marked in the result, so that the
 * stricter window capture can refuse it.
 */
#include "flycast/FlycastHostFrameCapture.h"

#include <png.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "flycast/FlycastHostSessionRequest.h"
#include "flycast/FlycastScreenshotFrameWriter.h"
#include "platform/FileOperations.h"
#include "platform/Process.h"
#include "platform/X11Windows.h"

namespace fs = std::filesystem;

namespace vestari {

namespace {

// The class must match exactly, while the title need only contain the word, in this spelling.
bool isFlycastWindow(const X11WindowInfo& w) {
    return w.className == "Flycast" || w.title.find("Flycast") != std::string::npos;
}

// On Linux the thread ID of a process's first thread equals the process ID.
bool onProcessMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

void removeIgnoringFailure(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Method 1. The worker never touches the file: a capture that comes back after the bound is dropped, so it
// cannot overwrite what a later method wrote.
bool captureCompositedWindow(const fs::path& destination) {
    if (onProcessMainThread()) return false;
    // Shared by the waiting caller and the detached worker through a shared_ptr. It lives until
    // both have let go, so a worker that finishes after the time limit still writes to valid
    // memory.
    struct Box {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<X11Image> image;
    };
    auto box = std::make_shared<Box>();
    std::thread([box] {
        std::optional<X11Image> image;
        // The capture runs without the lock. Were it held here, a hanging X11 call would also
        // block the caller, since wait_for must take the mutex again before it can return.
        if (auto window = x11_find_window(isFlycastWindow)) image = x11_capture_window_composite(window->id);
        std::lock_guard<std::mutex> lock(box->mutex);
        box->image = std::move(image);
        box->finished = true;
        box->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(box->mutex);
    // The predicate covers a worker that finishes before the wait begins, as well as wakeups
    // without a cause.
    if (!box->done.wait_for(lock, std::chrono::seconds(5), [&] { return box->finished; })) return false;
    if (!box->image) return false;
    // Written on the caller's thread, after the worker has handed over the image. An error here is
    // caught in captureScreenshot, which goes on to its next method.
    FlycastHostFrameCapture::writePNG(*box->image, destination);
    return true;
}

std::filesystem::path importTool() {
    if (auto found = find_program("VESTARI_IMAGEMAGICK_IMPORT_PATH", "import")) return *found;
    return "/usr/bin/import";
}

// Runs the tool within its time limit; returns its exit status.
int runTool(const std::vector<std::string>& arguments) {
    ProcessOptions options;
    options.executable = importTool();
    options.arguments = arguments;
    std::unique_ptr<ChildProcess> tool;
    try {
        tool = ChildProcess::spawn(options);
    } catch (const Error& e) {
        throw FlycastHostBridgeError::screenshotFailed(e.description());
    }
    // The steady clock keeps the limit independent of changes to the system time.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(FlycastHostFrameCapture::toolTimeoutSeconds);
    while (tool->isRunning()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(tool->pid(), SIGKILL);
            // Waits for the killed tool to be gone before the error is reported, so that it no
            // longer writes to the destination when the caller goes on.
            tool->wait();
            throw FlycastHostBridgeError::screenshotFailed("import did not finish within 10 seconds.");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A tool ended by a signal has no exit status of its own. The signal number stands in for it:
    // signal 11 returns 11, which is not zero and so counts as failure for the callers.
    if (auto signal = tool->terminatingSignal()) return *signal;
    return *tool->exitStatus();
}

// "root" is the X11 root window, which covers the whole screen.
void captureWholeScreen(const fs::path& destination) {
    const int status = runTool({"-window", "root", destination.string()});
    if (status != 0)
        throw FlycastHostBridgeError::screenshotFailed("screencapture exited with status " + std::to_string(status) + ".");
}

} // namespace

// Searches anew on each call, so a window that appears between two capture methods is still found.
std::optional<std::uint64_t> FlycastHostFrameCapture::flycastWindowID() {
    if (auto window = x11_find_window(isFlycastWindow)) return window->id;
    return std::nullopt;
}

void FlycastHostFrameCapture::writePNG(const X11Image& image, const fs::path& destination) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_BGRA;
    // The size is tested first, so libpng never sees an empty or negative one. The row stride is
    // four bytes per pixel without padding: 640 pixels make 2560 bytes.
    if (image.width <= 0 || image.height <= 0 ||
        !png_image_write_to_file(&png, destination.c_str(), 0, image.bgra.data(), image.width * 4, nullptr)) {
        png_image_free(&png);
        throw FlycastHostBridgeError::screenshotFailed("Unable to write Flycast window screenshot at " +
                                                       destination.string() + ".");
    }
}

// A file that is missing or cannot be decoded counts as one without colour, so the caller needs
// just one test for all failed captures.
bool FlycastHostFrameCapture::screenshotHasNonZeroColorBytes(const fs::path& png) {
    std::error_code ec;
    if (!fs::exists(png, ec)) return false;
    try {
        return FlycastScreenshotFrameWriter::makeBGRAFrameData(png).nonZeroColorByteCount > 0;
    } catch (const Error&) {
        return false;
    }
}

// An empty file is an error, so a result that comes back always has at least one byte.
std::int64_t FlycastHostFrameCapture::screenshotByteCount(const fs::path& png) {
    std::error_code ec;
    const auto size = fs::file_size(png, ec);
    if (ec) throw FileOperationError("attributesOfItem", png, ec.message());
    if (size == 0) throw FlycastHostBridgeError::screenshotFailed("Screenshot is empty at " + png.string() + ".");
    return std::int64_t(size);
}

FlycastHostFrameCapture::Result FlycastHostFrameCapture::captureScreenshot(const fs::path& destination) {
    std::error_code ec;
    fs::create_directories(destination.parent_path(), ec);
    if (ec) throw FileOperationError("createDirectory", destination.parent_path(), ec.message());
    // Looks at the link itself, so a link whose target is gone is found and removed too. An old
    // picture left here could otherwise pass the colour test in place of a new one.
    if (fs::exists(fs::symlink_status(destination, ec))) {
        fs::remove(destination, ec);
        if (ec) throw FileOperationError("removeItem", destination, ec.message());
    }

    try {
        if (captureCompositedWindow(destination) && screenshotHasNonZeroColorBytes(destination))
            return {screenshotByteCount(destination), false};
    } catch (const Error&) {
        // Falls through to the next method.
    }

    removeIgnoringFailure(destination);
    if (auto window = flycastWindowID()) {
        if (auto image = x11_capture_window(*window)) {
            writePNG(*image, destination);
            if (screenshotHasNonZeroColorBytes(destination)) return {screenshotByteCount(destination), false};
        }
    }

    removeIgnoringFailure(destination);
    // Tells whose picture the file holds at the colour test below. If "import" of the window
    // returns 1, the whole screen is taken, this goes back to false and the result reports a whole
    // screen.
    bool windowTried = false;
    if (auto window = flycastWindowID()) {
        windowTried = true;
        if (runTool({"-window", std::to_string(*window), destination.string()}) != 0) {
            windowTried = false;
            captureWholeScreen(destination);
        }
    } else {
        captureWholeScreen(destination);
    }
    if (screenshotHasNonZeroColorBytes(destination)) return {screenshotByteCount(destination), !windowTried};

    // Reached when the last picture had no colour. This one is taken without a colour test, so
    // even a black screen is a result; only a failing tool or an empty file throws.
    removeIgnoringFailure(destination);
    captureWholeScreen(destination);
    return {screenshotByteCount(destination), true};
}

std::int64_t FlycastHostFrameCapture::captureWindowScreenshot(const fs::path& destination) {
    const Result result = captureScreenshot(destination);
    // The file goes before the throw, so nothing is left at the destination for a later reader to
    // pick up.
    if (result.isWholeScreen) {
        removeIgnoringFailure(destination);
        throw FlycastHostBridgeError::screenshotFailed("No Flycast window showed a picture to capture.");
    }
    return result.byteCount;
}

} // namespace vestari
