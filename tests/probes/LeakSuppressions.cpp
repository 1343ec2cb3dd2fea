// Debian's Nestopia core keeps part of every game it loads after the game is unloaded (inside
// retro_load_game). That memory belongs to the core, not to us; the sanitizer build of this suite
// loads the core several times, so its leak checker is told to look past that one library.
extern "C" const char* __lsan_default_suppressions() { return "leak:nestopia_libretro.so\n"; }
