/*
 * Turns PNG screenshots into the raw-pixel and JSON metadata pair of a shared frame. The writer
 * can do it all in one call, or a worker thread can capture and decode repeatedly while its owner
 * collects the newest picture with take. The worker uses only the writer's capture and path
 * methods; numbering and publishing happen in writeFrame. Under one mutex the worker holds the
 * newest non-black frame and the latest failure, and its picture files are renamed under that same
 * lock.
 */
#include "flycast/FlycastScreenshotFrameWriter.h"

#include <png.h>

#include "flycast/FlycastHostSessionRequest.h"
#include "flycast/FlycastSharedMemoryFrameReader.h"
#include "platform/FileOperations.h"
#include "platform/JsonWriter.h"

namespace vestari {

FlycastScreenshotFrameWriter::FlycastScreenshotFrameWriter(std::filesystem::path sharedMemoryDirectory, Capture capture)
    : directory_(std::move(sharedMemoryDirectory)), capture_(std::move(capture)) {}

FlycastScreenshotFrameWriter::BGRAFrame FlycastScreenshotFrameWriter::makeBGRAFrameData(
    const std::filesystem::path& screenshot) {
    const auto undecodable = [&] {
        return FlycastHostBridgeError::screenshotFailed("Unable to decode screenshot at " + screenshot.string() + ".");
    };
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, screenshot.c_str())) throw undecodable();
    image.format = PNG_FORMAT_BGRA;
    BGRAFrame frame;
    frame.width = int(image.width);
    frame.height = int(image.height);
    // The bounds keep the sizes below in range: at 65536 pixels a row is 262144 bytes, which still
    // fits the int stride. The read has begun, so the image must be freed before throwing.
    if (image.width == 0 || image.height == 0 || image.width > 65536 || image.height > 65536) {
        png_image_free(&image);
        throw undecodable();
    }
    frame.data.assign(std::size_t(image.width) * image.height * 4, 0);
    if (!png_image_finish_read(&image, nullptr, frame.data.data(), int(image.width * 4), nullptr)) {
        png_image_free(&image);
        throw undecodable();
    }
    // Premultiplied alpha, as a bitmap context with alpha first draws the picture.
    for (std::size_t p = 0; p < frame.data.size(); p += 4) {
        const unsigned alpha = frame.data[p + 3];
        if (alpha == 255) continue;
        // Adding 127 rounds to the nearest value: colour 200 at alpha 128 becomes (25600 + 127) /
        // 255 = 100. At alpha 0 every colour byte becomes 0.
        for (int c = 0; c < 3; ++c) frame.data[p + c] = std::uint8_t((frame.data[p + c] * alpha + 127) / 255);
    }
    // Counted after the multiplication, so colour hidden under zero alpha does not make a picture
    // count as non-black.
    frame.nonZeroColorByteCount = FlycastSharedMemoryFrameReader::countNonZeroColorBytes(frame.data);
    return frame;
}

std::string FlycastScreenshotFrameWriter::metadataLine(int width, int height, std::uint64_t frameIndex,
                                                       std::int64_t nonZeroBytes) {
    JsonWriter out(JsonWriter::Style::compact, false); // the writer's own key order, not sorted
    out.beginObject();
    out.key("width");
    out.integer(width);
    out.key("height");
    out.integer(height);
    out.key("bytesPerRow");
    // Widened before multiplying, so large sizes do not overflow int. A 640 by 480 frame gives
    // 2560 bytes per row and a byteCount of 1228800.
    out.integer(std::int64_t(width) * 4);
    out.key("byteCount");
    out.integer(std::int64_t(width) * 4 * height);
    out.key("pixelFormat");
    out.string("BGRA8");
    out.key("source");
    out.string("Flycast macOS screenshot fallback");
    out.key("frameIndex");
    out.unsignedInteger(frameIndex);
    out.key("nonZeroBytes");
    out.integer(nonZeroBytes);
    out.key("nonZeroColorBytes");
    out.integer(nonZeroBytes);
    out.key("isVerticallyFlipped");
    out.boolean(true);
    out.endObject();
    return out.takeText() + "\n";
}

std::filesystem::path FlycastScreenshotFrameWriter::screenshotURL() const {
    return directory_ / "flycast-screenshot-fallback.png";
}

// The capture callback must have finished the file by the time it returns, as decoding starts at
// once. Its exceptions pass through to the caller.
FlycastScreenshotFrameWriter::BGRAFrame FlycastScreenshotFrameWriter::captureFrame(const std::filesystem::path& png) const {
    capture_(png);
    return makeBGRAFrameData(png);
}

// Pixels are written before metadata, so a reader that sees the new index does not find the
// previous frame's pixels behind it. The first frame gets index 1 if the counter starts at zero,
// and a failed write still uses up its number.
void FlycastScreenshotFrameWriter::writeFrame(const BGRAFrame& frame) {
    ++frameIndex_;
    auto& files = FileOperations::real();
    files.writeFileAtomically(directory_ / "flycast-frame-bgra8.raw", frame.data);
    files.writeFileAtomically(directory_ / "flycast-frame-bgra8.json",
                              bytes_from_string(metadataLine(frame.width, frame.height, frameIndex_,
                                                             frame.nonZeroColorByteCount)));
}

// A black picture returns false with nothing published and the index unchanged; a failed capture
// or write throws.
bool FlycastScreenshotFrameWriter::tryWriteScreenshotFallbackFrame() {
    BGRAFrame frame = captureFrame(screenshotURL());
    if (frame.nonZeroColorByteCount < 1) return false;
    writeFrame(frame);
    return true;
}

namespace {

// Beside the writer's screenshot (which is the taken one): the worker's capture in progress and its newest
// finished one. The capture tool tells the format by the extension, so it stays ".png".
std::filesystem::path besideScreenshot(const std::filesystem::path& png, const char* part) {
    // For "-capturing" the result is "flycast-screenshot-fallback-capturing.png". Staying in one
    // directory lets the later renames replace a file in a single step.
    return png.parent_path() / (png.stem().string() + part + png.extension().string());
}

} // namespace

FlycastScreenshotCaptureWorker::FlycastScreenshotCaptureWorker(const FlycastScreenshotFrameWriter& writer)
    : writer_(writer), thread_([this](std::stop_token stop) { run(stop); }) {}

// A stop request is noticed between captures, not during one, so join may last as long as the
// capture in progress.
FlycastScreenshotCaptureWorker::~FlycastScreenshotCaptureWorker() {
    thread_.request_stop();
    wake_.notify_all();
    thread_.join();
}

void FlycastScreenshotCaptureWorker::run(std::stop_token stop) {
    const auto png = writer_.screenshotURL();
    const auto capturing = besideScreenshot(png, "-capturing"), finished = besideScreenshot(png, "-finished");
    while (!stop.stop_requested()) {
        std::optional<FlycastScreenshotFrameWriter::BGRAFrame> frame;
        std::exception_ptr failure;
        try {
            // Done without the lock, so take and hasNews do not wait for a slow capture.
            // Exceptions are caught because one leaving the thread function would end the program.
            frame = writer_.captureFrame(capturing);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::unique_lock lock(mutex_);
            if (failure) {
                // An undelivered newest_ stays, so take hands out that frame first and reports the
                // failure on a later call.
                failure_ = failure;
            } else {
                // A black picture is the window still there: no failure, and the last picture stays.
                failure_ = nullptr;
                if (frame->nonZeroColorByteCount > 0) {
                    std::error_code ec;
                    // File and frame change under one lock, so take finds the picture that belongs
                    // to newest_. A rename error is ignored: the pixels are already in memory.
                    std::filesystem::rename(capturing, finished, ec);
                    newest_ = std::move(frame);
                }
            }
            // The predicate is never true, so notifications alone do not shorten the pause; only
            // the timeout or a stop request ends it. The lock is released while waiting.
            wake_.wait_for(lock, stop, std::chrono::duration<double>(pauseSeconds), [] { return false; });
        }
    }
}

FlycastScreenshotCaptureWorker::Taken FlycastScreenshotCaptureWorker::take() {
    std::lock_guard lock(mutex_);
    Taken taken;
    if (newest_) {
        const auto png = writer_.screenshotURL();
        std::error_code ec;
        std::filesystem::rename(besideScreenshot(png, "-finished"), png, ec);
        taken.frame = std::move(newest_);
        // Moving from an optional leaves it engaged, so without the reset hasNews would stay true
        // and the next take would return an emptied frame.
        newest_.reset();
    } else {
        // The failure is not cleared here: each take without a frame reports it again until a
        // capture succeeds, even with a black picture. Both fields empty means nothing new.
        taken.failure = failure_;
    }
    return taken;
}

bool FlycastScreenshotCaptureWorker::hasNews() const {
    std::lock_guard lock(mutex_);
    return newest_ || failure_;
}

} // namespace vestari
