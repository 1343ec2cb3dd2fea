#pragma once

namespace vestari {

// The host's log functions as the core and the link board use them: formatted into a
// 1024-byte buffer (longer text is cut) and written to SDL's application log.
void InfoLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Returns the core's failure result (1).
int ErrorLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace vestari
