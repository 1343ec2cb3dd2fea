#pragma once

namespace vestari {

// Whether VESTARI_MODEL3_SOCKET_DIAGNOSTICS is exactly "1" right now.
bool socket_diagnostics_requested();

} // namespace vestari
