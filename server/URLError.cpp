/*
 * Holds the facts of a failed request and turns its code into a sentence for people. The failing
 * URL and the underlying error do not appear in that sentence; they are reached through the
 * accessors.
 */
#include "server/URLError.h"

namespace vestari {

URLError::URLError(Code code, std::string failingURL, std::string underlyingDomain, long underlyingCode,
                   std::string detail)
    : code_(code),
      failingURL_(std::move(failingURL)),
      underlyingDomain_(std::move(underlyingDomain)),
      underlyingCode_(underlyingCode),
      detail_(std::move(detail)) {}

// The detail text is used for the unknown code only. A badURL error with the detail "invalid
// header" still reads "bad URL", so a log that needs the cause must ask detail() too.
std::string URLError::description() const {
    switch (code_) {
    case Code::cancelled: return "cancelled";
    case Code::badURL: return "bad URL";
    case Code::timedOut: return "The request timed out.";
    case Code::unsupportedURL: return "unsupported URL";
    case Code::cannotFindHost: return "A server with the specified hostname could not be found.";
    case Code::cannotConnectToHost: return "Could not connect to the server.";
    case Code::networkConnectionLost: return "The network connection was lost.";
    case Code::httpTooManyRedirects: return "too many HTTP redirects";
    case Code::notConnectedToInternet: return "The Internet connection appears to be offline.";
    case Code::badServerResponse: return "cannot parse response";
    case Code::secureConnectionFailed:
        return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case Code::serverCertificateUntrusted: return "The certificate for this server is invalid.";
    case Code::cannotWriteToFile: return "The downloaded file could not be written.";
    // Leaves the switch so that the fallback below can add the detail, as in "The operation
    // couldn't be completed. (no transfer handle)".
    case Code::unknown: break;
    }
    return detail_.empty() ? std::string("The operation couldn't be completed.")
                           : "The operation couldn't be completed. (" + detail_ + ")";
}

} // namespace vestari
