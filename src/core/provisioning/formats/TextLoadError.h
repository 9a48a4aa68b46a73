#pragma once
// Why a user's text does not load for one of our readers, and where.

#include <cstddef>
#include <stdexcept>
#include <string>

namespace relayden {

class TextLoadError : public std::runtime_error {
public:
    // Line and column from 1.
    TextLoadError(std::size_t line, std::size_t column, std::string reason)
        : std::runtime_error("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + reason),
          line_(line),
          column_(column),
          reason_(std::move(reason)) {}
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }
    const std::string& reason() const { return reason_; }

private:
    std::size_t line_, column_;
    std::string reason_;
};

}  // namespace relayden
