#pragma once
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vestari {

// A UUID written as upper-case text; any case is accepted when read.
class UUID {
public:
    UUID() = default; // the nil UUID
    explicit UUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    static UUID random();
    static std::optional<UUID> parse(std::string_view text);

    std::string text() const; // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool isNil() const;

    auto operator<=>(const UUID&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace vestari

template <>
struct std::hash<vestari::UUID> {
    size_t operator()(const vestari::UUID& u) const noexcept {
        size_t h = 1469598103934665603ull;
        for (auto b : u.bytes()) h = (h ^ b) * 1099511628211ull;
        return h;
    }
};
