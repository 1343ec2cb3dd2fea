#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Error.h"

namespace vestari {

struct Model3MappedFrame {
    int width = 0;
    int height = 0;
    // RGBA8 as ringhost writes it: bottom row of the picture first, stride 4 × width; never null.
    SharedBytes pixels = std::make_shared<const Bytes>();
    std::uint64_t frameIndex = 0;
};

struct Model3MappedRacingInput {
    float steering = 0;    // -1 … 1
    float accelerator = 0; // 0 … 1
    float brake = 0;       // 0 … 1
};

class Model3MappedFrameError : public Error {
public:
    enum class Kind { unavailable, invalidHeader, unstableFrame };
    static Model3MappedFrameError unavailable(std::string path) { return {Kind::unavailable, std::move(path)}; }
    static Model3MappedFrameError invalidHeader(std::string reason) { return {Kind::invalidHeader, std::move(reason)}; }
    static Model3MappedFrameError unstableFrame() { return {Kind::unstableFrame, {}}; }
    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::string description() const override;

private:
    Model3MappedFrameError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

// The application's end of "model3-shared-state.mmap": copies the newest complete frame under the
// writer's sequence counter and writes the input word and racing values into the header. Not thread-safe;
// one owner at a time.
class Model3MappedFrameTransport {
public:
    static constexpr std::size_t headerSize = 64;

    explicit Model3MappedFrameTransport(std::filesystem::path url) : url_(std::move(url)) {}
    ~Model3MappedFrameTransport() { close(); }
    Model3MappedFrameTransport(const Model3MappedFrameTransport&) = delete;
    Model3MappedFrameTransport& operator=(const Model3MappedFrameTransport&) = delete;

    const std::filesystem::path& url() const { return url_; }
    int descriptor() const { return descriptor_; }
    const void* address() const { return address_; }
    std::size_t mappedSize() const { return mappedSize_; }

    // With `last`, nothing unless a frame other than that one can be had at once.
    std::optional<Model3MappedFrame> read(std::optional<std::uint64_t> last);
    void setInputState(std::uint32_t word, const std::optional<Model3MappedRacingInput>& racing);
    void setInputWord(std::uint32_t word);
    // Drops the mapping; the next operation maps the file afresh. The session calls it before it removes
    // the file of an earlier run.
    void close();

    // The value stored for a racing field: steering maps -1 … 1 to 0 … 255, pedals 0 … 1 to 0 … 255.
    static std::uint16_t steeringValue(float value);
    static std::uint16_t pedalValue(float value);

private:
    void connectIfNeeded();
    std::optional<Model3MappedFrame> readMapped(std::optional<std::uint64_t> last);
    template <class T>
    T* field(std::size_t offset) const {
        return reinterpret_cast<T*>(static_cast<std::uint8_t*>(address_) + offset);
    }
    [[noreturn]] void dropAndThrowTooSmall();
    // Runs `write` into the mapping unless the file is gone; a write past the file's end lands in zero
    // pages instead of raising SIGBUS, and then the mapping no longer shows the file.
    template <class Write>
    void writeInput(Write write);
    // A frame buffer no handed-out frame still holds, so a read neither allocates nor faults in fresh pages.
    std::shared_ptr<Bytes> spareBuffer(std::size_t size);

    std::filesystem::path url_;
    int descriptor_ = -1;
    void* address_ = nullptr;
    std::size_t mappedSize_ = 0;
    std::optional<std::uint64_t> checkedFrameCount_;
    bool cutUnderAWrite_ = false; // the next read drops the mapping
    std::vector<std::shared_ptr<Bytes>> buffers_;
};

} // namespace vestari
