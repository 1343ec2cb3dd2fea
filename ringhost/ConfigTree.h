#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/Error.h"

namespace vestari {

// A missing key, reported the way the core's configuration tree reports it.
class ConfigKeyMissingError : public Error {
public:
    explicit ConfigKeyMissingError(const std::string& key)
        : Error("Config tree node '" + key + "' does not exist"), key_(key) {}
    const std::string& key() const { return key_; }

private:
    std::string key_;
};

// The machine's configuration: text values under flat keys, read as the type the
// reader asks for. Stands where the core's own configuration tree would.
class ConfigTree {
public:
    void set(const std::string& key, const std::string& value) { values_[key] = value; }
    void set(const std::string& key, const char* value) { values_[key] = value; }
    void set(const std::string& key, bool value) { values_[key] = value ? "true" : "false"; }
    void set(const std::string& key, std::uint32_t value) { values_[key] = std::to_string(value); }
    void set(const std::string& key, int value) { values_[key] = std::to_string(value); }
    void remove(const std::string& key) { values_.erase(key); }
    bool has(const std::string& key) const { return values_.count(key) != 0; }

    // These throw ConfigKeyMissingError when the key is absent.
    const std::string& text(const std::string& key) const;
    bool boolean(const std::string& key) const;
    std::uint32_t u32(const std::string& key) const;
    std::uint16_t u16(const std::string& key) const;

    // Absent (or unreadable) values give nullopt.
    std::optional<std::uint32_t> optional_u32(const std::string& key) const;

    const std::map<std::string, std::string>& values() const { return values_; }

private:
    std::map<std::string, std::string> values_;
};

} // namespace vestari
