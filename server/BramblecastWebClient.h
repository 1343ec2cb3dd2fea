#pragma once
#include <string_view>

#include "server/BramblecastClient.h"

namespace vestari {

// Whether the normalised address is an http or https URL with a host: the only servers the panel and the
// play statistics talk to.
bool bramblecast_is_web_address(std::string_view address);

// BramblecastClient::make under that rule: any other address throws invalidBaseURL carrying the address as
// given, so no request (and no token) goes to a file:, ftp: or host-less URL.
BramblecastClient make_bramblecast_web_client(std::string_view address, std::string_view token);

} // namespace vestari
