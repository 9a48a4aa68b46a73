/*
 * Maps each error case to its message, HTTP status and code string. The constructor fixes the
 * description once, so what() and errorDescription() return the same stored text for the error's
 * whole lifetime.
 */
#include "model/RelaydenError.h"

#include "model/RelaydenSettings.h"
#include "support/Text.h"

namespace relayden {

RelaydenError::RelaydenError(Case c, std::string payload) : case_(c), payload_(std::move(payload)) {
    switch (case_) {
        case Case::notFound: description_ = payload_.empty() ? "Not found" : payload_; break;
        case Case::unauthorized: description_ = "Missing or invalid authorization"; break;
        case Case::keychainLocked:
            // The payload equals the sentinel only when it comes from keyringNotAnswering(), which
            // asks the user to wait. Every other keychainLocked payload gets the unlock
            // instruction.
            description_ = payload_ == keyringNotAnsweringText
                               ? std::string("Saved Cursor API key cannot be read yet: ") + RelaydenBrand::displayName +
                                     " waits for the system keyring to answer."
                               : std::string("Saved Cursor API key is locked. Open ") + RelaydenBrand::displayName +
                                     " and click Unlock Key before using one-click agent configs.";
            break;
        default: description_ = payload_;
    }
}

int RelaydenError::statusCode() const {
    switch (case_) {
        case Case::badRequest: return 400;
        case Case::invalidConfiguration: return 500;
        case Case::upstream:
        case Case::transport: return 502;
        case Case::notFound: return 404;
        case Case::unauthorized:
        case Case::keychainLocked: return 401;
    }
    // Reached only if case_ holds a value outside the enum, since every enumerator returns inside
    // the switch above.
    return 500;
}

const char* RelaydenError::code() const {
    switch (case_) {
        case Case::badRequest: return "invalid_request";
        case Case::invalidConfiguration: return "invalid_configuration";
        case Case::upstream: return "upstream_error";
        case Case::transport: return "transport_error";
        case Case::notFound: return "not_found";
        case Case::unauthorized: return "unauthorized";
        case Case::keychainLocked: return "keychain_locked";
    }
    // Like the 500 fallback in statusCode, this answers only an out-of-range case value.
    return "relayden_error";
}

// Compares case and payload but not the description, which the constructor derives from those two.
bool RelaydenError::operator==(const RelaydenError& other) const {
    return case_ == other.case_ && payload_ == other.payload_;
}

std::string errorMessage(const std::exception& error) { return text::fromSystemEncoding(error.what()); }

}  // namespace relayden
