#include "mame-host/MAMEHostCore.h"

#include <cstring>

#include "library/model/ConsoleKindDetection.h"
#include "session/EmulatorCoreFactory.h"

namespace vestari::mame {

void MAMEHostCore::load(const Bytes& rom, const std::optional<std::filesystem::path>& url) {
    (void)rom;
    if (!url) throw DomainError("MAME", 1, console_ == ConsoleKind::model2 ? "Missing Model 2 ROM path." : "Missing MAME ROM path.");
    const std::string path = url->string();
    const std::string folder = url->parent_path().string();
    MAMERudovidaLoadResult result =
        console_ == ConsoleKind::model2 ? bridge_.loadModel2ROMAtPath(path, folder) : bridge_.loadROMAtPath(path, folder);
    if (result.statusCode != 0) throw DomainError("MAME", int(result.statusCode), result.report);
    for (std::uint64_t player = 0; player < 4; ++player) bridge_.setInputMask(0, player);
    bridge_.setAnalog(128, 0, 0, 128, 128);
}

EmulatorFrame MAMEHostCore::stepFrame() {
    MAMERudovidaFrame step = bridge_.stepFrame();
    if (step.statusCode != 0) throw DomainError("MAME", int(step.statusCode), step.report);
    EmulatorFrame frame(int(step.width), int(step.height), std::move(step.rgba));
    std::vector<float> samples(step.audioSamples.size() / 4);
    if (!samples.empty()) std::memcpy(samples.data(), step.audioSamples.data(), samples.size() * 4);
    frame.setAudioSamples(std::move(samples), 2);
    // "pending" and the like are worth a status line; a copied frame is not.
    if (step.report != "MAME primglex frame copied.") frame.diagnosticText = step.report;
    return frame;
}

void register_mame_host() {
    console_kind::setMAMEDriverQuery([](std::string_view name) { return MAMERudovidaBridge::supportsROMShortName(std::string(name)); });
    for (ConsoleKind console : {ConsoleKind::mame, ConsoleKind::model2})
        EmulatorCoreFactory::registerAdapter(console, [](ConsoleKind kind) { return std::make_unique<MAMEHostCore>(kind); });
}

} // namespace vestari::mame
