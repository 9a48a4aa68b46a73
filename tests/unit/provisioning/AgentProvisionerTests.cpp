/*
 * Checks AgentProvisioner against temporary folders: status text for an existing provider
 * configuration, the config home rule, the order of visible integrations, install and a repeat
 * installAll that changes nothing, stopping at the first error, folder variables that move an
 * agent's files, and files that cannot be read. Every provisioner but one is built from an
 * explicit home and environment. Status only reads, install writes, and the tests check that both
 * name the same file and give the same refusals.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>

#include "model/RelaydenError.h"
#include "provisioning/AgentProvisioner.h"
#include "support/Text.h"
#include "testlib/TestSupport.h"

using namespace relayden;
using relayden::testing::TempDir;
namespace fs = std::filesystem;

namespace {

TEST(AgentProvisioner, ProviderStatusDetail) {
    RelaydenSettings settings;  // port 8787
    struct Case {
        std::string text;
        std::string expected;
    };
    // Detection is by substring: the exact local base URL for the settings' port means an update
    // is needed and wins over a hosted marker; a hosted marker means hosted; any other local URL,
    // or the name in lowercase or capitalized form, means a different local URL; the all-caps name
    // or an https scheme on the loopback address counts as nothing found.
    const Case cases[] = {
        {"", "Ready to install"},
        {"{\"provider\": {\"other\": {}}}", "Ready to install"},
        {"\"baseURL\": \"http://127.0.0.1:8787/v1\"", "Provider needs update"},
        // The current base URL wins over a hosted marker.
        {"http://127.0.0.1:8787/v1 https://api.relayden.dev/opencode/v1", "Provider needs update"},
        {"https://api.relayden.dev/v1", "Provider points at a hosted API"},
        {"https://example.com/opencode/v1", "Provider points at a hosted API"},
        {"https://example.com/opencodev2/v1", "Provider points at a hosted API"},
        {"http://127.0.0.1:9999/v1", "Provider found with a different local URL"},
        {"http://127.0.0.1:8787/v2", "Provider found with a different local URL"},
        {"http://localhost:8787/v1", "Provider found with a different local URL"},
        {"\"relayden\": {}", "Provider found with a different local URL"},
        {"Relayden", "Provider found with a different local URL"},
        {"RELAYDEN", "Ready to install"},
        {"https://127.0.0.1:8787/v1", "Ready to install"},
    };
    for (const auto& c : cases) EXPECT_EQ(AgentProvisioner::providerStatusDetail(c.text, settings), c.expected) << c.text;
}

TEST(AgentProvisioner, ConfigHomeFollowsTheXDGRule) {
    struct Case {
        std::optional<std::string> xdg;
        std::string expected;
    };
    // XDG_CONFIG_HOME counts only when it trims to an absolute path; unset, blank or relative
    // values fall back to .config under the home.
    const Case cases[] = {
        {std::nullopt, "/home/u/.config"},
        {"", "/home/u/.config"},
        {"   ", "/home/u/.config"},
        {"relative/conf", "/home/u/.config"},
        {"/xdg/conf", "/xdg/conf"},
        {"  /xdg/conf \n", "/xdg/conf"},
    };
    for (const auto& c : cases) {
        Environment env;
        if (c.xdg) env.set("XDG_CONFIG_HOME", *c.xdg);
        EXPECT_EQ(AgentProvisioner("/home/u", env).configHomeDirectory(), fs::path(c.expected)) << c.xdg.value_or("-");
    }
}

TEST(AgentProvisioner, ForCurrentUserHasAnAbsoluteHome) {
    // Uses the real user, so it only checks that the home it found is absolute.
    EXPECT_TRUE(AgentProvisioner::forCurrentUser().homeDirectory().is_absolute());
}

TEST(AgentProvisioner, StatusesAreTheSixVisibleAgentsInOrder) {
    TempDir home;
    AgentProvisioner provisioner(home.path(), {});
    auto statuses = provisioner.statuses(RelaydenSettings());
    std::vector<AgentIntegrationID> ids;
    for (const auto& s : statuses) ids.push_back(s.id);
    // Statuses list six integrations in a fixed order, fewer than allCases holds.
    EXPECT_EQ(ids, (std::vector<AgentIntegrationID>{AgentIntegrationID::opencode, AgentIntegrationID::codex,
                                                    AgentIntegrationID::vscode, AgentIntegrationID::cline,
                                                    AgentIntegrationID::kilo, AgentIntegrationID::pi}));
    // Asking for statuses writes nothing.
    EXPECT_TRUE(fs::is_empty(home.path()));
}

TEST(AgentProvisioner, EveryIntegrationAnswersStatusAndInstall) {
    TempDir home;
    AgentProvisioner provisioner(home.path(), {});
    RelaydenSettings settings;
    // Every integration must report that it can install on an empty home and be installed right
    // after its own install.
    for (AgentIntegrationID id : AgentIntegration::allCases()) {
        AgentIntegrationStatus status = provisioner.status(id, settings);
        EXPECT_EQ(status.id, id);
        EXPECT_TRUE(status.canInstall) << AgentIntegration::rawValue(id);
        provisioner.install(id, settings);
        EXPECT_TRUE(provisioner.status(id, settings).installed) << AgentIntegration::rawValue(id);
    }
}

TEST(AgentProvisioner, InstallAllThenNothingChanges) {
    TempDir home;
    // Pointing XDG_CONFIG_HOME inside the temporary folder keeps config-home files there too.
    AgentProvisioner provisioner(home.path(), {{"XDG_CONFIG_HOME", (home.path() / "xdg").string()}});
    RelaydenSettings settings;
    auto installed = provisioner.installAll(settings);
    // An integration may be left uninstalled only when it says it cannot install.
    for (const auto& s : installed) EXPECT_TRUE(s.installed || !s.canInstall) << AgentIntegration::rawValue(s.id);

    // Path and modification time of each file, so the second run can be shown to rewrite nothing.
    std::vector<std::pair<fs::path, fs::file_time_type>> before;
    for (const auto& e : fs::recursive_directory_iterator(home.path()))
        if (e.is_regular_file()) before.emplace_back(e.path(), e.last_write_time());
    // The repeat also returns equal statuses.
    EXPECT_EQ(provisioner.installAll(settings), installed);
    std::vector<std::pair<fs::path, fs::file_time_type>> after;
    for (const auto& e : fs::recursive_directory_iterator(home.path()))
        if (e.is_regular_file()) after.emplace_back(e.path(), e.last_write_time());
    // Sorting removes any dependence on directory iteration order.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);
}

TEST(AgentProvisioner, InstallAllStopsAtTheFirstError) {
    TempDir home;
    fs::path xdg = home.path() / "xdg";
    fs::create_directories(xdg / "opencode");
    // A JSON array where the first integration expects a configuration object makes its install
    // throw.
    std::ofstream(xdg / "opencode" / "opencode.json") << "[]";
    AgentProvisioner provisioner(home.path(), {{"XDG_CONFIG_HOME", xdg.string()}});
    EXPECT_THROW(provisioner.installAll(RelaydenSettings()), RelaydenError);
    // opencode comes first; nothing after it was written.
    EXPECT_FALSE(fs::exists(xdg / "kilo"));
    EXPECT_FALSE(fs::exists(home.path() / ".pi"));
}

// Snapshot of every file under a folder: path, kind and bytes.
std::map<std::string, std::string> filesUnder(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        // Links are recorded by their target and not followed, pipes by a marker so they are never
        // opened; directories are left out.
        if (e.is_symlink()) files[e.path().string()] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_fifo()) files[e.path().string()] = "<pipe>";
        else if (e.is_regular_file()) files[e.path().string()] = relayden::testing::readFile(e.path());
    }
    return files;
}

// Configuration files (relative to the temporary folder, config home "xdg") of every agent
// that its install reads, and whether the status reads it before anything else decides.
struct AgentFile {
    AgentIntegrationID id;
    std::string path;
    bool statusReads = true;
};
// Each row names one file, so integrations with several files appear more than once.
const AgentFile agentFiles[] = {
    {AgentIntegrationID::opencode, "xdg/opencode/opencode.json"},
    {AgentIntegrationID::codex, ".codex/config.toml"},
    {AgentIntegrationID::vscode, "xdg/Code/User/chatLanguageModels.json"},
    {AgentIntegrationID::cline, ".cline/data/globalState.json"},
    {AgentIntegrationID::cline, ".cline/data/secrets.json", false},
    {AgentIntegrationID::kilo, "xdg/kilo/kilo.jsonc"},
    {AgentIntegrationID::pi, ".pi/agent/models.json"},
    {AgentIntegrationID::continueDev, ".continue/config.yaml"},
    {AgentIntegrationID::aider, ".aider.conf.yml"},
    // Read only once the configuration names our files.
    {AgentIntegrationID::aider, ".aider.model.settings.yml", false},
    {AgentIntegrationID::roo, "xdg/Code/User/settings.json"},
    // Below the file the install writes, or beside it: read all the same.
    {AgentIntegrationID::opencode, "xdg/opencode/config.json"},
    {AgentIntegrationID::kilo, "xdg/kilo/config.json"},
    {AgentIntegrationID::codex, ".codex/relayden.config.toml"},
};

// Agents whose folder a variable moves: the status checks, and the install writes, the
// file where the agent will read, and the file the status names is that one. A relative
// value, which the agent takes from the folder it starts in, is refused and said.
TEST(AgentProvisioner, AgentsReadWhereTheirFolderVariablesSay) {
    struct Case {
        AgentIntegrationID id;
        std::string variable, value;  // "@" stands for the temporary folder
        std::string file;             // where the agent reads, under the temporary folder
        std::string defaultFile;      // where it reads without the variable
    };
    // The cases cover absolute values, a ~ value taken from the home, surrounding whitespace
    // trimmed, a data-folder variable that stands for the data folder itself, and an empty value.
    const Case cases[] = {
        {AgentIntegrationID::codex, "CODEX_HOME", "@/home/.config/codex", "home/.config/codex/config.toml",
         "home/.codex/config.toml"},
        {AgentIntegrationID::pi, "PI_CODING_AGENT_DIR", "@/pi-agent", "pi-agent/models.json",
         "home/.pi/agent/models.json"},
        {AgentIntegrationID::pi, "PI_CODING_AGENT_DIR", "~/agents/pi", "home/agents/pi/models.json",
         "home/.pi/agent/models.json"},
        {AgentIntegrationID::cline, "CLINE_DIR", " @/cline-home\n", "cline-home/data/globalState.json",
         "home/.cline/data/globalState.json"},
        {AgentIntegrationID::cline, "CLINE_DATA_DIR", "@/cline-data", "cline-data/globalState.json",
         "home/.cline/data/globalState.json"},
        {AgentIntegrationID::continueDev, "CONTINUE_GLOBAL_DIR", "@/continue", "continue/config.yaml",
         "home/.continue/config.yaml"},
        // An empty value is no value.
        {AgentIntegrationID::codex, "CODEX_HOME", "", "home/.codex/config.toml", "home/.codex/config.toml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable + "=" + c.value);
        TempDir dir;
        const fs::path home = dir.path() / "home";
        fs::create_directories(home);
        // Substitutes the temporary folder for each @.
        const std::string value = relayden::text::replaceAll(c.value, "@", dir.path().string());
        AgentProvisioner provisioner(home, {{"XDG_CONFIG_HOME", (dir.path() / "xdg").string()}, {c.variable, value}});
        const fs::path file = dir.path() / c.file;
        // The status names the moved file before anything exists.
        EXPECT_EQ(provisioner.status(c.id, RelaydenSettings()).configPath, file.string());
        provisioner.install(c.id, RelaydenSettings());
        const auto status = provisioner.status(c.id, RelaydenSettings());
        EXPECT_TRUE(status.installed) << status.detail;
        EXPECT_EQ(status.configPath, file.string());
        EXPECT_TRUE(fs::is_regular_file(file));
        // When the variable moves the file, the default place must stay unwritten.
        if (c.defaultFile != c.file) {
            EXPECT_FALSE(fs::exists(dir.path() / c.defaultFile));
        }
    }

    TempDir dir;
    for (const auto& [id, variable] : {std::pair{AgentIntegrationID::codex, "CODEX_HOME"},
                                       std::pair{AgentIntegrationID::pi, "PI_CODING_AGENT_DIR"},
                                       std::pair{AgentIntegrationID::cline, "CLINE_DIR"},
                                       std::pair{AgentIntegrationID::continueDev, "CONTINUE_GLOBAL_DIR"}}) {
        SCOPED_TRACE(variable);
        // A relative value must be refused by both calls with the same sentence.
        AgentProvisioner provisioner(dir.path(), {{variable, "agent/home"}});
        const std::string said = std::string(variable) +
                                 " is a relative path (agent/home): set an absolute one, so that Relayden writes "
                                 "where the agent reads.";
        const auto status = provisioner.status(id, RelaydenSettings());
        EXPECT_EQ(status, (AgentIntegrationStatus{id, false, std::nullopt, said, false}));
        // The install must throw a RelaydenError; returning normally fails the test.
        try {
            provisioner.install(id, RelaydenSettings());
            ADD_FAILURE() << "installed";
        } catch (const RelaydenError& e) {
            EXPECT_EQ(std::string(e.what()), said);
        }
        // Neither call created anything in the folder.
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

// Something where a configuration belongs that cannot be read as its text: the status
// says it could not check the file (with what the system said, as the install says it),
// names that file, and never claims "Ready to install"; the install refuses and writes
// nothing. A pipe never blocks either of them.
TEST(AgentProvisioner, FilesItCannotReadAreSaidByStatusAndInstallAlike) {
    struct Kind {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string detail;    // the status's
        std::string refusal;   // the install's, "@" standing for the file
        bool jsonOnly = false;
    };
    // Four kinds: a pipe; a link whose target is its own name, so resolving it loops; a comment
    // holding one byte that is not UTF-8; and broken JSON, tried only on JSON files. The JSON
    // refusal is only a prefix, as the parser's message goes on after the column.
    const Kind kinds[] = {
        {"a pipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         "Could not check the config file: it is not a regular file", "Could not read @: it is not a regular file."},
        {"a circle of links", [](const fs::path& file) { fs::create_symlink(file.filename(), file); },
         "Could not check the config file: Too many levels of symbolic links", "@: Too many levels of symbolic links"},
        // "café" in Latin-1 in a comment.
        {"a Latin-1 byte",
         [](const fs::path& file) {
             // Picks the comment syntax by file extension.
             const bool json = file.extension() == ".json" || file.extension() == ".jsonc";
             std::ofstream(file, std::ios::binary) << (json ? "{\n  // caf\xe9\n}\n" : "# caf\xe9\n");
         },
         "Could not check the config file", "Could not read @: it is not UTF-8 text."},
        {"JSON that does not parse",
         [](const fs::path& file) { std::ofstream(file, std::ios::binary) << "{\"provider\": {,}}"; },
         "Could not check the config file", "@: line 1, column 15: ", true},
    };
    for (const auto& kind : kinds) {
        for (const auto& agent : agentFiles) {
            const std::string extension = fs::path(agent.path).extension().string();
            // Broken JSON is tried only on files with a JSON extension.
            if (kind.jsonOnly && extension != ".json" && extension != ".jsonc") continue;
            SCOPED_TRACE(std::string(kind.name) + " at " + agent.path);
            TempDir home;
            const fs::path file = home.path() / agent.path;
            fs::create_directories(file.parent_path());
            kind.make(file);
            // Snapshot taken before either call, to show that neither changes anything.
            const auto before = filesUnder(home.path());
            AgentProvisioner provisioner(home.path(), {{"XDG_CONFIG_HOME", (home.path() / "xdg").string()}});
            // Runs both calls on another thread, so that a blocking open of the pipe shows as a
            // timeout instead of hanging the test.
            auto work = std::async(std::launch::async, [&] {
                auto status = provisioner.status(agent.id, RelaydenSettings());
                std::string error = "no error";
                try {
                    provisioner.install(agent.id, RelaydenSettings());
                } catch (const std::exception& e) {
                    error = e.what();
                }
                return std::make_pair(status, error);
            });
            if (work.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                // Let the blocked open return, so that the test can end.
                int fd = ::open(file.c_str(), O_RDWR | O_NONBLOCK);
                // Waits for the worker before closing, so the descriptor stays open while the
                // blocked open returns.
                work.wait();
                ::close(fd);
                ADD_FAILURE() << "blocked on the pipe";
                // The remaining checks for this file are skipped.
                continue;
            }
            auto [status, error] = work.get();
            EXPECT_FALSE(status.installed);
            EXPECT_NE(status.detail, "Ready to install");
            // Only files the status reads first must show the kind's detail and path; for the
            // others the status just must not claim readiness.
            if (agent.statusReads) {
                EXPECT_EQ(status.detail, kind.detail);
                EXPECT_EQ(status.configPath, file.string());
                // The status still allows an install; the refusal comes from install itself.
                EXPECT_TRUE(status.canInstall);
            }
            const std::string refusal = relayden::text::replaceAll(kind.refusal, "@", file.string());
            // Compares only the leading part, since the parser's message after the column is not
            // pinned.
            EXPECT_EQ(error.substr(0, refusal.size()), refusal) << error;
            // Nothing under the folder changed, links and pipes included.
            EXPECT_EQ(filesUnder(home.path()), before);
        }
    }
}

}  // namespace
