/*
 * Makes a client only when the normalized address parses as an HTTP or HTTPS URL with a non-empty
 * host; otherwise it throws invalidBaseURL with the address as given.
 */
#include "server/BramblecastWebClient.h"

#include <string>

namespace vestari {

bool bramblecast_is_web_address(std::string_view address) {
    auto url = ServerURL::parse(BramblecastClient::normalizedBaseURLString(address));
    return url && url->isHTTPOrHTTPS() && url->host() && !url->host()->empty();
}

BramblecastClient make_bramblecast_web_client(std::string_view address, std::string_view token) {
    if (!bramblecast_is_web_address(address)) throw BramblecastClientError::invalidBaseURL(std::string(address));
    return BramblecastClient::make(address, token);
}

} // namespace vestari
