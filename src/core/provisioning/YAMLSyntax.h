#pragma once
// Whether a text is well-formed YAML, by a real YAML reader (libyaml). The
// installers still edit YAML as text; this only keeps a status from calling a
// file installed that the agent itself could not load.

#include <string_view>

namespace relayden {

// Every document of the text reads without a syntax error; the empty text does too.
bool yamlParses(std::string_view text);

}  // namespace relayden
