/*
 * Keeps one process-wide `MappingEnvironment` behind a mutex. Readers copy the `shared_ptr` under
 * the lock and call its functions after releasing it, so a swap during a call cannot destroy the
 * environment in use. `ScopedMappingEnvironment` swaps a new one in and puts the old one back.
 */
#include "tools/MappingEnvironment.h"

#include <mutex>

#include "support/Clock.h"
#include "support/Ids.h"
#include "support/XDGFolders.h"

namespace relayden::OpenAICompatibility {

namespace {

std::mutex& environmentLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<const MappingEnvironment>& currentEnvironment() {
    // Built on first use from the process environment.
    static std::shared_ptr<const MappingEnvironment> current =
        std::make_shared<const MappingEnvironment>(MappingEnvironment::system());
    return current;
}

}  // namespace

MappingEnvironment MappingEnvironment::system(const Environment& environment) {
    auto home = XDGFolders::homeDirectory(environment);
    // The home folder is read once and captured by value; an empty home becomes "/".
    return MappingEnvironment{[home = home.empty() ? std::string("/") : home.string()] { return home; },
                              [] { return clock::nowSeconds(); }, [] { return ids::uuidString(); }};
}

std::shared_ptr<const MappingEnvironment> mappingEnvironment() {
    std::lock_guard guard(environmentLock());
    return currentEnvironment();
}

std::string mappingHomeFolder() { return mappingEnvironment()->homeFolder(); }
std::int64_t mappingNowSeconds() { return mappingEnvironment()->nowSeconds(); }
std::string mappingUUIDString() { return mappingEnvironment()->uuidString(); }

ScopedMappingEnvironment::ScopedMappingEnvironment(MappingEnvironment environment) {
    auto fallback = MappingEnvironment::system();
    if (!environment.homeFolder) environment.homeFolder = fallback.homeFolder;
    if (!environment.nowSeconds) environment.nowSeconds = fallback.nowSeconds;
    if (!environment.uuidString) environment.uuidString = fallback.uuidString;
    // Filled and allocated before taking the lock, so reading the system fallback happens
    // unlocked.
    auto installed = std::make_shared<const MappingEnvironment>(std::move(environment));
    std::lock_guard guard(environmentLock());
    previous_ = currentEnvironment();
    currentEnvironment() = std::move(installed);
}

ScopedMappingEnvironment::~ScopedMappingEnvironment() {
    std::lock_guard guard(environmentLock());
    // Restores whatever was current at construction, so nested scopes must end in reverse order of
    // creation.
    currentEnvironment() = std::move(previous_);
}

}  // namespace relayden::OpenAICompatibility
