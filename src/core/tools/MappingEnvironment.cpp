#include "tools/MappingEnvironment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "support/Clock.h"
#include "support/Ids.h"

namespace relayden::OpenAICompatibility {

namespace {

std::string systemHomeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

std::mutex& environmentLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<const MappingEnvironment>& currentEnvironment() {
    static std::shared_ptr<const MappingEnvironment> current =
        std::make_shared<const MappingEnvironment>(MappingEnvironment::system());
    return current;
}

}  // namespace

MappingEnvironment MappingEnvironment::system() {
    return MappingEnvironment{systemHomeFolder, [] { return clock::nowSeconds(); }, [] { return ids::uuidString(); }};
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
    auto installed = std::make_shared<const MappingEnvironment>(std::move(environment));
    std::lock_guard guard(environmentLock());
    previous_ = currentEnvironment();
    currentEnvironment() = std::move(installed);
}

ScopedMappingEnvironment::~ScopedMappingEnvironment() {
    std::lock_guard guard(environmentLock());
    currentEnvironment() = std::move(previous_);
}

}  // namespace relayden::OpenAICompatibility
