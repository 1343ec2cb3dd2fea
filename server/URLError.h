#pragma once
#include <string>

#include "platform/Error.h"

namespace vestari {

// A transport failure of a server request (the "URL error" of the client's design). The codes keep the
// numbers of the URL-loading error domain so log lines read the same on every platform.
class URLError : public Error {
public:
    enum class Code : long {
        unknown = -1,
        cancelled = -999,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        httpTooManyRedirects = -1007,
        notConnectedToInternet = -1009,
        badServerResponse = -1011,
        secureConnectionFailed = -1200,
        serverCertificateUntrusted = -1202,
        cannotWriteToFile = -3003,
    };

    URLError(Code code, std::string failingURL, std::string underlyingDomain = {}, long underlyingCode = 0,
             std::string detail = {});

    Code code() const { return code_; }
    long numericCode() const { return static_cast<long>(code_); }
    const std::string& failingURL() const { return failingURL_; }
    // The error beneath this one (for libcurl failures: domain "libcurl", the CURLcode); empty when none.
    const std::string& underlyingDomain() const { return underlyingDomain_; }
    long underlyingCode() const { return underlyingCode_; }
    bool hasUnderlyingError() const { return !underlyingDomain_.empty(); }
    const std::string& detail() const { return detail_; }

    std::string description() const override;

private:
    Code code_;
    std::string failingURL_;
    std::string underlyingDomain_;
    long underlyingCode_;
    std::string detail_;
};

} // namespace vestari
