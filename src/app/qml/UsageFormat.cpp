/*
 * Formats usage counts and costs as short strings, using to_chars so that the decimal point never
 * follows the locale.
 */
#include "app/qml/UsageFormat.h"

#include <charconv>
#include <cmath>

#include "support/CompilerWarnings.h"

namespace relayden::UsageFormat {

namespace {

// printf's "%.Nf" rounding, but never the locale's decimal comma.
std::string fixed(double value, int decimals) {
    // NaN, infinities and a result too long for the buffer all come out as "0".
    if (!std::isfinite(value)) return "0";
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return "0";
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string compact(std::int64_t value) {
    if (value >= 1'000'000) return fixed(static_cast<double>(value) / 1'000'000.0, 1) + "M";
    // This check comes after the millions, so negative values also take this branch and print in
    // full, for example -5000 gives "-5000".
    if (value < 1'000) return std::to_string(value);
    return fixed(static_cast<double>(value) / 1'000.0, 1) + "k";
}

RELAYDEN_GCC12_STRING_INSERT_BEGIN
std::string cost(double value) {
    if (value == 0) return "$0";
    // Below one cent, four decimals keep the amount from rounding to $0.00; negative costs also
    // land here.
    if (value < 0.01) return "$" + fixed(value, 4);
    return "$" + fixed(value, 2);
}
RELAYDEN_GCC12_STRING_INSERT_END

}  // namespace relayden::UsageFormat
