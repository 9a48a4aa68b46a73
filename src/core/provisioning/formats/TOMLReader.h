#pragma once
// TOML as Codex reads it: version 1.1 (inline tables over several lines, "\e" and
// "\xHH" escapes, times without seconds), which toml++ has among its unreleased
// features and compiles in from its headers here. What those features take beyond
// 1.1 ("+" and letters other than ASCII in bare keys, hexadecimal floats) is refused,
// as Codex refuses it. Every file that includes toml++ includes it through this one.

#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_UNRELEASED_FEATURES 1
#include <toml++/toml.h>

#include <string_view>

#include "provisioning/formats/TextLoadError.h"

namespace relayden {

class TOMLLoadError : public TextLoadError {
public:
    using TextLoadError::TextLoadError;
};

// The whole text's table. Throws TOMLLoadError.
toml::table loadTOML(std::string_view text);

}  // namespace relayden
