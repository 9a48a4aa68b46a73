#pragma once
// The outside facts the tool-call mapping reads: the user's home folder (for
// "~" paths), the wall clock (log names of detached commands) and fresh UUIDs
// (last-resort here-document delimiters). Tests replace them to get exact output.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "support/Environment.h"

namespace relayden::OpenAICompatibility {

struct MappingEnvironment {
    std::function<std::string()> homeFolder{};
    // Whole seconds since 1970-01-01 UTC.
    std::function<std::int64_t()> nowSeconds{};
    // Upper-case hyphenated UUID text.
    std::function<std::string()> uuidString{};

    // $HOME when absolute, else the password database, else "/"; the system clock; getrandom UUIDs.
    static MappingEnvironment system(const Environment& environment = Environment::process());
};

// The environment in force for every thread.
std::shared_ptr<const MappingEnvironment> mappingEnvironment();

std::string mappingHomeFolder();
std::int64_t mappingNowSeconds();
std::string mappingUUIDString();

// Installs an environment for its lifetime and restores the previous one.
// Members left empty fall back to the system's.
class ScopedMappingEnvironment {
public:
    explicit ScopedMappingEnvironment(MappingEnvironment environment);
    ~ScopedMappingEnvironment();
    ScopedMappingEnvironment(const ScopedMappingEnvironment&) = delete;
    ScopedMappingEnvironment& operator=(const ScopedMappingEnvironment&) = delete;

private:
    std::shared_ptr<const MappingEnvironment> previous_;
};

}  // namespace relayden::OpenAICompatibility
