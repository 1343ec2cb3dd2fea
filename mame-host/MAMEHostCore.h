#pragma once
// What the MAME host offers the rest of the program besides its bridge: file detection asks its
// driver lookup. The factory's MAME and Model 2 rows are the MAME adapter's (cores/MAMECore.h).
namespace vestari::mame {

// Makes file detection ask the host's driver lookup for ZIP archives no table claims.
void register_mame_host();

} // namespace vestari::mame
