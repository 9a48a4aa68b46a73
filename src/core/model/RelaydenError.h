#pragma once
// The system's own error: every failure that reaches an API client with a
// definite HTTP status and error code.

#include <exception>
#include <stdexcept>
#include <string>

namespace relayden {

class RelaydenError : public std::exception {
public:
    enum class Case { badRequest, invalidConfiguration, upstream, transport, notFound, unauthorized, keychainLocked };

    static RelaydenError badRequest(std::string message) { return {Case::badRequest, std::move(message)}; }
    static RelaydenError invalidConfiguration(std::string message) {
        return {Case::invalidConfiguration, std::move(message)};
    }
    static RelaydenError upstream(std::string message) { return {Case::upstream, std::move(message)}; }
    static RelaydenError transport(std::string message) { return {Case::transport, std::move(message)}; }
    static RelaydenError notFound() { return {Case::notFound, {}}; }
    // With a text that says what was not found in place of "Not found".
    static RelaydenError notFound(std::string message) { return {Case::notFound, std::move(message)}; }
    static RelaydenError unauthorized() { return {Case::unauthorized, {}}; }
    static RelaydenError keychainLocked() { return {Case::keychainLocked, {}}; }
    // keychainLocked while the keyring has not answered yet: nothing to unlock, only to wait for.
    static RelaydenError keyringNotAnswering() { return {Case::keychainLocked, keyringNotAnsweringText}; }

    Case errorCase() const { return case_; }
    int statusCode() const;
    const char* code() const;
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const RelaydenError& other) const;

private:
    static constexpr const char* keyringNotAnsweringText = "keyring not answering";
    RelaydenError(Case c, std::string payload);
    Case case_;
    std::string payload_;
    std::string description_;
};

// The human-readable text of any error, in UTF-8: the file names and system messages in
// it come in the system's character set and are read as the system reads them.
std::string errorMessage(const std::exception& error);

// Calls `use` with the exception `error` holds, or with an "Unknown error" when it
// holds none or something that is not a std::exception.
template <class Use>
auto withException(const std::exception_ptr& error, Use&& use) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return use(e);
    } catch (...) {
    }
    return use(std::runtime_error("Unknown error"));
}

}  // namespace relayden
