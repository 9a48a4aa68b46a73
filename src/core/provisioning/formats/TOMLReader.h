#pragma once
// TOML as Codex reads it: version 1.1 (inline tables over several lines, "\e" and
// "\xHH" escapes, times without seconds), which toml++ has among its unreleased
// features and compiles in from its headers here. What those features take beyond
// 1.1 ("+" and letters other than ASCII in bare keys, hexadecimal floats) is refused,
// as Codex refuses it. Every file that includes toml++ includes it through this one.

#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_UNRELEASED_FEATURES 1
#include <toml++/toml.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace relayden {

// Why a text does not load, where (line and column from 1).
class TOMLLoadError : public std::runtime_error {
public:
    TOMLLoadError(std::size_t line, std::size_t column, const std::string& reason);
};

// The whole text's table. Throws TOMLLoadError.
toml::table loadTOML(std::string_view text);

}  // namespace relayden
