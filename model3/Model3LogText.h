#pragma once
#include <string>

#include "platform/Bytes.h"

namespace vestari {

// A captured runtime log as UTF-8 text, its encoding taken from the file: a UTF-8, UTF-16 or UTF-32 byte
// order mark; else UTF-8 when the bytes are well-formed UTF-8; else one byte per character (Latin-1), so
// a runtime printing in a legacy code page still reaches the error text whole and readable.
std::string model3_log_text(const Bytes& bytes);

} // namespace vestari
