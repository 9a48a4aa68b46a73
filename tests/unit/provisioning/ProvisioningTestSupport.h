#pragma once
// A provisioner over a temporary home and config home, with file helpers.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include "model/RelaydenError.h"
#include "provisioning/AgentProvisioner.h"
#include "support/JSONReader.h"
#include "testlib/TestSupport.h"

namespace relayden::testing {

struct ProvisionerHome {
    TempDir dir;
    std::filesystem::path home = dir.path() / "home";
    std::filesystem::path xdg = dir.path() / "xdg";
    AgentProvisioner provisioner{home, {{"XDG_CONFIG_HOME", xdg.string()}}, ConfigFileAccess([] { return 77; })};

    static void write(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    // As the agents read them: comments and trailing commas allowed.
    static JSONValue json(const std::filesystem::path& file) {
        return JSONReader::parse(readFile(file), {.allowComments = true, .allowTrailingCommas = true});
    }
    std::size_t backups(const std::filesystem::path& file) const {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
            if (e.path().filename().string().rfind(file.filename().string() + ".relayden-backup.", 0) == 0) ++n;
        return n;
    }
};

// A disk that fills up: no file of this process grows past `bytes` (the signal ignored,
// so that the write fails with EFBIG instead).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : handler_(::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        struct rlimit small = previous_;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::signal(SIGXFSZ, handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit previous_;
    sighandler_t handler_;
};

inline std::string installError(const AgentProvisioner& provisioner, AgentIntegrationID id,
                                const RelaydenSettings& settings) {
    try {
        provisioner.install(id, settings);
    } catch (const RelaydenError& e) {
        return e.what();
    }
    return "";
}

inline RelaydenSettings settingsOnPort(std::uint16_t port) {
    RelaydenSettings s;
    s.port = port;
    return s;
}

}  // namespace relayden::testing
