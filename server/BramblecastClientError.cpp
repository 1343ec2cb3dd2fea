/*
 * Builds the client's errors and turns them into sentences for the user. Each factory picks one
 * Kind through the private constructor and fills just the fields that kind uses, while the rest
 * keep their defaults. description() later switches on the same Kind and reads those fields back,
 * so a factory and its case have to agree on where a value is stored.
 */
#include "server/BramblecastClientError.h"

#include "server/TextSupport.h"

namespace vestari {


// The argument is taken by value and moved into text_, so a caller passing a temporary pays for no
// copy of the characters. The other factories with string arguments work the same way.
BramblecastClientError BramblecastClientError::invalidBaseURL(std::string address) {
    BramblecastClientError e(Kind::invalidBaseURL);
    e.text_ = std::move(address);
    return e;
}
BramblecastClientError BramblecastClientError::invalidPath(std::string path) {
    BramblecastClientError e(Kind::invalidPath);
    e.text_ = std::move(path);
    return e;
}
// The status goes into expected_, the field that unexpectedFileSize uses for a size. Widening int
// to 64 bits loses nothing, and statusCode() narrows it back to the same number.
BramblecastClientError BramblecastClientError::httpStatus(int statusCode) {
    BramblecastClientError e(Kind::httpStatus);
    e.expected_ = statusCode;
    return e;
}
BramblecastClientError BramblecastClientError::localNetworkUnavailable(std::string host) {
    BramblecastClientError e(Kind::localNetworkUnavailable);
    e.text_ = std::move(host);
    return e;
}
BramblecastClientError BramblecastClientError::secureConnectionFailed(std::string urlText) {
    BramblecastClientError e(Kind::secureConnectionFailed);
    e.text_ = std::move(urlText);
    return e;
}
BramblecastClientError BramblecastClientError::unsupportedGame(std::string text) {
    BramblecastClientError e(Kind::unsupportedGame);
    e.text_ = std::move(text);
    return e;
}
BramblecastClientError BramblecastClientError::incompletePackageManifest(std::string text) {
    BramblecastClientError e(Kind::incompletePackageManifest);
    e.text_ = std::move(text);
    return e;
}
BramblecastClientError BramblecastClientError::packageDownloadRequired(std::string title) {
    BramblecastClientError e(Kind::packageDownloadRequired);
    e.text_ = std::move(title);
    return e;
}
// Stores both sizes without comparing them. The order matters: two swapped integers still compile
// and would reverse the message.
BramblecastClientError BramblecastClientError::unexpectedFileSize(std::int64_t expected, std::int64_t actual) {
    BramblecastClientError e(Kind::unexpectedFileSize);
    e.expected_ = expected;
    e.actual_ = actual;
    return e;
}
BramblecastClientError BramblecastClientError::missingDependency(std::string text) {
    BramblecastClientError e(Kind::missingDependency);
    e.text_ = std::move(text);
    return e;
}
// Takes three strings of one type: file name, expected checksum, computed checksum. verifyChecksum
// passes both checksums with their sha1: or sha256: prefix, which then shows in the message.
BramblecastClientError BramblecastClientError::checksumMismatch(std::string fileName, std::string expected,
                                                                std::string actual) {
    BramblecastClientError e(Kind::checksumMismatch);
    e.text_ = std::move(fileName);
    e.expectedText_ = std::move(expected);
    e.actualText_ = std::move(actual);
    return e;
}
// Either value may be absent. The message can reach the user through description(), while the code
// is only kept for callers to read with profileCode().
BramblecastClientError BramblecastClientError::runtimeProfileUnavailable(std::optional<std::string> code,
                                                                         std::optional<std::string> message) {
    BramblecastClientError e(Kind::runtimeProfileUnavailable);
    e.code_ = std::move(code);
    e.message_ = std::move(message);
    return e;
}
BramblecastClientError BramblecastClientError::invalidResolvedProfile(std::string text) {
    BramblecastClientError e(Kind::invalidResolvedProfile);
    e.text_ = std::move(text);
    return e;
}
// A kind without details needs only the constructor: text_ stays empty and both numbers stay 0.
BramblecastClientError BramblecastClientError::invalidResponse() { return BramblecastClientError(Kind::invalidResponse); }
BramblecastClientError BramblecastClientError::runtimeChangedAfterResolution() {
    return BramblecastClientError(Kind::runtimeChangedAfterResolution);
}

std::string BramblecastClientError::description() const {
    switch (kind_) {
    case Kind::invalidBaseURL: return "Invalid Bramblecast server URL: " + text_;
    case Kind::invalidPath: return "Invalid Bramblecast API path: " + text_;
    case Kind::httpStatus: return "Bramblecast request failed with HTTP " + std::to_string(expected_) + ".";
    case Kind::localNetworkUnavailable:
        return "Halcyra cannot reach the local Bramblecast server at " + text_ +
               ". Check that this computer is on the same network as the server and that no firewall blocks Halcyra.";
    case Kind::secureConnectionFailed:
        return "The Bramblecast server at " + text_ +
               " did not accept TLS. If this server uses plain HTTP, change Server URL to http:// instead of "
               "https://.";
    case Kind::unsupportedGame: return "Unsupported Bramblecast game: " + text_;
    case Kind::incompletePackageManifest:
        return "Bramblecast did not return the complete multi-file package for " + text_ + ".";
    case Kind::packageDownloadRequired:
        return text_ + " is a multi-file disc package and must be downloaded from its Bramblecast manifest.";
    // With 1000 expected and 900 received, the text ends in "Expected 1000, got 900."
    case Kind::unexpectedFileSize:
        return "Downloaded ROM size mismatch. Expected " + std::to_string(expected_) + ", got " +
               std::to_string(actual_) + ".";
    case Kind::missingDependency:
        return "Bramblecast does not contain required emulator dependency: " + text_ + ".";
    case Kind::checksumMismatch:
        return "Downloaded " + text_ + " failed checksum verification. Expected " + expectedText_ + ", got " +
               actualText_ + ".";
    case Kind::runtimeProfileUnavailable:
        // The supplied message wins if it holds more than white space, and is returned untrimmed.
        // A missing message, or one of three spaces, falls through to the fixed sentence so that
        // the user does not get a blank error.
        if (message_ && !text::trimmed(*message_).empty()) return *message_;
        return "Bramblecast has no launch profile compatible with this Halcyra runtime.";
    case Kind::invalidResolvedProfile: return "Bramblecast returned an invalid launch profile: " + text_;
    case Kind::invalidResponse: return "Bramblecast returned an invalid response.";
    case Kind::runtimeChangedAfterResolution:
        return "The selected emulator runtime changed after Bramblecast resolved this launch. Retry to negotiate "
               "again.";
    }
    // The switch has no default, so a compiler can warn about an enumerator without a case. This
    // return covers a kind_ outside the enumerators, where running off the end of the function
    // would be undefined behaviour.
    return "Bramblecast returned an invalid response.";
}

} // namespace vestari
