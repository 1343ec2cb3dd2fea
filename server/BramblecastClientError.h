/*
 * Declares one error type for many failures: a Kind tag plus a few fields shared between the
 * kinds, instead of a subclass for each. The constructor is private, so a new error comes from a
 * factory that sets the tag and its matching fields together. Callers should test the kind before
 * reading details, because the accessors do not check it and return a default, or another kind's
 * value, when it does not fit.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Error.h"

namespace vestari {

// The error of every server operation; description() is the message shown to the user.
class BramblecastClientError : public Error {
public:
    enum class Kind {
        invalidBaseURL,
        invalidPath,
        httpStatus,
        localNetworkUnavailable,
        secureConnectionFailed,
        unsupportedGame,
        incompletePackageManifest,
        packageDownloadRequired,
        unexpectedFileSize,
        missingDependency,
        checksumMismatch,
        runtimeProfileUnavailable,
        invalidResolvedProfile,
        invalidResponse,
        runtimeChangedAfterResolution,
    };

    static BramblecastClientError invalidBaseURL(std::string address);
    static BramblecastClientError invalidPath(std::string path);
    static BramblecastClientError httpStatus(int statusCode);
    static BramblecastClientError localNetworkUnavailable(std::string host);
    static BramblecastClientError secureConnectionFailed(std::string urlText);
    static BramblecastClientError unsupportedGame(std::string text);
    static BramblecastClientError incompletePackageManifest(std::string text);
    static BramblecastClientError packageDownloadRequired(std::string title);
    static BramblecastClientError unexpectedFileSize(std::int64_t expected, std::int64_t actual);
    static BramblecastClientError missingDependency(std::string text);
    static BramblecastClientError checksumMismatch(std::string fileName, std::string expected, std::string actual);
    // A null code or message is kept as null, so a reader can tell a missing value from an empty
    // one.
    static BramblecastClientError runtimeProfileUnavailable(std::optional<std::string> code,
                                                            std::optional<std::string> message);
    static BramblecastClientError invalidResolvedProfile(std::string text);
    static BramblecastClientError invalidResponse();
    static BramblecastClientError runtimeChangedAfterResolution();

    Kind kind() const { return kind_; }
    // The case's text value (address, path, host, URL text, title, file name ...); empty when it has none.
    const std::string& text() const { return text_; }
    // httpStatus: the status code.
    int statusCode() const { return static_cast<int>(expected_); }
    // unexpectedFileSize.
    std::int64_t expectedSize() const { return expected_; }
    std::int64_t actualSize() const { return actual_; }
    // checksumMismatch: text() is the file name.
    const std::string& expectedChecksum() const { return expectedText_; }
    const std::string& actualChecksum() const { return actualText_; }
    // runtimeProfileUnavailable.
    const std::optional<std::string>& profileCode() const { return code_; }
    const std::optional<std::string>& profileMessage() const { return message_; }

    bool is(Kind kind) const { return kind_ == kind; }
    // The kind is tested first because the number is shared: a size error that expected 404 bytes
    // must not pass for HTTP 404. gamePlatformFilters relies on this to recognise an endpoint the
    // server lacks.
    bool isHTTPStatus(int status) const { return kind_ == Kind::httpStatus && statusCode() == status; }

    std::string description() const override;

private:
    // explicit keeps a bare Kind from turning silently into an error without its details.
    explicit BramblecastClientError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::string text_;
    // Holds the HTTP status or the expected size, depending on kind_. The 64 bits leave room for
    // files of more than 2 GB.
    std::int64_t expected_ = 0;
    std::int64_t actual_ = 0;
    std::string expectedText_;
    std::string actualText_;
    // Set by runtimeProfileUnavailable alone, and not printed by description().
    std::optional<std::string> code_;
    std::optional<std::string> message_;
};

} // namespace vestari
