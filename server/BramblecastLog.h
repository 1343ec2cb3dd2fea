#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace vestari {

// The client's log: the system log (standard error) with the bundle identifier as subsystem and the
// category "BramblecastClient". Nothing that carries the bearer token is ever written here.
namespace bramblecast_log {

enum class Level { info, warning, error };

void write(Level level, std::string_view message);

// Tests observe the lines written (level, message); an empty function removes the observer.
void setObserver(std::function<void(Level, const std::string&)> observer);

} // namespace bramblecast_log
} // namespace vestari
