// Debian's Nestopia core loses part of its game database in every retro_load_game. That memory
// belongs to the core, not to us; this suite loads the core several times, so its leak checker
// looks past that one library file (by full path: the fake cores carry the same file name). Once
// tools/run-tests passes the shared suppression list to every suite, this file can go.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:^/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so$\n";
}
