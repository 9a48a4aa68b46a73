#pragma once
// Failures answered in OpenAI's error shape: whole answers, the event that ends a
// stream cut short, and the listener's own answers at its bounds.

#include <cstdint>
#include <exception>
#include <string>

#include "http/HTTPListener.h"
#include "http/HTTPTypes.h"

namespace relayden {

// Status from a RelaydenError (500 for anything else), the OpenAI error body, CORS.
HTTPResponse errorResponse(const std::exception& error);
HTTPResponse errorResponse(const std::exception_ptr& error);
// An answer of the given status with the message as the error body's text.
HTTPResponse errorResponse(std::int64_t status, const std::string& message);
// The "error" event frame: event line, data line with the compact error object, blank line.
std::string errorFrame(const std::exception_ptr& error);

// The listener's answers in the same words.
HTTPErrorAnswers openAIErrorAnswers();

}  // namespace relayden
