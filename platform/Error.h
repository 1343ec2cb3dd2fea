#pragma once
#include <exception>
#include <stdexcept>
#include <string>

namespace vestari {

// Base of every error the program throws; description() is the user-facing text.
class Error : public std::exception {
public:
    explicit Error(std::string message = {}) : message_(std::move(message)) {}
    virtual std::string description() const { return message_; }
    const char* what() const noexcept override {
        if (whatCache_.empty()) {
            try { whatCache_ = description(); } catch (...) { return "error"; }
        }
        return whatCache_.c_str();
    }

protected:
    std::string message_;

private:
    mutable std::string whatCache_;
};

// An error with a domain and a numeric code, as the core bridges report them.
class DomainError : public Error {
public:
    DomainError(std::string domain, int code, std::string message)
        : Error(std::move(message)), domain_(std::move(domain)), code_(code) {}
    const std::string& domain() const { return domain_; }
    int code() const { return code_; }

private:
    std::string domain_;
    int code_;
};

// The user-facing text of any thrown value: description() of ours, what() of others.
inline std::string error_description(std::exception_ptr error) {
    if (!error) return "Unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.description();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

} // namespace vestari
