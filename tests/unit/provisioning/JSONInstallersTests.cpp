// Every installer that edits a user's JSON file, over one table of files as users keep
// them: after an install the file loads, every line the user wrote is still there byte
// for byte (a comma may be added after the line our entry follows), and the status reads
// installed; a file that does not load is refused with its path, line and column and
// left byte-identical.

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "provisioning/JSONCFiles.h"
#include "provisioning/OpenCodeIntegration.h"
#include "support/Text.h"
#include "unit/provisioning/ProvisioningTestSupport.h"

using namespace relayden;
using namespace relayden::testing;
namespace fs = std::filesystem;

namespace {

struct JSONAgent {
    AgentIntegrationID id;
    std::function<fs::path(const ProvisionerHome&)> file;
    const char* ownKey;  // a top-level member the install writes
    bool list = false;   // the file holds a list, not an object
    bool emptyIsEmptyObject = false;  // the agent reads a file of no bytes as {}
    // What of JSON with comments the agent's own reader takes.
    JSONReadOptions reads = {.allowComments = true, .allowTrailingCommas = true};
};

// pi strips "//" comments and trailing commas before JSON.parse; Cline uses JSON.parse alone.
constexpr JSONReadOptions kPiReads{.allowComments = true, .allowBlockComments = false, .allowTrailingCommas = true};
constexpr JSONReadOptions kPlainJSON{};

const JSONAgent kAgents[] = {
    {AgentIntegrationID::opencode, [](const ProvisionerHome& h) { return h.xdg / "opencode" / "opencode.json"; },
     "provider", false, true},
    {AgentIntegrationID::kilo, [](const ProvisionerHome& h) { return h.xdg / "kilo" / "kilo.jsonc"; }, "provider",
     false, true},
    {AgentIntegrationID::pi, [](const ProvisionerHome& h) { return h.home / ".pi" / "agent" / "models.json"; }, "providers",
     false, false, kPiReads},
    {AgentIntegrationID::cline, [](const ProvisionerHome& h) { return h.home / ".cline" / "data" / "globalState.json"; },
     "openAiBaseUrl", false, false, kPlainJSON},
    {AgentIntegrationID::roo, [](const ProvisionerHome& h) { return h.xdg / "Code" / "User" / "settings.json"; },
     "roo-cline.autoImportSettingsPath", false, true},
    {AgentIntegrationID::aider, [](const ProvisionerHome& h) { return h.home / ".aider.model.metadata.json"; },
     "openai/composer-2.5"},
    {AgentIntegrationID::vscode,
     [](const ProvisionerHome& h) { return h.xdg / "Code" / "User" / "chatLanguageModels.json"; }, "", true},
};

struct Home {
    const char* name;
    const char* object;  // the file for agents whose file holds an object
    const char* list;    // for those whose file holds a list
};

const Home kHomes[] = {
    {"comments, trailing commas and a 64-bit id",
     "{\n  // my settings\n  \"id\": 18446744073709551615, /* exact */\n  \"theme\": \"dark\",\n}\n",
     "[\n  // mine\n  {\"name\": \"Mine\", \"id\": 18446744073709551615},\n]\n"},
    {"CR LF and tabs", "{\r\n\t\"theme\": \"dark\"\r\n}\r\n", "[\r\n\t{\"name\": \"Mine\"}\r\n]\r\n"},
    {"a one-line file", "{\"theme\": \"dark\"}", "[{\"name\": \"Mine\"}]"},
    {"an empty object with a comment", "{\n  // nothing yet\n}\n", "[\n  // nothing yet\n]\n"},
    // Read as {} by the agents that do so; refused for the others below.
    {"an empty file", "", ""},
};

bool readsAs(const std::string& text, const JSONReadOptions& options) {
    try {
        JSONReader::parse(text, options);
        return true;
    } catch (const JSONReadError&) {
        return false;
    }
}

// Every line of `before`, in order and byte for byte, ignoring commas.
void expectLinesKept(const std::string& before, const std::string& after) {
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        for (const auto& line : text::components(text, "\n")) out.push_back(text::replaceAll(line, ",", ""));
        return out;
    };
    const auto wanted = lines(before), have = lines(after);
    std::size_t at = 0;
    for (const auto& line : wanted) {
        std::size_t found = at;
        // A one-line file gets our entry on its line: the line's start and end stay.
        while (found < have.size() && have[found] != line &&
               !(wanted.size() == 1 && text::startsWith(have[found], line.substr(0, line.size() - 1))))
            ++found;
        ASSERT_LT(found, have.size()) << "lost: " << line << "\n" << after;
        at = found + 1;
    }
}

TEST(JSONInstallers, UsersFilesKeepEveryLine) {
    for (const auto& agent : kAgents) {
        for (const auto& home : kHomes) {
            const std::string before = agent.list ? home.list : home.object;
            if (before.empty() && !agent.emptyIsEmptyObject) continue;
            SCOPED_TRACE(std::string(AgentIntegration::displayName(agent.id)) + ": " + home.name);
            ProvisionerHome h;
            const fs::path file = agent.file(h);
            h.write(file, before);
            if (!before.empty() && !readsAs(before, agent.reads)) {
                // What the agent would drop is refused, and the status says where, in the same words.
                const auto status = h.provisioner.status(agent.id, RelaydenSettings());
                EXPECT_FALSE(status.installed);
                ASSERT_TRUE(status.detail.starts_with(file.filename().string() + ", line ")) << status.detail;
                EXPECT_EQ(installError(h.provisioner, agent.id, RelaydenSettings()),
                          file.string() + ": " + status.detail.substr(file.filename().string().size() + 2));
                EXPECT_EQ(readFile(file), before);
                continue;
            }
            h.provisioner.install(agent.id, RelaydenSettings());
            const std::string after = readFile(file);
            auto loaded = readJSONCFile(file);
            ASSERT_TRUE(loaded) << after;
            EXPECT_TRUE(agent.list ? loaded->isArray() : loaded->get(agent.ownKey) != nullptr) << after;
            if (!before.empty()) expectLinesKept(before, after);
            EXPECT_EQ(text::contains(after, "\r\n"), text::contains(before, "\r\n"));
            if (text::contains(before, "\r\n")) {
                EXPECT_EQ(text::replaceAll(after, "\r\n", "").find('\n'), std::string::npos);
            }
            EXPECT_TRUE(h.provisioner.status(agent.id, RelaydenSettings()).installed) << after;
            EXPECT_EQ(h.backups(file), 1u);

            // Installing again changes nothing.
            h.provisioner.install(agent.id, RelaydenSettings());
            EXPECT_EQ(readFile(file), after);
        }
    }
}

TEST(JSONInstallers, FilesThatDoNotLoadAreRefusedAndLeftAsTheyWere) {
    const std::pair<const char*, const char*> broken[] = {
        {"{\n  \"a\": 1\n  \"b\": 2\n}", "line 3, column 3: expected \",\" or \"}\""},
        {"{\"a\": 1} /* open", "line 1, column 10: a comment is not closed"},
        {"", "line 1, column 1: the text is empty"},
    };
    for (const auto& agent : kAgents) {
        for (const auto& [text, where] : broken) {
            if (std::string_view(text).empty() && agent.emptyIsEmptyObject) continue;
            SCOPED_TRACE(std::string(AgentIntegration::displayName(agent.id)) + ": " + text);
            ProvisionerHome h;
            const fs::path file = agent.file(h);
            h.write(file, text);
            EXPECT_EQ(installError(h.provisioner, agent.id, RelaydenSettings()), file.string() + ": " + where);
            EXPECT_EQ(readFile(file), text);
            EXPECT_EQ(h.backups(file), 0u);
            EXPECT_FALSE(h.provisioner.status(agent.id, RelaydenSettings()).installed);
        }
    }
}

// A file shared with a dotfiles folder (or between editors) through a hard link stays one
// file under both names, showing the installed text.
TEST(JSONInstallers, AHardLinkedFileStaysOneFile) {
    for (const auto& agent : kAgents) {
        SCOPED_TRACE(AgentIntegration::displayName(agent.id));
        ProvisionerHome h;
        const fs::path file = agent.file(h), dots = h.dir.path() / "dots" / file.filename();
        h.write(dots, agent.list ? "[{\"name\": \"Mine\"}]\n" : "{\"theme\": \"dark\"}\n");
        fs::create_directories(file.parent_path());
        fs::create_hard_link(dots, file);
        h.provisioner.install(agent.id, RelaydenSettings());
        EXPECT_TRUE(fs::equivalent(file, dots));
        EXPECT_EQ(fs::hard_link_count(file), 2u);
        EXPECT_EQ(readFile(dots), readFile(file));
        EXPECT_TRUE(h.provisioner.status(agent.id, RelaydenSettings()).installed) << readFile(file);
        EXPECT_EQ(h.backups(file), 1u);
    }
}

// Another program rewrites opencode.json every few milliseconds, each version built from
// what it reads, written whole and renamed into place, while installs run and meet its
// changes: none of its changes is undone by an install built from an older text. Each
// install lands whole or is refused; once the program stops, an install lands beside its
// last change.
TEST(JSONInstallers, AConcurrentWriterKeepsEveryChange) {
    ProvisionerHome h;
    const fs::path file = h.xdg / "opencode" / "opencode.json";
    h.write(file, "{\n  \"writer\": 0\n}\n");
    std::atomic<bool> installing{true};
    std::atomic<long> changes{0};
    std::vector<std::string> undone;
    std::thread writer([&] {
        for (long k = 1; installing; ++k) {
            const std::string text = readFile(file);
            const std::string mine = "\"writer\": " + std::to_string(k - 1);
            if (!text::contains(text, mine + "\n") && !text::contains(text, mine + ",")) {
                undone.push_back(text);
                break;
            }
            const std::string next = text::replaceAll(text, mine, "\"writer\": " + std::to_string(k));
            const fs::path temporary = file.string() + ".writer";
            std::ofstream(temporary, std::ios::binary) << next;
            fs::rename(temporary, file);
            changes = k;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Installs run as AgentProvisioner::install runs them, counting their attempts, until
    // at least one met a change and was made again from it. Each changes the file (the
    // port goes back and forth), so that each has something to write.
    int installs = 0, attempts = 0, landed = 0;
    for (; installs < 100 || (attempts == installs && installs < 20000); ++installs) {
        const RelaydenSettings settings = settingsOnPort(static_cast<std::uint16_t>(8787 + installs % 2));
        try {
            ConfigFileAccess::installRetryingChanges([&] {
                ++attempts;
                installOpenCode(h.provisioner, settings);
            });
            ++landed;
        } catch (const RelaydenError&) {
        }
    }
    installing = false;
    writer.join();
    EXPECT_GT(attempts, installs) << "no install met a change of the writer's";
    EXPECT_TRUE(undone.empty()) << "after " << changes << " changes and " << landed << " installs:\n"
                                << (undone.empty() ? "" : undone.front());
    h.provisioner.install(AgentIntegrationID::opencode, RelaydenSettings());
    EXPECT_EQ(h.json(file).get("writer")->integerValue(), changes.load());
    EXPECT_TRUE(h.provisioner.status(AgentIntegrationID::opencode, RelaydenSettings()).installed);
}

// A file that changes under every attempt is refused with its path, left as the other
// program wrote it, and nothing of the install is left behind.
TEST(JSONInstallers, AFileThatKeepsChangingIsRefused) {
    ProvisionerHome h;
    const fs::path file = h.xdg / "opencode" / "opencode.json";
    h.write(file, "{\"writer\": 0}");
    int writes = 0;
    // The clock is read between an install's checks and its writes.
    AgentProvisioner provisioner(h.home, {{"XDG_CONFIG_HOME", h.xdg.string()}}, ConfigFileAccess([&] {
                                     h.write(file, "{\"writer\": " + std::to_string(++writes) + "}");
                                     return 5;
                                 }));
    EXPECT_EQ(installError(provisioner, AgentIntegrationID::opencode, RelaydenSettings()),
              file.string() +
                  " kept changing while Relayden edited it (another program is writing it), so it was left as that "
                  "program wrote it. Install again when it is done.");
    EXPECT_EQ(readFile(file), "{\"writer\": 3}");
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

// As the agents read them: a commented-out copy of our entry, or a later duplicate of
// a member that holds it, is not an installed entry.
TEST(JSONInstallers, CommentedOutOrOverriddenEntriesAreNotInstalled) {
    for (const auto& agent : kAgents) {
        if (agent.list) continue;
        SCOPED_TRACE(AgentIntegration::displayName(agent.id));
        ProvisionerHome h;
        const fs::path file = agent.file(h);
        h.provisioner.install(agent.id, RelaydenSettings());
        const std::string installed = readFile(file);
        ASSERT_TRUE(h.provisioner.status(agent.id, RelaydenSettings()).installed);

        h.write(file, "/*\n" + installed + "\n*/\n{}\n");
        EXPECT_FALSE(h.provisioner.status(agent.id, RelaydenSettings()).installed);
        h.write(file, "// " + text::replaceAll(installed, "\n", "\n// ") + "\n{}\n");
        EXPECT_FALSE(h.provisioner.status(agent.id, RelaydenSettings()).installed);

        std::string duplicated = installed;
        duplicated.insert(duplicated.rfind('}'), ",\n  \"" + std::string(agent.ownKey) + "\": {}\n");
        h.write(file, duplicated);
        EXPECT_FALSE(h.provisioner.status(agent.id, RelaydenSettings()).installed);
    }
}

// Every file of the home, so that a refused install can be seen to have written nothing.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        files[entry.path().string()] = entry.is_regular_file() ? readFile(entry.path()) : "(not a file)";
    return files;
}

TEST(JSONInstallers, AMultiFileInstallFailingOnItsLastFileWritesNothing) {
    struct Case {
        const char* name;
        AgentIntegrationID id;
        std::function<void(ProvisionerHome&)> setUp;
    };
    const Case cases[] = {
        {"Cline's secrets do not load", AgentIntegrationID::cline,
         [](ProvisionerHome& h) {
             h.write(h.home / ".cline/data/globalState.json", "{\"mode\": \"act\"}");
             h.write(h.home / ".cline/data/secrets.json", "{\"anthropicApiKey\": \"sk-user\"");
         }},
        {"Cline's secrets are a folder", AgentIntegrationID::cline,
         [](ProvisionerHome& h) { fs::create_directories(h.home / ".cline/data/secrets.json"); }},
        {"Cline's providers file does not load", AgentIntegrationID::cline,
         [](ProvisionerHome& h) { h.write(h.home / ".cline/data/settings/providers.json", "{,}"); }},
        {"Roo's editor settings do not load", AgentIntegrationID::roo,
         [](ProvisionerHome& h) { h.write(h.xdg / "Code/User/settings.json", "{\"editor.fontSize\": }"); }},
        {"Aider's config does not load", AgentIntegrationID::aider,
         [](ProvisionerHome& h) {
             h.write(h.home / ".aider.model.metadata.json", "{\n  // mine\n}\n");
             h.write(h.home / ".aider.conf.yml", "model: [\n");
         }},
        {"OpenCode's deny-list file does not load", AgentIntegrationID::opencode,
         [](ProvisionerHome& h) {
             h.write(h.xdg / "opencode/config.json", "{\"disabled_providers\": [\"relayden\"] x}");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProvisionerHome h;
        fs::create_directories(h.home);
        fs::create_directories(h.xdg);
        c.setUp(h);
        const auto before = snapshot(h.dir.path());
        EXPECT_ANY_THROW(h.provisioner.install(c.id, RelaydenSettings()));
        EXPECT_EQ(snapshot(h.dir.path()), before);
    }
}

}  // namespace
