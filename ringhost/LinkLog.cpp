/*
 * Formats printf-style messages into a fixed buffer and passes them to SDL's application log, with
 * one entry point per priority.
 */
#include "ringhost/LinkLog.h"

#include <SDL.h>
#include <cstdarg>
#include <cstdio>

namespace vestari {

namespace {

void write_log(SDL_LogPriority priority, const char* format, va_list args) {
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    // The finished text goes through "%s" because a percent sign in it would otherwise be read as
    // a format again.
    SDL_LogMessage(SDL_LOG_CATEGORY_APPLICATION, priority, "%s", buffer);
}

} // namespace

void InfoLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_log(SDL_LOG_PRIORITY_INFO, format, args);
    va_end(args);
}

void DebugLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_log(SDL_LOG_PRIORITY_DEBUG, format, args);
    va_end(args);
}

int ErrorLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_log(SDL_LOG_PRIORITY_ERROR, format, args);
    va_end(args);
    // Lets a caller log and fail in one statement: return ErrorLog(...).
    return 1;
}

} // namespace vestari
