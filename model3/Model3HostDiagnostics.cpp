// The session's texts read back from the child's logs: error messages and the per-frame status line.
#include <map>
#include <vector>

#include "model3/Model3HostSession.h"
#include "model3/Model3LogText.h"
#include "platform/UTF8.h"
#include "platform/FileOperations.h"
#include "platform/Model3RuntimeContract.h"

namespace vestari {

namespace {

// What the log says about the link: unreadable for a failed read or invalid UTF-8, waiting when
// neither marker has appeared, otherwise whichever of the two markers came last.
enum class LinkState { unreadable, waiting, disconnected, ready };

struct LinkReading {
    LinkState state = LinkState::unreadable;
    // Set only in the ready state and once a metrics line exists. An empty map means that the line
    // was there but held no usable pairs.
    std::optional<std::map<std::string, std::string>> metrics;
};

// Lines split at LF, CR, CR LF, VT, FF, U+0085, U+2028 and U+2029; empty lines dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0, i = 0;
    // Ends the line at end and resumes at next, moving both start and i. In "a\r\n\nb" the CR LF
    // pair is cut once at 1 and skipped to 3, the LF at 3 yields an empty line that is dropped,
    // and "b" follows.
    auto cut = [&](std::size_t end, std::size_t next) {
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = i = next;
    };
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\v' || c == '\f') {
            cut(i, i + 1);
        } else if (c == '\r') {
            cut(i, (i + 1 < text.size() && text[i + 1] == '\n') ? i + 2 : i + 1);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            cut(i, i + 2);
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            cut(i, i + 3);
        } else {
            ++i;
        }
    }
    // Picks up a last line that has no terminator.
    cut(text.size(), text.size());
    return lines;
}

// Collects the key=value words of a line; words without a key, a value or an equals sign are
// skipped. "p95=3.1 max= =7 p95=9" yields only p95 = 3.1, since emplace keeps the first of two
// equal keys. A value may itself contain an equals sign, because the split is at the first one.
std::map<std::string, std::string> parse_metrics(std::string_view line) {
    std::map<std::string, std::string> pairs;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t end = line.find(' ', i);
        if (end == std::string_view::npos) end = line.size();
        std::string_view piece = line.substr(i, end - i);
        i = end;
        if (piece.empty()) continue;
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos || eq == 0 || eq + 1 == piece.size()) continue;
        pairs.emplace(std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)));
    }
    return pairs;
}

// Reads the whole log afresh on each call. The lines are views into bytes, but the metrics are
// copied into strings, so the result may outlive the buffer.
LinkReading read_link_state(FileOperations& files, const std::filesystem::path& log) {
    Bytes bytes;
    try {
        bytes = files.readFile(log);
    } catch (const std::exception&) {
        return {};
    }
    if (!is_valid_utf8(bytes)) return {};
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The last occurrences are compared, so a link that comes back counts as ready: ready at 500
    // beats disconnected at 300, and the reverse order gives disconnected.
    const auto ready = text.rfind(model3_runtime_contract::readyMarker);
    const auto disconnected = text.rfind(model3_runtime_contract::disconnectedMarker);
    if (disconnected != std::string_view::npos && (ready == std::string_view::npos || ready < disconnected)) {
        return {LinkState::disconnected, std::nullopt};
    }
    if (ready == std::string_view::npos) return {LinkState::waiting, std::nullopt};
    LinkReading reading{LinkState::ready, std::nullopt};
    auto lines = split_lines(text);
    // Searched from the end, so the newest metrics line is used.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->find(model3_runtime_contract::metricsMarker) != std::string_view::npos) {
            reading.metrics = parse_metrics(*it);
            break;
        }
    }
    return reading;
}

std::string metric(const std::map<std::string, std::string>& metrics, const char* key, const char* fallback) {
    auto it = metrics.find(key);
    return it == metrics.end() ? fallback : it->second;
}

// Used while an error message is being built: a log that cannot be read must not replace the error
// being reported.
std::string read_text_or_empty(FileOperations& files, const std::filesystem::path& path) {
    try {
        return model3_log_text(files.readFile(path));
    } catch (const std::exception&) {
        return {};
    }
}

// A plain char pointer, so one operand beside it in a + must be a std::string; that is why
// "session " is wrapped below.
constexpr const char* dot = " \u00B7 ";

} // namespace

// Builds the text for exit and timeout errors: the prefix, one line on the link in use, then the
// child's stdout and stderr. start() sets either the network or the ring profile and clears the
// other, so one link line is enough.
std::string Model3HostSession::processLogMessage(const std::string& prefix) const {
    std::string link;
    if (networkProfile_) {
        link = "Cabinet network: " + networkProfile_->effectiveMode + ", listen " +
               std::to_string(networkProfile_->listenPort) + ", destination " + networkProfile_->destinationAddress +
               ":" + std::to_string(networkProfile_->destinationPort) + ".";
    } else if (ringLaunchProfile_) {
        const auto& m = ringLaunchProfile_->localMember();
        link = "Ring network: role " + std::to_string(static_cast<std::uint32_t>(m.nodeRole)) + ", ordinal " +
               std::to_string(m.ringOrdinal) + ", listen " + std::to_string(m.listenEndpoint.port) + ", next " +
               m.nextHopEndpoint.ipv4Address + ":" + std::to_string(m.nextHopEndpoint.port) + ".";
    }
    std::string message;
    // Empty parts are skipped together with their line break: prefix "A", no link, stdout "x" and
    // an empty stderr give "A\nx".
    for (const std::string& part : {prefix, link, read_text_or_empty(files_, stdoutURL_),
                                    read_text_or_empty(files_, stderrURL_)}) {
        if (part.empty()) continue;
        if (!message.empty()) message += "\n";
        message += part;
    }
    return message;
}

// Describes a two-machine link from the profile and the log. A mode other than the three known
// ones is shown as it is.
std::string Model3HostSession::networkDiagnostic(const Model3CabinetNetworkProfile& profile) const {
    const std::string& mode = profile.effectiveMode;
    const std::string label = mode == "solo"       ? "Solo"
                              : mode == "cabinetA" ? "Create Match"
                              : mode == "cabinetB" ? "Join Match"
                                                   : mode;
    std::string head = label + " \u2192 " + profile.destinationAddress + ":" + std::to_string(profile.destinationPort);
    if (linkSessionProfileName_) head += dot + std::string("session ") + *linkSessionProfileName_ + dot + "exact-6aca";
    const LinkReading reading = read_link_state(files_, supermodelLogURL_);
    switch (reading.state) {
    // start() deletes the old log, so a file that does not exist yet is normal at first and reads
    // the same as a link still waiting.
    case LinkState::unreadable:
    case LinkState::waiting: return head + dot + "Waiting for peer";
    case LinkState::disconnected: return head + dot + "Disconnected \u2014 check peer role/IP and matching ROM/runtime";
    case LinkState::ready: break;
    }
    if (!reading.metrics) return head + dot + "Ready" + dot + "2 machines";
    const auto& m = *reading.metrics;
    // Missing counts show as 0, but missing times show as a dash, so that no measurement does not
    // look like 0 ms.
    return head + dot + "Ready" + dot + "exchanges " + metric(m, "exchanges", "0") + dot + "p95 " +
           metric(m, "p95", "\u2014") + " ms" + dot + "max " + metric(m, "max", "\u2014") + " ms" + dot +
           "disconnect " + metric(m, "disconnect", "0") + dot + "deferred " + metric(m, "deferred", "0") + dot +
           "max-extra " + metric(m, "max_extra", "0") + dot + "QoS 0/0/0";
}

std::string Model3HostSession::ringNetworkDiagnostic(const Model3RingLaunchProfile& profile) const {
    const auto& member = profile.localMember();
    static const char* labels[] = {"Invalid Ring Role", "Ring Master", "Ring Peer", "Pure Relay"};
    // The mask keeps the index within the four labels whatever number the role holds.
    std::string head = std::string(labels[static_cast<std::uint32_t>(member.nodeRole) & 3]) + " #" +
                       std::to_string(member.ringOrdinal) + " \u2192 " + member.nextHopEndpoint.ipv4Address + ":" +
                       std::to_string(member.nextHopEndpoint.port);
    if (linkSessionProfileName_) {
        head += dot + std::string("session ") + *linkSessionProfileName_ + dot + "exact-6aca-ring";
    }
    const std::string total = std::to_string(member.expectedTotalMembers);
    const LinkReading reading = read_link_state(files_, supermodelLogURL_);
    switch (reading.state) {
    // Unlike the two-machine text, this keeps an unreadable log apart from a ring that is waiting;
    // only the latter names the expected member count.
    case LinkState::unreadable: return head + dot + "Waiting for ring";
    case LinkState::waiting: return head + dot + "Waiting for " + total + "-node ring";
    case LinkState::disconnected:
        return head + dot + "Disconnected \u2014 verify every next hop, ROM hash, and runtime GUID";
    case LinkState::ready: break;
    }
    if (!reading.metrics) return head + dot + "Ready" + dot + total + " nodes";
    const auto& m = *reading.metrics;
    return head + dot + "Ready" + dot + total + " nodes" + dot + "exchanges " + metric(m, "exchanges", "0") + dot +
           "p95 " + metric(m, "p95", "\u2014") + " ms" + dot + "disconnect " + metric(m, "disconnect", "0");
}

// Builds the status line for a frame. The frame number is always current, but the link text may be
// up to half a second old.
std::string Model3HostSession::diagnosticSummary(std::uint64_t frameIndex) {
    std::string line = "Upstream Supermodel mmap frame " + std::to_string(frameIndex);
    auto refresh = [&](auto&& build) {
        const Nanoseconds t = now();
        // Avoids reading the whole log for each frame. After a refresh at 1000 ms, calls up to
        // 1499 ms reuse the cached text and a call at 1500 ms rebuilds it. start() clears the
        // timestamp, which forces a rebuild on the first call of a new run.
        if (!lastNetworkDiagnosticRefresh_ || t - *lastNetworkDiagnosticRefresh_ >= std::chrono::milliseconds(500)) {
            cachedNetworkDiagnostic_ = build();
            lastNetworkDiagnosticRefresh_ = t;
        }
        return dot + cachedNetworkDiagnostic_;
    };
    if (ringLaunchProfile_) return line + refresh([&] { return ringNetworkDiagnostic(*ringLaunchProfile_); });
    if (!networkProfile_) return line + dot + "NetBoard status unavailable";
    if (!networkProfile_->enabled) return line + dot + "NetBoard Solo";
    return line + refresh([&] { return networkDiagnostic(*networkProfile_); });
}

} // namespace vestari
