/*
 * Derives changed copies of a session request, removes a session's folder and puts the hosting
 * errors into words. The request itself is never altered, so one request can serve as the base for
 * several runs.
 */
#include "flycast/FlycastHostSessionRequest.h"

#include <algorithm>
#include <system_error>

namespace vestari {

FlycastHostSessionRequest FlycastHostSessionRequest::replacing(
    std::optional<FlycastRendererPreference> renderer, bool keepsCleanupDirectory) const {
    FlycastHostSessionRequest copy = *this;
    if (renderer) copy.rendererPreference = *renderer;
    // Without the folder, cleanupSessionDirectory on the copy does nothing, so a session running
    // on the copy cannot delete a folder that another still uses.
    if (!keepsCleanupDirectory) copy.cleanupDirectoryURL.reset();
    // Zero and negative counts become 1; 5 stays 5.
    copy.maxStartAttempts = std::max(maxStartAttempts, 1);
    return copy;
}

void FlycastHostSessionRequest::cleanupSessionDirectory() const {
    if (!cleanupDirectoryURL) return;
    std::error_code ignored;
    // remove_all removes symbolic links themselves and never descends into their targets.
    std::filesystem::remove_all(*cleanupDirectoryURL, ignored);
}

std::string FlycastHostBridgeError::errorDescription() const {
    switch (kind_) {
    case Kind::missingHostApp: return "Missing Flycast host app at " + payload_ + ".";
    case Kind::missingROM: return "Missing Dreamcast test image at " + payload_ + ".";
    case Kind::missingBootMarker: return "Flycast boot log did not include marker: " + payload_ + ".";
    case Kind::processLaunchFailed: return payload_;
    case Kind::screenshotFailed: return "Flycast screenshot capture failed: " + payload_;
    case Kind::writerReadyTimedOut: return payload_;
    case Kind::processExitedBeforeFirstFrame: {
        std::string text = "Flycast exited before writing the first shared-memory frame. ";
        bool first = true;
        // Joins stdout and stderr with a line feed only when both have text, so an empty part
        // leaves no blank line.
        for (const std::string* part : {&payload_, &second_}) {
            if (part->empty()) continue;
            if (!first) text += '\n';
            text += *part;
            first = false;
        }
        return text;
    }
    }
    return payload_;
}

} // namespace vestari
