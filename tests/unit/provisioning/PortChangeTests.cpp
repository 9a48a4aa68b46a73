// Lived-in homes through a change of port. Every file each install writes, with a
// comment line of the user's before any one of its lines, a comment at the end of any one
// of them, a key of the user's inside any one of our entries, or an entry of the user's at
// any boundary of a list we write into (our own entries included), keeps it through the
// change, or the install refuses and leaves every file as it was, as the status said.
// Beside them, the cases users met: what they added to our entries or elsewhere, lines
// the agents refuse, and a folder another program holds.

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
    // or refuses with nothing changed, in the words the status said beforehand.
    void expectKept(const fs::path& file, const std::vector<std::string>& kept, const std::string& where) {
        SCOPED_TRACE(where);
        const auto files = snapshot(h_.dir.path());
        const auto status = h_.provisioner.status(GetParam().id, after);
        try {
            h_.provisioner.install(GetParam().id, after);
        } catch (const RelaydenError& e) {
            EXPECT_TRUE(GetParam().mayRefuse) << e.what();
            EXPECT_EQ(snapshot(h_.dir.path()), files);
            EXPECT_FALSE(status.installed);
            const std::string said = status.configPath.value_or("") + ": " +
                                     status.detail.substr(std::min(status.detail.size(),
                                                                   fs::path(status.configPath.value_or("")).filename().string().size() + 2));
            EXPECT_EQ(e.what(), said) << status.detail;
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

TEST_P(PortChange, ACommentAtTheEndOfAnyLineStays) {
    for (const auto& name : GetParam().files) {
        const fs::path file = h_.dir.path() / name;
        const std::vector<std::string> lines = linesOf(installed_[name]);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (text::trim(lines[i]).empty()) continue;
            std::vector<std::string> edited = lines;
            const std::string comment = (formatOf(name) == Format::json ? "// mine " : "# mine ") + std::to_string(i);
            edited[i] += " " + comment;
            restore(file, joined(edited));
            expectKept(file, {comment}, name + " after line " + std::to_string(i + 1));
        }
    }
}

// Where a key of the user's goes inside one of the entries we write, as the first of its
// members (the line it goes before, and its indentation): in a JSON object, a YAML mapping
// that is an item of a list, a TOML table. Keys of a whole file are the lists' business.
std::vector<std::pair<std::size_t, std::string>> entryOpenings(Format format, const std::vector<std::string>& lines) {
    std::vector<std::pair<std::size_t, std::string>> found;
    for (std::size_t j = 0; j + 1 < lines.size() || (format == Format::toml && j < lines.size()); ++j) {
        const auto trimmed = text::trim(lines[j]);
        if (format == Format::json && j > 0 && trimmed.ends_with("{"))
            found.emplace_back(j + 1, indentationOf(lines[j + 1]));
        else if (format == Format::yaml && trimmed.starts_with("- ") && text::contains(trimmed, ": "))
            found.emplace_back(j + 1, indentationOf(lines[j]) + "  ");
        else if (format == Format::toml && trimmed.starts_with("["))
            found.emplace_back(j + 1, "");
    }
    return found;
}

std::string userKey(Format format, std::size_t k) {
    const std::string n = std::to_string(k);
    if (format == Format::json) return "\"mine-" + n + "\" : \"x\"";
    if (format == Format::yaml) return "mine-" + n + ": x";
    return "mine_" + n + " = \"x\"";
}

TEST_P(PortChange, AKeyOfTheUsersInsideAnyOfOurEntriesStays) {
    for (const auto& name : GetParam().files) {
        const fs::path file = h_.dir.path() / name;
        const Format format = formatOf(name);
        const std::vector<std::string> lines = linesOf(installed_[name]);
        const auto openings = entryOpenings(format, lines);
        for (std::size_t k = 0; k < openings.size(); ++k) {
            const auto& [at, indentation] = openings[k];
            std::vector<std::string> edited = lines;
            const std::string key = userKey(format, k);
            edited.insert(edited.begin() + static_cast<std::ptrdiff_t>(at),
                          indentation + key + (format == Format::json ? "," : ""));
            restore(file, joined(edited));
            expectKept(file, {key}, name + " inside the entry of line " + std::to_string(at));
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
    // Cline reads its files as plain JSON: a comment in one is refused, as the status says.
    {"Cline", AgentIntegrationID::cline,
     {"home/.cline/data/globalState.json", "home/.cline/data/secrets.json", "home/.cline/data/settings/providers.json"},
     {{"home/.cline/data/globalState.json", "", "\"mine-{k}\" : \"mine\""},
      {"home/.cline/data/secrets.json", "", "\"mine-{k}\" : \"sk-mine\""},
      {"home/.cline/data/settings/providers.json", "\"providers\"",
       "\"mine-{k}\" : {\"settings\" : {\"provider\" : \"anthropic\"}}"}},
     // The CLI's providers file is edited only where the CLI made one.
     [](ProvisionerHome& h) { h.write(h.home / ".cline/data/settings/providers.json", "{}"); }, true},
    {"Codex", AgentIntegrationID::codex,
     {"home/.codex/config.toml", "home/.codex/relayden.config.toml", "home/.codex/relayden-fast.config.toml"},
     {{"home/.codex/config.toml", "[", "[mine_{k}]\nvalue = {k}"},
      {"home/.codex/relayden.config.toml", "=", "mine_{k} = {k}"},
      {"home/.codex/relayden-fast.config.toml", "=", "mine_{k} = {k}"}}},
    {"VSCode", AgentIntegrationID::vscode, {"xdg/Code/User/chatLanguageModels.json"},
     {{"xdg/Code/User/chatLanguageModels.json", "", "{\"name\" : \"Mine {k}\", \"provider\" : \"ollama\"}"},
      {"xdg/Code/User/chatLanguageModels.json", "\"models\"", "\"mine-{k}\""},
      {"xdg/Code/User/chatLanguageModels.json", "\"models\"", "{\"id\" : \"mine-{k}\", \"name\" : \"Mine {k}\"}"}}},
    {"Roo", AgentIntegrationID::roo, {"xdg/relayden/roo-code-settings.json", "xdg/Code/User/settings.json"},
     {{"xdg/Code/User/settings.json", "", "\"mine.{k}\" : true"},
      {"xdg/relayden/roo-code-settings.json", "\"apiConfigs\"", "\"Mine {k}\" : {\"apiProvider\" : \"ollama\"}"}}},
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

// A file the user wrote (its path under the temporary folder).
std::function<void(ProvisionerHome&)> written(std::string file, std::string text) {
    return [=](ProvisionerHome& h) { h.write(h.dir.path() / file, text); };
}

// The user's edit of an installed file (its path under the temporary folder): `text` put
// before the first `at` in it.
std::function<void(ProvisionerHome&)> inserted(std::string file, std::string at, std::string text) {
    return [=](ProvisionerHome& h) {
        const fs::path path = h.dir.path() / file;
        std::string content = readFile(path);
        const std::size_t where = content.find(at);
        ASSERT_NE(where, std::string::npos) << at << " not in\n" << content;
        h.write(path, content.insert(where, text));
    };
}

// Homes as users keep them, after an install on the first port (or before any install):
// what the status says of them, and what the install on the next one keeps and takes out,
// or refuses.
TEST(PortChange, WhatUsersAddedElsewhere) {
    struct Case {
        const char* name;
        AgentIntegrationID id;
        std::function<void(ProvisionerHome&)> setUp;
        std::string detail;  // the status's, before; the start of it
        const char* refusedFile = nullptr;  // the install refuses naming it, and the status said it
        std::vector<std::pair<const char*, std::string>> kept = {}, gone = {};
        bool firstInstall = false;              // no install before the user's edit
        const char* unreadableFile = nullptr;   // the status cannot check it and names it; the install refuses it
    };
    const fs::path vscode = "xdg/Code/User/chatLanguageModels.json", codex = "home/.codex";
    const std::string pi = "home/.pi/agent/models.json", clineState = "home/.cline/data/globalState.json";
    const std::string bom = "\xEF\xBB\xBF";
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
        // An entry of ours in a file below the one we write: what it adds to ours when the
        // agent merges them is the user's, as it is in the file we write.
        {"OpenCode: an entry in config.json", AgentIntegrationID::opencode,
         written("xdg/opencode/config.json",
                 "{\n  // older\n  \"provider\": {\"relayden\": {\"options\": {\"baseURL\": \"http://127.0.0.1:9/v1\", "
                 "\"timeout\": 600000},\n    \"models\": {\"composer-2.5\": {\"tools\": true}, \"llama\": {}}}}\n}\n"),
         "Provider found with a different local URL", nullptr,
         {{"xdg/opencode/config.json", "// older"}, {"xdg/opencode/config.json", "\"llama\": {}"},
          {"xdg/opencode/config.json", "\"timeout\": 600000"}, {"xdg/opencode/config.json", "\"tools\": true"}}},
        {"Kilo: an entry in config.json", AgentIntegrationID::kilo,
         written("xdg/kilo/config.json", "{\"provider\": {\"relayden\": {\"options\": {\"timeout\": 600000}}}}"),
         "Provider found with a different local URL", nullptr, {{"xdg/kilo/config.json", "\"timeout\": 600000"}}},
        // Keys the user adds inside our entries, in every spelling.
        {"OpenCode: a timeout and headers in our options, a key in our model", AgentIntegrationID::opencode,
         [](ProvisionerHome& h) {
             inserted("xdg/opencode/opencode.json", "\"apiKey\"", "\"timeout\": 600000, \"headers\": {\"X-Org\": \"acme\"}, ")(h);
             inserted("xdg/opencode/opencode.json", "\"name\" : \"Composer 2.5\"", "\"tool_call\": true, ")(h);
         },
         "Provider found with a different local URL", nullptr,
         {{"xdg/opencode/opencode.json", "\"timeout\": 600000, \"headers\": {\"X-Org\": \"acme\"}, "},
          {"xdg/opencode/opencode.json", "\"tool_call\": true, "}}},
        {"Codex: headers as a dotted key and an idle timeout in our table", AgentIntegrationID::codex,
         inserted("home/.codex/config.toml", "\n\n[model_providers.relayden.auth]",
                  "\nhttp_headers.X-Org = \"acme\"\nstream_idle_timeout_ms = 300000 # mine"),
         "Provider found with a different local URL", nullptr,
         {{"home/.codex/config.toml", "http_headers.X-Org = \"acme\"\nstream_idle_timeout_ms = 300000 # mine\n"}}},
        {"Codex: headers as an inline table", AgentIntegrationID::codex,
         inserted("home/.codex/config.toml", "wire_api", "http_headers = { \"X-Org\" = \"acme\" }\n"),
         "Provider found with a different local URL", nullptr,
         {{"home/.codex/config.toml", "http_headers = { \"X-Org\" = \"acme\" }"}}},
        {"Continue: a request timeout in our entry", AgentIntegrationID::continueDev,
         inserted("home/.continue/config.yaml", "    provider: openai", "    requestOptions:\n      timeout: 600\n"),
         "Provider found with a different local URL", nullptr,
         {{"home/.continue/config.yaml", "      - image_input\n    requestOptions:\n      timeout: 600\n  - name: Composer 2.5 Fast"}},
         {{"home/.continue/config.yaml", "8787"}}},
        {"Aider: extra parameters in our model settings", AgentIntegrationID::aider,
         inserted("home/.aider.model.settings.yml", "  edit_format", "  extra_params:\n    max_tokens: 8192\n"),
         "Provider found with a different local URL", nullptr,
         {{"home/.aider.model.settings.yml",
           "  use_temperature: false\n  extra_params:\n    max_tokens: 8192\n- name: openai/composer-2.5-fast"}}},
        // A key Codex refuses beside our auth table cannot stay: the status says the update removes it.
        {"Codex: a key Codex refuses beside our auth table", AgentIntegrationID::codex,
         inserted("home/.codex/config.toml", "wire_api", "env_key = \"RELAYDEN_KEY\"\nrequest_max_retries = 3\n"),
         "config.toml, the update removes env_key from [model_providers.relayden]: Codex takes no such key", nullptr,
         {{"home/.codex/config.toml", "request_max_retries = 3"}}, {{"home/.codex/config.toml", "env_key"}}},
        // Our auth table written inline with a key of the user's in it: it cannot stay so.
        {"Codex: our auth table inline with a key of the user's", AgentIntegrationID::codex,
         [&](ProvisionerHome& h) {
             const fs::path file = h.dir.path() / codex / "config.toml";
             std::string text = readFile(file);
             text.erase(text.find("\n[model_providers.relayden.auth]"));
             h.write(file, text + "auth = { command = \"/bin/echo\", args = [\"nimbus-quart\"], timeout_ms = 5000 }\n");
         },
         "config.toml, line 5 writes the auth table of Relayden's provider within [model_providers.relayden]",
         "home/.codex/config.toml"},
        // Cline's CLI: our entry in its providers file, set member by member.
        {"Cline: headers and a timeout in our providers entry", AgentIntegrationID::cline,
         written("home/.cline/data/settings/providers.json",
                 "{\"version\": 1, \"modes\": {}, \"lastUsedProvider\": \"openai-compatible\", \"providers\": "
                 "{\"openai-compatible\": {\"settings\": {\"provider\": \"openai-compatible\", \"apiKey\": "
                 "\"nimbus-quart\", \"model\": \"composer-2.5\", \"baseUrl\": \"http://127.0.0.1:8787/v1\", "
                 "\"headers\": {\"X-Org\": \"acme\"}, \"timeout\": 600000}, \"tokenSource\": \"manual\"}}}"),
         "Provider found with a different local URL", nullptr,
         {{"home/.cline/data/settings/providers.json", "\"headers\": {\"X-Org\": \"acme\"}, \"timeout\": 600000"},
          {"home/.cline/data/settings/providers.json", "http://127.0.0.1:8788/v1"}}},
        // The user's own second local server under our name, at a port of its own.
        {"VS Code: a second local Relayden of the user's", AgentIntegrationID::vscode,
         inserted(vscode, "\n]", ",\n  {\"name\": \"Relayden\", \"provider\": \"openai-compatible\", "
                              "\"baseUrl\": \"http://127.0.0.1:9000/v1\", \"models\": [\"llama\"]}"),
         "Provider found with a different local URL", nullptr,
         {{vscode.c_str(), "\"baseUrl\": \"http://127.0.0.1:9000/v1\", \"models\": [\"llama\"]"},
          {vscode.c_str(), "http://127.0.0.1:8788/v1"}},
         {{vscode.c_str(), "http://127.0.0.1:8787/v1"}}},
        // Aider's first install: the user's own settings of our keys stay, commented out.
        {"Aider: the user's own model, key and address at the first install", AgentIntegrationID::aider,
         written("home/.aider.conf.yml",
                 "model: gpt-4o  # my usual\nopenai-api-key: sk-mine\nopenai-api-base: https://example.com/v1\n"
                 "dark-mode: true\n"),
         "Ready to install", nullptr,
         {{"home/.aider.conf.yml", "# model: gpt-4o  # my usual\n# openai-api-key: sk-mine\n"
                                   "# openai-api-base: https://example.com/v1\ndark-mode: true\n"}},
         {}, true},
        // A text that keeps its trailing line breaks (`|+`) at the end of the file.
        {"Continue: a block scalar that keeps its line breaks ends the file", AgentIntegrationID::continueDev,
         [](ProvisionerHome& h) { append(h.home / ".continue/config.yaml", "rules:\n  - |+\n    Be brief.\n\n\n"); },
         "Provider found with a different local URL", nullptr,
         {{"home/.continue/config.yaml", "rules:\n  - |+\n    Be brief.\n\n\n"}}},
        // Statuses read what the install reads, and what the agent reads.
        {"Aider: a model-settings file that does not load", AgentIntegrationID::aider,
         written("home/.aider.model.settings.yml", "- name: [\n"),
         "Could not check the config file", nullptr, {}, {}, false, "home/.aider.model.settings.yml"},
        {"Aider: a metadata file that does not load", AgentIntegrationID::aider,
         written("home/.aider.model.metadata.json", "{\"a\": 1,, }"),
         "Could not check the config file", nullptr, {}, {}, false, "home/.aider.model.metadata.json"},
        {"pi: a byte-order mark, which pi drops the file over", AgentIntegrationID::pi,
         [&](ProvisionerHome& h) { h.write(h.dir.path() / pi, bom + readFile(h.dir.path() / pi)); },
         "models.json starts with a byte-order mark", nullptr, {{pi.c_str(), "{"}}, {{pi.c_str(), bom}}},
        {"pi: a /* */ comment, which pi drops the file over", AgentIntegrationID::pi,
         [&](ProvisionerHome& h) { h.write(h.dir.path() / pi, "/* mine */ " + readFile(h.dir.path() / pi)); },
         "models.json, line 1, column 1: pi reads \"//\" comments", pi.c_str()},
        {"Cline: a byte-order mark, which Cline takes the file for empty over", AgentIntegrationID::cline,
         [&](ProvisionerHome& h) { h.write(h.dir.path() / clineState, bom + readFile(h.dir.path() / clineState)); },
         "globalState.json starts with a byte-order mark", nullptr, {{clineState.c_str(), "{"}},
         {{clineState.c_str(), bom}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProvisionerHome h;
        if (!c.firstInstall) h.provisioner.install(c.id, before);
        c.setUp(h);
        const auto status = h.provisioner.status(c.id, after);
        EXPECT_FALSE(status.installed);
        EXPECT_TRUE(status.detail.starts_with(c.detail)) << status.detail;
        if (c.unreadableFile) {
            const fs::path file = h.dir.path() / c.unreadableFile;
            EXPECT_EQ(status.configPath, file.string());
            const auto files = snapshot(h.dir.path());
            EXPECT_TRUE(installError(h.provisioner, c.id, after).starts_with(file.string() + ": "));
            EXPECT_EQ(snapshot(h.dir.path()), files);
            continue;
        }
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

// OpenCode and Kilo Code read one file when the user links Kilo's opencode.json to
// OpenCode's: one entry serves both, each install setting only its own members in it.
TEST(PortChange, OpenCodeAndKiloShareALinkedFile) {
    ProvisionerHome h;
    h.provisioner.install(AgentIntegrationID::opencode, before);
    fs::create_directories(h.xdg / "kilo");
    fs::create_symlink("../opencode/opencode.json", h.xdg / "kilo" / "opencode.json");
    for (auto id : {AgentIntegrationID::kilo, AgentIntegrationID::opencode, AgentIntegrationID::kilo}) {
        h.provisioner.install(id, after);
        for (auto reader : {AgentIntegrationID::opencode, AgentIntegrationID::kilo}) {
            const auto status = h.provisioner.status(reader, after);
            EXPECT_TRUE(status.installed) << AgentIntegration::displayName(reader) << ": " << status.detail;
            EXPECT_EQ(fs::canonical(status.configPath.value()), fs::canonical(h.xdg / "opencode" / "opencode.json"));
        }
    }
    EXPECT_TRUE(fs::is_symlink(h.xdg / "kilo" / "opencode.json"));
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
