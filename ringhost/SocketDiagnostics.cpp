/*
 * The environment is read on every call; unset, empty, "true" and "01" all give false.
 */
#include "ringhost/SocketDiagnostics.h"

#include <cstdlib>
#include <cstring>

namespace vestari {

bool socket_diagnostics_requested() {
    const char* value = std::getenv("VESTARI_MODEL3_SOCKET_DIAGNOSTICS");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

} // namespace vestari
