#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cores/LibretroBridge.h"

namespace vestari {

// Bridge of the FBNeo core (CPS and Neo Geo sets, loaded from their zip so that the core finds
// parents and BIOS beside them). Every call into the core is serialised by a second lock, always
// taken before the buffer lock; the core's callbacks take only the buffer lock, so they may come
// from inside a load or a frame. Frames are turned by the rotation the core announces. The core's
// log lines of a load explain in plain words why a set cannot run. Errors: domain
// "Vestari.FBNeoCore".
class FBNeoLibretroCore : public LibretroBridge {
public:
    FBNeoLibretroCore();
    explicit FBNeoLibretroCore(const std::filesystem::path& library);
    ~FBNeoLibretroCore() override;

    // Throws DomainError 1 (no path), 2 (refused, with the log's explanation) or the unavailable error.
    void loadROMAtURL(const std::optional<std::filesystem::path>& url);
    void unloadROM();

    void reset() override;
    void runFrame() override;
    Bytes serializeState() override;
    void restoreState(const Bytes& data) override;
    Bytes copySaveRAMData();
    void loadSaveRAMData(const Bytes& data);

    // Stored as its two low bits.
    void setVideoRotation(std::uint32_t rotation);
    std::int64_t videoRotation() const;

    // Info and higher lines while a load runs; the explanation reads only those.
    void receiveLogMessage(const char* text, int level);
    std::vector<std::string> loadLogMessages() const;
    // The explanation of the lines of the current load, none when they show no problem.
    std::optional<std::string> fatalLoadErrorMessageForURL(const std::filesystem::path& url) const;

    static const LibretroBridgeTraits& traits();
    static const LibretroOptionTable& options();
    static const char* FBNeoCoreOptionValue(const char* key);
    // The folder of the last set loaded ("" before the first load); kept after unloading.
    static std::string contentDirectory();

protected:
    void convertRow(const std::uint8_t* source, std::uint8_t* rgba, std::size_t width) const override;
    int keptPixelFormat() const override;
    unsigned frameQuarterTurnsLocked() const override { return rotation_; }
    void resetExtraInput() override;

private:
    mutable std::mutex runtimeMutex_;
    unsigned rotation_ = 0;                     // under the buffer lock
    std::vector<std::string> loadLogMessages_;  // under the buffer lock
    bool collectingLog_ = false;                // under the buffer lock
};

// The explanation of a load's log lines for the set at `url` (the rules of the bridge's error 2).
std::optional<std::string> fbneo_explain_load_log(const std::vector<std::string>& lines,
                                                  const std::filesystem::path& url);
// The first `limit` names joined by ", ", then ", +N more" when some were left out.
std::string FBNeoJoinedNames(const std::vector<std::string>& names, std::size_t limit);
// The text without leading and trailing spaces, tabs, carriage returns and line feeds.
std::string FBNeoTrimmedLineValue(const std::string& text);
// Appends unless empty or already there (compared exactly).
void FBNeoAppendUnique(std::vector<std::string>& list, const std::string& text);

} // namespace vestari
