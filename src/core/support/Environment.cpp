/*
 * Copies environ into a sorted map and answers lookups from that copy, so later changes to the
 * real environment are seen only by a new fromProcess, never by process().
 */
#include "support/Environment.h"

#include <unistd.h>

#include <cstring>

namespace relayden {

Environment Environment::fromProcess() {
    Variables variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        // Entries with no '=' or an empty name are skipped; a value may be empty.
        if (!equals || equals == *entry) continue;
        // The first occurrence wins, as getenv does.
        variables.emplace(std::string(*entry, static_cast<std::size_t>(equals - *entry)), std::string(equals + 1));
    }
    return Environment(std::move(variables));
}

const Environment& Environment::process() {
    // A function-local static: built on first call, once, even under concurrent callers.
    static const Environment snapshot = fromProcess();
    return snapshot;
}

std::optional<std::string_view> Environment::get(std::string_view name) const {
    auto it = variables_.find(name);
    if (it == variables_.end()) return std::nullopt;
    return std::string_view(it->second);
}

std::string Environment::value(std::string_view name) const {
    auto found = get(name);
    return found ? std::string(*found) : std::string();
}

void Environment::unset(std::string_view name) {
    auto it = variables_.find(name);
    if (it != variables_.end()) variables_.erase(it);
}

}  // namespace relayden
