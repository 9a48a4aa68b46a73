// Lived-in homes through a change of port. Every file each install writes, with a
// comment line of the user's before any one of its lines, or an entry of the user's at
// any boundary of a list we write into (our own entries included), keeps it through the
// change, or the install refuses and leaves every file as it was. Beside them, the
// cases users met: what they added to our entries or elsewhere, lines the agents refuse,
// and a folder another program holds.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>

#include "model/ComposerModels.h"
#include "support/Text.h"
#include "unit/provisioning/ProvisioningTestSupport.h"

using namespace relayden;
using namespace relayden::testing;
namespace fs = std::filesystem;

namespace {

const RelaydenSettings before = settingsOnPort(8787);
const RelaydenSettings after = settingsOnPort(8788);

// A list (or object) we write into: the first line of the file holding `opening` starts
// it (in JSON, the line of that key opening it; "" for the file's own top level; in TOML "["
// for the file's tables, "=" for its keys); the user's entry is `entry`, "{k}" standing
// for its number.
struct UserList {
    const char* file;
    const char* opening;
    const char* entry;
};

struct Agent {
    const char* name;
    AgentIntegrationID id;
    std::vector<std::string> files;  // every file the install writes, under the temporary folder
    std::vector<UserList> lists = {};
    std::function<void(ProvisionerHome&)> setUp = {};
    bool mayRefuse = false;         // a place it cannot take is refused, with every file left as it was
};

void PrintTo(const Agent& agent, std::ostream* out) { *out << agent.name; }

enum class Format { json, toml, yaml };

Format formatOf(const std::string& file) {
    if (file.ends_with(".toml")) return Format::toml;
    if (file.ends_with(".yaml") || file.ends_with(".yml")) return Format::yaml;
    return Format::json;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (auto line : text::components(text, "\n")) lines.emplace_back(line);
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

std::string joined(const std::vector<std::string>& lines) { return text::join(lines, "\n") + "\n"; }

std::string indentationOf(const std::string& line) { return line.substr(0, line.find_first_not_of(" \t")); }

bool isBlankOrComment(const std::string& line) {
    const auto trimmed = text::trim(line);
    return trimmed.empty() || trimmed.starts_with("#") || trimmed.starts_with("//");
}

std::string numbered(std::string_view entry, std::size_t k) {
    return text::replaceAll(std::string(entry), "{k}", std::to_string(k));
}

// Where the user's entry may stand in the list: before each of its entries, before each
// comment among them (our markers), and after the last.
struct Boundary {
    std::size_t line;         // the entry goes before this line
    std::string indentation;  // of the list's entries
    bool afterLast = false;   // a JSON entry after the last needs a comma before it
};

std::vector<Boundary> boundariesOf(Format format, const std::vector<std::string>& lines, const UserList& list) {
    std::vector<Boundary> result;
    if (format == Format::toml) {
        // A TOML file's tables, or (in a profile file) its keys.
        const bool tables = std::string_view(list.opening) == "[";
        for (std::size_t j = 0; j < lines.size(); ++j) {
            const auto trimmed = text::trim(lines[j]);
            if (tables ? trimmed.starts_with("[") : !isBlankOrComment(lines[j]) && !trimmed.starts_with("["))
                result.push_back({j, ""});
        }
        result.push_back({lines.size(), ""});
        return result;
    }
    std::size_t open = 0;
    if (*list.opening) {
        // A JSON list opens on the line of its key, however the key is spaced.
        auto opens = [&](const std::string& line) {
            return text::contains(line, list.opening) &&
                   (format != Format::json || line.ends_with("{") || line.ends_with("["));
        };
        while (open < lines.size() && !opens(lines[open])) ++open;
        EXPECT_LT(open, lines.size()) << "no " << list.opening;
        if (open == lines.size()) return result;
    }
    if (format == Format::json) {
        const std::size_t base = indentationOf(lines[open]).size();
        std::size_t close = open + 1;
        while (close < lines.size() && indentationOf(lines[close]).size() > base) ++close;
        const std::string inner = indentationOf(lines[open + 1]);
        for (std::size_t j = open + 1; j < close; ++j) {
            const auto trimmed = text::trim(lines[j]);
            if (indentationOf(lines[j]) == inner && !trimmed.starts_with("}") && !trimmed.starts_with("]"))
                result.push_back({j, inner});
        }
        result.push_back({close, inner, true});
        return result;
    }
    // YAML: a block list (entries start with "- ") or mapping, below `opening` or at the top.
    const std::size_t first = *list.opening ? open + 1 : 0;
    std::size_t j = first;
    while (j < lines.size() && isBlankOrComment(lines[j])) ++j;
    if (j == lines.size()) return result;
    const std::string inner = indentationOf(lines[j]);
    const bool isList = text::trim(lines[j]).starts_with("- ");
    std::size_t end = first;
    for (; end < lines.size(); ++end) {
        if (isBlankOrComment(lines[end])) continue;
        const std::string indentation = indentationOf(lines[end]);
        if (indentation.size() < inner.size() ||
            (indentation == inner && isList && !text::trim(lines[end]).starts_with("- ")))
            break;
    }
    for (std::size_t k = first; k < end; ++k)
        if (indentationOf(lines[k]) == inner && !text::trim(lines[k]).empty()) result.push_back({k, inner});
    result.push_back({end, inner});
    return result;
}

// The user's entry at the boundary; its lines as they are to be found afterwards (a comma
// after them may come and go).
std::vector<std::string> insertEntry(Format format, std::vector<std::string>& lines, const Boundary& at,
                                     const std::string& entry) {
    std::vector<std::string> added = linesOf(entry + "\n");
    std::vector<std::string> placed;
    for (std::size_t i = 0; i < added.size(); ++i)
        placed.push_back(at.indentation + (format == Format::yaml && i > 0 ? "  " : "") + added[i]);
    if (format == Format::json) {
        if (!at.afterLast) {
            placed.back() += ",";
        } else if (at.line > 0) {
            std::string& previous = lines[at.line - 1];
            if (!previous.ends_with(",") && !previous.ends_with("{") && !previous.ends_with("[")) previous += ",";
        }
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at.line), placed.begin(), placed.end());
    for (auto& line : added)
        if (line.ends_with(",")) line.pop_back();
    return added;
}

// Every file under the temporary folder, so that a refusal can be seen to leave all as it was.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        files[entry.path().string()] = entry.is_regular_file() ? readFile(entry.path()) : "(folder)";
    return files;
}

class PortChange : public ::testing::TestWithParam<Agent> {
protected:
    // The files as an install on the first port wrote them, written back; then `file` as given.
    void restore(const fs::path& file, const std::string& text) {
        for (const auto& [path, installed] : installed_) h_.write(h_.dir.path() / path, installed);
        h_.write(file, text);
    }
    // The install on the next port keeps every one of `kept` in `file` and reads installed,
    // or refuses with nothing changed.
    void expectKept(const fs::path& file, const std::vector<std::string>& kept, const std::string& where) {
        SCOPED_TRACE(where);
        const auto files = snapshot(h_.dir.path());
        try {
            h_.provisioner.install(GetParam().id, after);
        } catch (const RelaydenError& e) {
            EXPECT_TRUE(GetParam().mayRefuse) << e.what();
            EXPECT_EQ(snapshot(h_.dir.path()), files);
            return;
        }
        const std::string text = readFile(file);
        for (const auto& line : kept) EXPECT_TRUE(text::contains(text, line)) << "lost: " << line << "\n" << text;
        EXPECT_TRUE(h_.provisioner.status(GetParam().id, after).installed) << text;
    }

    void SetUp() override {
        if (GetParam().setUp) GetParam().setUp(h_);
        h_.provisioner.install(GetParam().id, before);
        for (const auto& file : GetParam().files) {
            ASSERT_TRUE(fs::exists(h_.dir.path() / file)) << file;
            installed_[file] = readFile(h_.dir.path() / file);
        }
    }

    ProvisionerHome h_;
    std::map<std::string, std::string> installed_;
};

TEST_P(PortChange, ACommentBeforeAnyLineStays) {
    for (const auto& name : GetParam().files) {
        const fs::path file = h_.dir.path() / name;
        const std::vector<std::string> lines = linesOf(installed_[name]);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::vector<std::string> edited = lines;
            const std::string comment = (formatOf(name) == Format::json ? "// mine " : "# mine ") + std::to_string(i);
            edited.insert(edited.begin() + static_cast<std::ptrdiff_t>(i), indentationOf(lines[i]) + comment);
            restore(file, joined(edited));
            expectKept(file, {comment}, name + " before line " + std::to_string(i + 1));
        }
    }
}

TEST_P(PortChange, AnEntryOfTheUsersAtAnyPlaceInAListStays) {
    for (const auto& list : GetParam().lists) {
        const fs::path file = h_.dir.path() / list.file;
        const Format format = formatOf(list.file);
        const std::vector<std::string> lines = linesOf(installed_[list.file]);
        const std::vector<Boundary> boundaries = boundariesOf(format, lines, list);
        EXPECT_GE(boundaries.size(), 2u) << list.opening;
        for (std::size_t k = 0; k < boundaries.size(); ++k) {
            std::vector<std::string> edited = lines;
            const auto kept = insertEntry(format, edited, boundaries[k], numbered(list.entry, k));
            restore(file, joined(edited));
            expectKept(file, kept,
                       std::string(list.file) + " in \"" + list.opening + "\" before line " +
                           std::to_string(boundaries[k].line + 1));
        }
    }
}

const Agent kAgents[] = {
    {"OpenCode", AgentIntegrationID::opencode, {"xdg/opencode/opencode.json"},
     {{"xdg/opencode/opencode.json", "", "\"mine-{k}\" : \"mine\""},
      {"xdg/opencode/opencode.json", "\"provider\"", "\"mine-{k}\" : {\"npm\" : \"@ai-sdk/openai-compatible\"}"},
      {"xdg/opencode/opencode.json", "\"models\"", "\"mine-{k}\" : {\"name\" : \"Mine {k}\"}"}}},
    {"Kilo", AgentIntegrationID::kilo, {"xdg/kilo/kilo.jsonc"},
     {{"xdg/kilo/kilo.jsonc", "", "\"mine-{k}\" : \"mine\""},
      {"xdg/kilo/kilo.jsonc", "\"provider\"", "\"mine-{k}\" : {\"npm\" : \"@ai-sdk/openai-compatible\"}"},
      {"xdg/kilo/kilo.jsonc", "\"models\"", "\"mine-{k}\" : {\"name\" : \"Mine {k}\"}"}}},
    {"pi", AgentIntegrationID::pi, {"home/.pi/agent/models.json"},
     {{"home/.pi/agent/models.json", "", "\"mine-{k}\" : \"mine\""},
      {"home/.pi/agent/models.json", "\"providers\"", "\"mine-{k}\" : {\"baseUrl\" : \"http://192.168.1.20:{k}/v1\"}"},
      {"home/.pi/agent/models.json", "\"models\"", "{\"id\" : \"mine-{k}\", \"name\" : \"Mine {k}\"}"}}},
    {"Cline", AgentIntegrationID::cline,
     {"home/.cline/data/globalState.json", "home/.cline/data/secrets.json", "home/.cline/data/settings/providers.json"},
     {{"home/.cline/data/globalState.json", "", "\"mine-{k}\" : \"mine\""},
      {"home/.cline/data/secrets.json", "", "\"mine-{k}\" : \"sk-mine\""},
      {"home/.cline/data/settings/providers.json", "\"providers\"",
       "\"mine-{k}\" : {\"settings\" : {\"provider\" : \"anthropic\"}}"}},
     // The CLI's providers file is edited only where the CLI made one.
     [](ProvisionerHome& h) { h.write(h.home / ".cline/data/settings/providers.json", "{}"); }},
    {"Codex", AgentIntegrationID::codex,
     {"home/.codex/config.toml", "home/.codex/relayden.config.toml", "home/.codex/relayden-fast.config.toml"},
     {{"home/.codex/config.toml", "[", "[mine_{k}]\nvalue = {k}"},
      {"home/.codex/relayden.config.toml", "=", "mine_{k} = {k}"},
      {"home/.codex/relayden-fast.config.toml", "=", "mine_{k} = {k}"}}},
    {"VSCode", AgentIntegrationID::vscode, {"xdg/Code/User/chatLanguageModels.json"},
     {{"xdg/Code/User/chatLanguageModels.json", "", "{\"name\" : \"Mine {k}\", \"provider\" : \"ollama\"}"},
      {"xdg/Code/User/chatLanguageModels.json", "\"models\"", "\"mine-{k}\""}}},
    // The import file is Relayden's own, whole: only comments stay in it.
    {"Roo", AgentIntegrationID::roo, {"xdg/relayden/roo-code-settings.json", "xdg/Code/User/settings.json"},
     {{"xdg/Code/User/settings.json", "", "\"mine.{k}\" : true"}}},
    {"Continue", AgentIntegrationID::continueDev, {"home/.continue/config.yaml"},
     {{"home/.continue/config.yaml", "models:", "- name: mine-{k}\nprovider: ollama\nmodel: mine-{k}"}}},
    {"Aider", AgentIntegrationID::aider,
     {"home/.aider.conf.yml", "home/.aider.model.settings.yml", "home/.aider.model.metadata.json"},
     {{"home/.aider.conf.yml", "", "mine-{k}: {k}"},
      {"home/.aider.model.settings.yml", "", "- name: openai/mine-{k}\nedit_format: diff"},
      {"home/.aider.model.metadata.json", "", "\"openai/mine-{k}\" : {\"max_tokens\" : 1}"}}},
};

INSTANTIATE_TEST_SUITE_P(EveryInstall, PortChange, ::testing::ValuesIn(kAgents),
                         [](const auto& info) { return std::string(info.param.name); });

std::string catalogueIDs() {
    std::vector<std::string> ids;
    for (const auto& model : ComposerModels::all()) ids.push_back("\"" + model.id + "\"");
    return text::join(ids, ", ");
}

void append(const fs::path& file, const std::string& text) { ProvisionerHome::write(file, readFile(file) + text); }

// Homes as users keep them, after an install on the first port: what the status says of
// them, and what the install on the next one keeps and takes out, or refuses.
TEST(PortChange, WhatUsersAddedElsewhere) {
    struct Case {
        const char* name;
        AgentIntegrationID id;
        std::function<void(ProvisionerHome&)> setUp;
        std::string detail;  // the status's, before; the start of it
        const char* refusedFile = nullptr;  // the install refuses naming it, and the status said it
        std::vector<std::pair<const char*, std::string>> kept = {}, gone = {};
    };
    const fs::path vscode = "xdg/Code/User/chatLanguageModels.json", codex = "home/.codex";
    const Case cases[] = {
        // A model the user added to our entry stays in it; an entry named as ours that points
        // at another machine is the user's.
        {"VS Code: a model added to our entry, and another machine's entry", AgentIntegrationID::vscode,
         [&](ProvisionerHome& h) {
             h.write(h.dir.path() / vscode,
                     "[\n  {\"name\": \"Relayden\", \"provider\": \"openai-compatible\", \"baseUrl\": "
                     "\"http://127.0.0.1:8787/v1\",\n   \"models\": [\"my-model\", " +
                         catalogueIDs() +
                         "]},\n  // the laptop's server\n  {\"name\": \"Relayden\", \"provider\": \"openai-compatible\", "
                         "\"baseUrl\": \"http://192.168.1.20:8787/v1\", \"models\": [\"composer-2.5\"]}\n]\n");
         },
         "Provider found with a different local URL", nullptr,
         {{vscode.c_str(), "\"my-model\""}, {vscode.c_str(), "// the laptop's server"},
          {vscode.c_str(), "http://192.168.1.20:8787/v1"}, {vscode.c_str(), "http://127.0.0.1:8788/v1"}},
         {{vscode.c_str(), "http://127.0.0.1:8787/v1"}}},
        // Codex refuses a `profile` key in a profile file: the install takes it out, and never
        // moves one there from a legacy table.
        {"Codex: a profile key in our profile file", AgentIntegrationID::codex,
         [&](ProvisionerHome& h) { append(h.dir.path() / codex / "relayden.config.toml", "profile = \"relayden\"\n"); },
         "Provider found with a different local URL", nullptr, {},
         {{"home/.codex/relayden.config.toml", "profile"}}},
        {"Codex: a legacy profile table holding a profile key", AgentIntegrationID::codex,
         [&](ProvisionerHome& h) {
             append(h.dir.path() / codex / "config.toml",
                    "[profiles.relayden-fast]\nprofile = \"relayden\"\napproval_policy = \"never\"\n");
         },
         "Provider found with a different local URL", nullptr,
         {{"home/.codex/relayden-fast.config.toml", "approval_policy = \"never\""}},
         {{"home/.codex/relayden-fast.config.toml", "profile"}, {"home/.codex/config.toml", "[profiles"}}},
        // The user's own legacy selector makes Codex refuse the whole configuration: said by
        // its line, and left to the user.
        {"Codex: the user's own legacy profile selector", AgentIntegrationID::codex,
         [&](ProvisionerHome& h) {
             const fs::path file = h.dir.path() / codex / "config.toml";
             h.write(file, "profile = \"work\"\n" + readFile(file));
         },
         "config.toml, line 1 sets profile = \"work\", a default profile, which a configuration file may no longer set",
         "home/.codex/config.toml"},
        {"Codex: a profile table in our profile file", AgentIntegrationID::codex,
         [&](ProvisionerHome& h) { append(h.dir.path() / codex / "relayden.config.toml", "[profile]\nname = \"x\"\n"); },
         "relayden.config.toml, line 3 defines profile, a default profile", "home/.codex/relayden.config.toml"},
        // An older entry of ours in a file below the one we write: what it adds to ours when the
        // agent merges them goes, the user's models and comments stay.
        {"OpenCode: an older entry in config.json", AgentIntegrationID::opencode,
         [](ProvisionerHome& h) {
             h.write(h.xdg / "opencode/config.json",
                     "{\n  // older\n  \"provider\": {\"relayden\": {\"options\": {\"baseURL\": \"http://127.0.0.1:9/v1\", "
                     "\"timeout\": 600000},\n    \"models\": {\"composer-2.5\": {\"tools\": true}, \"llama\": {}}}}\n}\n");
         },
         "Provider found with a different local URL", nullptr,
         {{"xdg/opencode/config.json", "// older"}, {"xdg/opencode/config.json", "\"llama\": {}"}},
         {{"xdg/opencode/config.json", "timeout"}, {"xdg/opencode/config.json", "tools"}}},
        {"Kilo: an older entry in config.json", AgentIntegrationID::kilo,
         [](ProvisionerHome& h) {
             h.write(h.xdg / "kilo/config.json", "{\"provider\": {\"relayden\": {\"timeout\": 600000, \"npm\": \"x\"}}}");
         },
         "Provider found with a different local URL", nullptr, {},
         {{"xdg/kilo/config.json", "timeout"}, {"xdg/kilo/config.json", "npm"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProvisionerHome h;
        h.provisioner.install(c.id, before);
        c.setUp(h);
        const auto status = h.provisioner.status(c.id, after);
        EXPECT_FALSE(status.installed);
        EXPECT_TRUE(status.detail.starts_with(c.detail)) << status.detail;
        if (c.refusedFile) {
            const fs::path file = h.dir.path() / c.refusedFile;
            EXPECT_EQ(status.configPath, file.string());
            const auto files = snapshot(h.dir.path());
            EXPECT_EQ(installError(h.provisioner, c.id, after),
                      file.string() + ": " + status.detail.substr(file.filename().string().size() + 2));
            EXPECT_EQ(snapshot(h.dir.path()), files);
            continue;
        }
        h.provisioner.install(c.id, after);
        EXPECT_TRUE(h.provisioner.status(c.id, after).installed);
        for (const auto& [file, text] : c.kept)
            EXPECT_TRUE(text::contains(readFile(h.dir.path() / file), text)) << text << " lost:\n" << readFile(h.dir.path() / file);
        for (const auto& [file, text] : c.gone)
            EXPECT_FALSE(text::contains(readFile(h.dir.path() / file), text)) << text << " left:\n" << readFile(h.dir.path() / file);
    }
}

// Another program holds the agent's folder (flock, as our own installs take turns): the
// install waits a little, then refuses naming the folder, with nothing made in it.
TEST(PortChange, AFolderAnotherProgramHoldsIsRefusedSoon) {
    const std::pair<AgentIntegrationID, const char*> agents[] = {{AgentIntegrationID::codex, "home/.codex"},
                                                                 {AgentIntegrationID::opencode, "xdg/opencode"}};
    for (const auto& [id, name] : agents) {
        SCOPED_TRACE(name);
        ProvisionerHome h;
        h.provisioner.install(id, before);
        const fs::path folder = h.dir.path() / name;
        const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        const auto files = snapshot(h.dir.path());
        auto install = std::async(std::launch::async, [&] { return installError(h.provisioner, id, after); });
        // Only a hang fails on time.
        const bool answered = install.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        ::close(held);
        ASSERT_TRUE(answered) << "waits without end";
        EXPECT_EQ(install.get(), folder.string() +
                                     " is locked by another program, so nothing was written. Install again when that "
                                     "program is done.");
        EXPECT_EQ(snapshot(h.dir.path()), files);
        h.provisioner.install(id, after);
        EXPECT_TRUE(h.provisioner.status(id, after).installed);
    }
}

}  // namespace
