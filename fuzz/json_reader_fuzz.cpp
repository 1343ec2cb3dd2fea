// The JSON reader itself: the combined reader (simdjson, falling back to the tree parser on what it refuses)
// must accept exactly what the tree parser alone accepts and give the same values, to the number's kind.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Json.h"
#include "platform/JsonReader.h"

using namespace vestari;

namespace {

// The text form keeps what == would blur: 1, 1.0 and -0.0 are different numbers to a reader.
std::string exact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::strict); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<Json> tree;
    std::optional<std::string> treeError;
    try {
        tree = json_parse(text);
    } catch (const JsonDecodingError& error) {
        treeError = error.description();
    }
    std::optional<Json> combined;
    std::optional<std::string> combinedError;
    try {
        combined = JsonDocument::parse(text).root().materialize();
    } catch (const JsonDecodingError& error) {
        combinedError = error.description();
    }
    if (tree.has_value() != combined.has_value()) __builtin_trap();
    if (tree && exact(*tree) != exact(*combined)) __builtin_trap();
    if (treeError && *treeError != *combinedError) __builtin_trap();
    return 0;
}
