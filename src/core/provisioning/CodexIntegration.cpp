/*
 * Installs the local provider into Codex: config.toml gets a [model_providers.relayden] table with
 * an auth table whose command prints the placeholder key, and the relayden and relayden-fast
 * profile files select it. Edits are made on text lines through TOMLLineScanner, so the user's
 * layout, comments and own keys in our tables survive. Each edited text is then loaded with the
 * TOML reader and compared with a table built from the loaded original, and any difference stops
 * the install before a write. installedConfig runs before the profile files are edited, because it
 * hands over the legacy profile tables whose keys move into them.
 */
#include "provisioning/CodexIntegration.h"

#include "provisioning/formats/TOMLReader.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "model/RelaydenSettings.h"
#include "provisioning/ConfigFileAccess.h"
#include "provisioning/ProvisioningContext.h"
#include "provisioning/formats/ConfigEditRefusal.h"
#include "provisioning/formats/TOMLLineScanner.h"
#include "provisioning/formats/TextLines.h"
#include "support/CompilerWarnings.h"
#include "support/Text.h"

namespace relayden::CodexConfig {
namespace {

namespace fs = std::filesystem;

// /bin/echo given this as its one argument prints it, and that output is the key the auth command
// hands Codex.
constexpr const char* placeholderKey = ProvisionerText::placeholderClientKey;
constexpr const char* providerTable = "model_providers.relayden";
constexpr const char* authTable = "model_providers.relayden.auth";
constexpr const char* echoCommand = "/bin/echo";
// 300000 ms is five minutes.
constexpr std::int64_t refreshIntervalMs = 300000;

RELAYDEN_GCC12_STRING_INSERT_BEGIN
std::string quoted(std::string_view value) { return "\"" + std::string(value) + "\""; }
RELAYDEN_GCC12_STRING_INSERT_END

// The text as Codex's TOML reader takes it; nullopt with the reason when it does not load.
std::optional<toml::table> parsed(std::string_view text, std::optional<TOMLLoadError>* why = nullptr) {
    // loadTOML throws TOMLLoadError on text that does not load; the error is copied out so callers
    // can quote the reader's reason.
    try {
        return loadTOML(text);
    } catch (const TOMLLoadError& e) {
        if (why) *why = e;
        return std::nullopt;
    }
}

// Our provider table, whole, as the install writes it.
toml::table builtProvider(std::string_view baseURL) {
    // The auth member is a nested table, which is why holdsBuilt and withBuilt both recurse into
    // tables.
    return toml::table{{"name", RelaydenBrand::displayName},
                       {"base_url", baseURL},
                       {"wire_api", "responses"},
                       {"auth", toml::table{{"command", echoCommand},
                                            {"args", toml::array{placeholderKey}},
                                            {"refresh_interval_ms", refreshIntervalMs}}}};
}

// Our keys of the provider table and of its auth table, those the install writes; every
// other key there, in any spelling (its own line, a dotted key, an inline table, a table
// below ours), is the user's.
const toml::table& builtKeys() {
    // Built once with an empty base URL; only its keys are looked at, so the URL value does not
    // matter.
    static const toml::table built = builtProvider({});
    return built;
}
bool isOurProviderKey(std::string_view key) { return builtKeys().contains(key); }
// builtProvider always makes "auth" a table, so as_table here does not yield null.
bool isOurAuthKey(std::string_view key) { return builtKeys()["auth"].as_table()->contains(key); }

// Keys Codex refuses in a provider that has an auth table, and the whole configuration
// with them: they cannot stay in ours, and the install takes them out (a table of them too).
const char* const refusedBesideAuth[] = {"env_key", "experimental_bearer_token", "requires_openai_auth", "aws"};
// The refused aws key may also be written as a table header of its own; usersKeys and
// installedConfig cut it along with our tables.
constexpr const char* awsTable = "model_providers.relayden.aws";

template <std::size_t N>
bool isOneOf(std::string_view key, const char* const (&keys)[N]) {
    return std::any_of(std::begin(keys), std::end(keys), [&](const char* ours) { return key == ours; });
}

// The table holds each of the built one's keys with its value, and its tables so in turn.
bool holdsBuilt(const toml::table& table, const toml::table& built) {
    for (const auto& [key, value] : built) {
        const toml::node* own = table.get(key.str());
        if (!own) return false;
        if (const toml::table* inner = value.as_table()) {
            if (!own->is_table() || !holdsBuilt(*own->as_table(), *inner)) return false;
        } else if (!(toml::node_view<const toml::node>(own) == toml::node_view<const toml::node>(&value))) {
            return false;
        }
    }
    return true;
}

// The keys of our provider that Codex refuses beside its auth table, in the order written.
std::vector<std::string> keysRefusedBesideAuth(const toml::table& root) {
    // Reads the loaded table, so a refused key counts however it was spelled in the text.
    std::vector<std::string> keys;
    if (const toml::table* provider = root["model_providers"]["relayden"].as_table())
        for (const auto& [key, value] : *provider)
            if (isOneOf(key.str(), refusedBesideAuth)) keys.emplace_back(key.str());
    return keys;
}

bool providerMatches(const toml::table& root, std::string_view baseURL) {
    const toml::table* provider = root["model_providers"]["relayden"].as_table();
    // Matching also needs none of the refused keys left, since Codex refuses the whole
    // configuration over one of them.
    return provider && holdsBuilt(*provider, builtProvider(baseURL)) && keysRefusedBesideAuth(root).empty();
}

// `table` with the built one's keys set over it, at every depth where both are tables.
toml::table withBuilt(toml::table table, const toml::table& built) {
    // Where both sides hold a table under a key, the merge recurses, so the user's keys inside
    // auth survive; otherwise the built value replaces whatever stood there. Example: auth =
    // {command = "x", timeout = 5} becomes command /bin/echo, args with the placeholder key,
    // refresh_interval_ms 300000, and timeout 5.
    for (const auto& [key, value] : built) {
        const toml::table* inner = value.as_table();
        toml::table* own = table[key.str()].as_table();
        if (inner && own) table.insert_or_assign(key, withBuilt(*own, *inner));
        else table.insert_or_assign(key, value);
    }
    return table;
}

// An empty "profiles" table reads as none.
toml::table withoutEmptyProfiles(toml::table root) {
    // Erasing our two profiles can leave an empty profiles table here while the edited text, with
    // its headers gone, loads with no profiles key at all; installedConfig passes both sides
    // through this so the comparison does not trip on that.
    if (const toml::table* profiles = root["profiles"].as_table(); profiles && profiles->empty()) root.erase("profiles");
    return root;
}

const char* const ourProfiles[] = {mainProfile, fastProfile};

bool isOurProfile(std::optional<std::string_view> name) { return name && isOneOf(*name, ourProfiles); }

// A form Codex refuses: our profile made the default by `profile = ...` at the top, or
// kept as a table of config.toml.
bool hasLegacyProfile(const toml::table& root) {
    if (isOurProfile(root["profile"].value<std::string_view>())) return true;
    const toml::table* profiles = root["profiles"].as_table();
    return profiles && std::any_of(std::begin(ourProfiles), std::end(ourProfiles),
                                   [&](const char* ours) { return profiles->contains(ours); });
}

// The file as it loaded, with our install made to it: our provider's own keys and those
// of its auth table set (the user's keys in them kept), our legacy profile forms gone.
toml::table withOurProvider(toml::table root, std::string_view baseURL) {
    // The expected result of installedConfig's text edit in table form: our profile tables and our
    // selector gone, our provider merged over the user's.
    if (toml::table* profiles = root["profiles"].as_table())
        for (const char* ours : ourProfiles) profiles->erase(ours);
    if (isOurProfile(root["profile"].value<std::string_view>())) root.erase("profile");
    // Creates model_providers when it is not a table, so the provider can be inserted below it.
    if (!root["model_providers"].is_table()) root.insert_or_assign("model_providers", toml::table{});
    toml::table& providers = *root["model_providers"].as_table();
    const toml::table* existing = providers["relayden"].as_table();
    toml::table provider = withBuilt(existing ? *existing : toml::table{}, builtProvider(baseURL));
    // Refused keys go even when the user wrote them, as usersKeys carries none of them into the
    // new text.
    for (const char* key : refusedBesideAuth) provider.erase(key);
    providers.insert_or_assign("relayden", std::move(provider));
    return withoutEmptyProfiles(std::move(root));
}

std::string conflictReason(const TOMLLineScanner::TableConflict& conflict) {
    // conflict.line is the line the scanner reports, already counted from 1.
    const std::string where = "line " + std::to_string(conflict.line);
    const std::string ours = std::string("[") + providerTable + "]";
    // Each conflict kind gets its own advice; unreadableHeader falls out of the switch to the
    // generic message below it.
    switch (conflict.kind) {
        case TOMLLineScanner::TableConflict::Kind::arrayOfTables:
            return where + " declares [[" + conflict.key + "]], an array of tables where Relayden's " + ours +
                   " table goes. Remove or rename it and install again.";
        case TOMLLineScanner::TableConflict::Kind::keyInside:
            return where + " defines " + conflict.key + " outside a " + ours +
                   " table (as a dotted key or an inline table), which Relayden cannot replace. Remove that "
                   "definition and install again.";
        case TOMLLineScanner::TableConflict::Kind::parentValue:
            return where + " gives " + conflict.key + " a value of its own (" + conflict.key +
                   " = ...), and TOML lets no " + ours +
                   " table be added to it. Write each of its providers as a "
                   "table of its own ([" +
                   conflict.key + ".<name>]) and install again.";
        case TOMLLineScanner::TableConflict::Kind::unreadableHeader:
            break;
    }
    return where + " (" + conflict.key + ") starts like a table header for " + ours +
           " but is not one TOML reads. Mend or remove it and install again.";
}

// Each builds one key line of providerBlock; quoted wraps the value in double quotes as it stands.
std::string nameLine() { return std::string("name = ") + quoted(RelaydenBrand::displayName); }
std::string baseURLLine(std::string_view baseURL) { return "base_url = " + quoted(baseURL); }
std::string wireAPILine() { return "wire_api = " + quoted("responses"); }
std::string commandLine() { return "command = " + quoted(echoCommand); }
std::string argsLine() { return "args = [" + quoted(placeholderKey) + "]"; }
std::string providerLine() { return "model_provider = " + quoted(mainProfile); }
std::string modelLine(std::string_view model) { return "model = " + quoted(model); }

}  // namespace

std::string providerBlock(std::string_view baseURL, std::string_view eol, std::string_view usersProviderKeys,
                          std::string_view usersAuthKeys) {
    // eol comes from the existing file, so the appended block uses its line ending. The user's
    // keys are whole lines, each already ended, so they are spliced in without a separator. With
    // none, the block is the header, three lines, a blank line, the auth header and three lines,
    // each ended.
    const std::string lf(eol);
    return std::string("[") + providerTable + "]" + lf + nameLine() + lf + baseURLLine(baseURL) + lf + wireAPILine() +
           lf + std::string(usersProviderKeys) + lf + "[" + authTable + "]" + lf + commandLine() + lf + argsLine() + lf +
           "refresh_interval_ms = " + std::to_string(refreshIntervalMs) + lf + std::string(usersAuthKeys);
}

// Always LF; installedProfileText swaps each "\n" for the file's own ending.
std::string profileText(std::string_view model) { return providerLine() + "\n" + modelLine(model) + "\n"; }

namespace {

std::size_t lineNumberAt(std::string_view text, std::size_t offset) {
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

std::string legacyTableName(const char* profile) { return std::string("profiles.") + profile; }

// The lines of the profile's table in config.toml, for the profile file.
LegacyProfileTable legacyTable(std::string_view text, const char* profile) {
    LegacyProfileTable table;
    // cutTables hands back the table's lines; headers are skipped so only key lines move, and
    // firstLine keeps the config.toml line of the first one for messages.
    const TOMLLineScanner::TableCut cut = TOMLLineScanner::cutTables(text, {legacyTableName(profile)});
    for (const auto& line : cut.removed) {
        if (line.kind == TOMLLineScanner::Line::Kind::table) continue;
        if (table.keys.empty()) table.firstLine = lineNumberAt(text, line.begin);
        table.keys += text.substr(line.begin, line.end - line.begin);
    }
    return table;
}

// What still defines one of our profiles in config.toml once its table is gone.
std::optional<std::string> legacyProfileLeft(std::string_view text, const char* profile) {
    const std::string name = legacyTableName(profile);
    // With its table gone, a profile can still be defined by a dotted key or inline table, found
    // here, or by a sub-table header, found by the loop below.
    if (auto conflict = TOMLLineScanner::findTableConflict(text, name))
        return "line " + std::to_string(conflict->line) + " defines " + conflict->key + ", a setting of Relayden's profile " +
               profile + ", which now lives in " + profile + ".config.toml. Move it there, remove the line and install again.";
    const std::vector<std::string> path = TOMLLineScanner::parseKey(name);
    // number counts the scanned lines from 1 and is reported as the line number.
    std::size_t number = 0;
    for (const auto& line : TOMLLineScanner::scan(text)) {
        ++number;
        // A header whose path starts with the profile's path and runs longer, such as
        // [profiles.relayden.x], is a sub-table of the profile.
        if (line.kind == TOMLLineScanner::Line::Kind::table && line.path.size() > path.size() &&
            std::equal(path.begin(), path.end(), line.path.begin()))
            return "line " + std::to_string(number) + " starts a table of Relayden's profile " + profile +
                   ", which now lives in " + profile + ".config.toml. Move the table there (its header without \"" +
                   name + ".\") and install again.";
    }
    return std::nullopt;
}

// The top-level `profile = ...` that names one of ours.
bool isLegacySelector(const TOMLLineScanner::Line& line) {
    // Looks only at the path; installedConfig applies it only once the loaded profile key names
    // one of ours, and then every top-level profile line goes.
    return line.tableDepth == 0 && line.path == std::vector<std::string>{"profile"};
}

std::string trimmedEnd(std::string text) {
    while (!text.empty() && std::string_view(" \t\r\n").find(text.back()) != std::string_view::npos) text.pop_back();
    return text;
}

// What the user wrote in our provider tables: their keys' lines (with the lines their
// values go on over), each ended, and the comments on the other lines.
struct UsersKeys {
    std::string provider, auth;
    std::vector<std::string> comments;
};

UsersKeys usersKeys(std::string_view text, const toml::table& root, std::string_view eol, const fs::path& file) {
    UsersKeys users;
    // The three tables are cut from the original text; removed holds their lines in order, headers
    // included.
    const TOMLLineScanner::TableCut cut = TOMLLineScanner::cutTables(text, {authTable, providerTable, awsTable});
    const std::vector<std::string> providerPath = TOMLLineScanner::parseKey(providerTable),
                                   authPath = TOMLLineScanner::parseKey(authTable);
    // carried points at the string that a key's continuation lines (a multi-line array or string)
    // go on; null while the current line is not the user's.
    std::string* carried = nullptr;
    std::vector<std::string> table;  // the header the lines stand under
    std::vector<TOMLLineScanner::Line> others;
    for (const auto& line : cut.removed) {
        if (line.kind == TOMLLineScanner::Line::Kind::table) table = line.path;
        // A continuation line keeps the previous line's carried, so it follows the key it belongs
        // to.
        if (line.kind != TOMLLineScanner::Line::Kind::continuation) {
            carried = nullptr;
            const bool inAuth = table == authPath;
            // In a table Codex refuses beside our auth table nothing stays.
            if (line.kind == TOMLLineScanner::Line::Kind::keyValue && (inAuth || table == providerPath)) {
                // The key's first segment below the header, so a dotted auth.timeout = 5 under the
                // provider header yields "auth".
                const std::string& key = line.path[line.tableDepth];
                // An auth written inside the provider table, as a dotted key or inline table, is
                // refused only when a loaded member of it is not ours; otherwise its line is
                // dropped, since the block writes the auth table itself.
                if (!inAuth && key == "auth") {
                    // Our auth table written as a key of the provider's: ours while it holds only our keys.
                    const toml::table* auth = root["model_providers"]["relayden"]["auth"].as_table();
                    if (auth && std::any_of(auth->begin(), auth->end(), [](const auto& member) {
                            return !isOurAuthKey(member.first.str());
                        }))
                        refuseEdit(file, "line " + std::to_string(lineNumberAt(text, line.begin)) +
                                             " writes the auth table of Relayden's provider within [" + providerTable +
                                             "], with a key of your own in it. Write your keys in a [" + authTable +
                                             "] table instead, where Relayden keeps them, and install again.");
                } else if (!(inAuth ? isOurAuthKey(key) : isOurProviderKey(key) || isOneOf(key, refusedBesideAuth))) {
                    // Neither ours nor refused, so the user's: ours are rewritten by providerBlock
                    // and refused ones are dropped.
                    carried = inAuth ? &users.auth : &users.provider;
                }
            }
        }
        if (!carried) {
            // Headers, our keys, refused keys, lines under the aws table, blank and comment lines
            // all land here, and only their comments are kept.
            others.push_back(line);
            continue;
        }
        *carried += text.substr(line.begin, line.end - line.begin);
        // The file's last line may lack a line break; eol is added so the next line of the block
        // starts on its own line.
        if (line.end == text.size() && !text::endsWith(*carried, "\n")) *carried += eol;
    }
    users.comments = TOMLLineScanner::commentsOf(text, others);
    return users;
}

// The comments that stood inside our provider tables, one a line.
std::string keptComments(const std::vector<std::string>& comments, std::string_view eol) {
    std::string lines;
    // Each comment is given a line of its own, ended with the file's line ending.
    for (const auto& comment : comments) lines += comment + std::string(eol);
    return lines;
}

// A top-level `profile`, which Codex refuses in any of its files (the whole configuration
// with it): it takes a profile only from --profile now. The install takes out our own
// selector in config.toml and the plain key in a profile file; any other is said by its
// line, and left to the user.
std::optional<std::string> refusedProfileLine(const toml::table& root, std::string_view text, bool profileFile) {
    // With no top-level profile key there is nothing to refuse, whatever the text looks like.
    if (!root.contains("profile")) return std::nullopt;
    const std::optional<std::string_view> name = root["profile"].value<std::string_view>();
    // In config.toml a profile naming one of ours is removed by the install, so it is not said.
    if (!profileFile && isOurProfile(name)) return std::nullopt;
    std::size_t number = 0;
    for (const auto& line : TOMLLineScanner::scan(text)) {
        ++number;
        const bool key = line.kind == TOMLLineScanner::Line::Kind::keyValue && line.tableDepth == 0;
        const bool table =
            line.kind == TOMLLineScanner::Line::Kind::table || line.kind == TOMLLineScanner::Line::Kind::arrayTable;
        // Matches a top-level key or table header whose first segment is profile. In a profile
        // file plain keys are skipped because installedProfileText removes them, so only profile
        // tables are said there.
        if ((!key && !table) || line.path.empty() || line.path[0] != "profile" || (profileFile && key)) continue;
        const bool named = name && !profileFile;
        return "line " + std::to_string(number) +
               (named ? " sets profile = " + quoted(*name) : std::string(" defines profile")) +
               ", a default profile, which a configuration file may no longer set (the whole file is refused over "
               "it). Remove " +
               (named ? "the line, start with --profile " + std::string(*name) + " instead," : std::string("it")) +
               " and install again.";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> refusedProfileLine(std::string_view text, bool profileFile) {
    // A text that does not load gives nullopt; that failure is reported by the callers' own load
    // checks.
    auto root = parsed(text);
    return root ? refusedProfileLine(*root, text, profileFile) : std::nullopt;
}

ConfigEdit installedConfig(std::string_view existing, std::string_view baseURL, const fs::path& file) {
    std::optional<TOMLLoadError> why;
    // The original's load error is kept, so a refusal quotes the reader's reason for the user's
    // own text.
    std::optional<toml::table> before = parsed(existing, &why);

    ConfigEdit edit;
    // The legacy tables' keys are captured for the profile files before their tables are cut from
    // the text.
    edit.mainProfile = legacyTable(existing, mainProfile);
    edit.fastProfile = legacyTable(existing, fastProfile);
    std::string text = TOMLLineScanner::removeTables(existing, {legacyTableName(mainProfile), legacyTableName(fastProfile)});
    // Leftovers are checked in the original text, so the lines reported are the user's.
    for (const char* profile : ourProfiles)
        if (auto left = legacyProfileLeft(existing, profile)) refuseEdit(file, *left);

    // The user's keys in our tables stay in them; only a file that loads tells them. The
    // comments there stay either way.
    UsersKeys users = before ? usersKeys(existing, *before, lineEnding(existing), file) : UsersKeys{};
    // Cut from the text with the profile tables already gone, so those cuts do not meet.
    const TOMLLineScanner::TableCut ours = TOMLLineScanner::cutTables(text, {authTable, providerTable, awsTable});
    // When the original did not load, usersKeys could not run: the comments in our tables still
    // stay, but no user keys are carried.
    if (!before) users.comments = TOMLLineScanner::commentsOf(text, ours.removed);
    text = ours.kept;
    // Any definition of our tables left after the cut (a dotted key, an array of tables, a value
    // of model_providers, a broken header) is refused, as the appended block would define the
    // table twice.
    for (const char* table : {providerTable, authTable})
        if (auto conflict = TOMLLineScanner::findTableConflict(text, table)) refuseEdit(file, conflictReason(*conflict));

    // Tables of ours that broke the file (an old one twice) are gone from what remains.
    if (!before) before = parsed(text);
    // If even the text without our tables does not load, the refusal quotes the original's load
    // error.
    if (!before) refuseUnloadable(file, "TOML", *why, existing);
    if (auto refused = refusedProfileLine(*before, existing, false)) refuseEdit(file, *refused);
    // The selector naming one of ours goes; any other was refused just above.
    if (isOurProfile((*before)["profile"].value<std::string_view>()))
        text = TOMLLineScanner::removeKeyLines(text, isLegacySelector);

    const std::string_view eol = lineEnding(existing);
    std::string result = trimmedEnd(std::move(text));
    // A whitespace-only remainder becomes empty, so the block starts the file with no line before
    // it.
    if (text::isBlank(result)) result.clear();
    // The end was trimmed first, so exactly one line ending parts the user's text from ours.
    // Example: "x = 1\n\n" becomes "x = 1\n", then the kept comments, then the block.
    if (!result.empty()) result += eol;
    result += keptComments(users.comments, eol);
    result += providerBlock(baseURL, eol, users.provider, users.auth);

    // The new text must load, and equal what withOurProvider makes of the loaded original, empty
    // profiles aside; any other difference means the text edit touched something else, and nothing
    // is written.
    std::optional<toml::table> after = parsed(result, &why);
    if (!after) refuseChangeThatDoesNotLoad(file, "TOML", why->what());
    if (withoutEmptyProfiles(std::move(*after)) != withOurProvider(std::move(*before), baseURL))
        refuseChangeNotAsIntended(file);
    edit.text = std::move(result);
    return edit;
}

std::string installedProfileText(std::string_view existing, const LegacyProfileTable& legacy, std::string_view model,
                                 const fs::path& file, const fs::path& configFile) {
    std::optional<TOMLLoadError> why;
    // The profile file must load as it stands before anything is moved into it.
    std::optional<toml::table> profile = parsed(existing, &why);
    if (!profile) refuseUnloadable(file, "TOML", *why, existing);
    if (auto refused = refusedProfileLine(*profile, existing, true)) refuseEdit(file, *refused);
    // The legacy keys are loaded alone; with no legacy table they are empty.
    std::optional<toml::table> moved = parsed(legacy.keys, &why);
    if (!moved) refuseEdit(configFile, "the legacy profile table from line " + std::to_string(legacy.firstLine) +
                                           " does not load as TOML on its own (" + why->what() + ").");

    // Which provider and model the profile uses is ours to say, and a `profile` key, which
    // Codex refuses in a profile file, goes.
    auto ourKey = [](const TOMLLineScanner::Line& line) {
        return line.tableDepth == 0 && !line.path.empty() &&
               (line.path[0] == "model_provider" || line.path[0] == "model" || line.path[0] == "profile");
    };
    // number starts at the config.toml line of the first legacy key and advances one for each
    // scanned line.
    std::size_t number = legacy.firstLine;
    for (const auto& line : TOMLLineScanner::scan(legacy.keys)) {
        // A key both the legacy table and the profile file set is refused rather than either being
        // chosen; only a key's first segment is compared.
        if (line.kind == TOMLLineScanner::Line::Kind::keyValue && !ourKey(line) && profile->contains(line.path[0]))
            refuseEdit(configFile, "line " + std::to_string(number) + " sets " + line.path[0] +
                                       " in the legacy profile table, and " + file.filename().string() +
                                       " sets it too. Keep one of them (in " + file.filename().string() +
                                       "), remove the other and install again.");
        ++number;
    }

    // An empty profile file takes its line ending from the legacy keys.
    const std::string_view eol = lineEnding(existing.empty() ? std::string_view(legacy.keys) : existing);
    const TOMLLineScanner::TableCut legacyKeys = TOMLLineScanner::cutKeyLines(legacy.keys, ourKey);
    const TOMLLineScanner::TableCut own = TOMLLineScanner::cutKeyLines(existing, ourKey);
    std::string keys = trimmedEnd(legacyKeys.kept);
    // Leading blank lines of the moved keys go too, so they sit right below ours.
    keys.erase(0, keys.find_first_not_of("\r\n"));
    // Order of the new text: our two lines, the comments of the lines ours replace, the moved
    // legacy keys, then the file's own remaining text.
    std::string result = text::replaceAll(profileText(model), "\n", eol);
    // The comments on the lines ours replace, each on a line of its own below ours.
    result += keptComments(TOMLLineScanner::commentsOf(legacy.keys, legacyKeys.removed), eol);
    result += keptComments(TOMLLineScanner::commentsOf(existing, own.removed), eol);
    if (!keys.empty()) result += keys + std::string(eol);
    result += own.kept;

    // The expected table: the file's own keys and the moved ones, with our two keys set and any
    // profile key gone. insert cannot meet a duplicate here, since clashes were refused above.
    toml::table expected = std::move(*profile);
    for (const char* key : {"model_provider", "model", "profile"}) {
        expected.erase(key);
        moved->erase(key);
    }
    for (auto&& [key, value] : *moved) expected.insert(key, value);
    expected.insert_or_assign("model_provider", mainProfile);
    expected.insert_or_assign("model", model);
    std::optional<toml::table> after = parsed(result, &why);
    if (!after) refuseChangeThatDoesNotLoad(file, "TOML", why->what());
    // A loaded result other than that expected table means the text edit went astray, and the
    // install stops before any write.
    if (*after != expected) refuseChangeNotAsIntended(file);
    return result;
}

ConfigMatch configTextMatches(std::string_view text, std::string_view baseURL) {
    auto root = parsed(text);
    // A text that does not load is neither a match nor a difference.
    if (!root) return ConfigMatch::unchecked;
    return providerMatches(*root, baseURL) && !hasLegacyProfile(*root) && !refusedProfileLine(*root, text, false)
               ? ConfigMatch::matches
               : ConfigMatch::differs;
}

bool profileMatches(std::string_view text, std::string_view model) {
    auto root = parsed(text);
    // A missing or non-string key yields nullopt and fails the comparison; any profile key fails
    // it too.
    return root && (*root)["model_provider"].value<std::string_view>() == std::string_view(mainProfile) &&
           (*root)["model"].value<std::string_view>() == model && !root->contains("profile");
}

bool loads(std::string_view text) { return parsed(text).has_value(); }

std::optional<std::string> keysTheUpdateRemoves(std::string_view text) {
    auto root = parsed(text);
    // A text that does not load yields no list.
    const std::vector<std::string> keys = root ? keysRefusedBesideAuth(*root) : std::vector<std::string>{};
    if (keys.empty()) return std::nullopt;
    std::string list;
    for (std::size_t i = 0; i < keys.size(); ++i)
        list += (i == 0 ? "" : i + 1 == keys.size() ? " and " : ", ") + keys[i];
    return list;
}

}  // namespace relayden::CodexConfig

namespace relayden {

namespace fs = std::filesystem;

fs::path codexHome(const ProvisioningContext& provisioner) {
    // Codex takes the value as it stands: an empty one means the default.
    return provisioner.folderFromEnvironment("CODEX_HOME").value_or(provisioner.homeDirectory() / ".codex");
}

fs::path codexConfigPath(const ProvisioningContext& provisioner) { return codexHome(provisioner) / "config.toml"; }

// The file is named after the profile in Codex's home, e.g. relayden.config.toml.
fs::path codexProfileConfigURL(const ProvisioningContext& provisioner, std::string_view name) {
    return codexHome(provisioner) / (std::string(name) + ".config.toml");
}

bool codexProfileConfigMatches(const ProvisioningContext& provisioner, std::string_view name, std::string_view model) {
    // A file with no text reads as empty, which has no model_provider and so does not match.
    return CodexConfig::profileMatches(ConfigFileAccess::readTextForStatus(codexProfileConfigURL(provisioner, name)).value_or(""),
                                       model);
}

ConfigMatch codexConfigMatches(const ProvisioningContext& provisioner, std::string_view text,
                               const RelaydenSettings& settings) {
    // The profile files are only looked at once config.toml matches; unchecked is passed on as it
    // is.
    const ConfigMatch match = CodexConfig::configTextMatches(text, settings.baseURL());
    if (match != ConfigMatch::matches) return match;
    return codexProfileConfigMatches(provisioner, CodexConfig::mainProfile, CodexConfig::mainModel) &&
                   codexProfileConfigMatches(provisioner, CodexConfig::fastProfile, CodexConfig::fastModel)
               ? ConfigMatch::matches
               : ConfigMatch::differs;
}

AgentIntegrationStatus codexStatus(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    const fs::path file = codexConfigPath(provisioner);
    const std::optional<std::string> text = ConfigFileAccess::readTextForStatus(file);
    // The profile files too, which the install reads: one it would refuse is said.
    std::vector<std::pair<fs::path, std::string>> profiles;
    for (const char* profile : {CodexConfig::mainProfile, CodexConfig::fastProfile}) {
        // A profile file the install could not load throws ConfigUnreadable; one with no text
        // reads as empty.
        const fs::path profileFile = codexProfileConfigURL(provisioner, profile);
        std::string profileText = ConfigFileAccess::readTextForStatus(profileFile).value_or("");
        if (!CodexConfig::loads(profileText)) throw ConfigUnreadable(profileFile);
        profiles.emplace_back(profileFile, std::move(profileText));
    }
    // Codex refuses the whole configuration over such a line, our profile with it.
    auto refused = [](const fs::path& where, const std::string& reason) {
        // The detail leads with the file's name, so a refusal says which of the three files holds
        // the line.
        return AgentIntegrationStatus{AgentIntegrationID::codex, false, where.string(),
                                      where.filename().string() + ", " + reason, true};
    };
    // config.toml's refusals are said before the profile files'.
    if (auto reason = text ? CodexConfig::refusedProfileLine(*text, false) : std::nullopt) return refused(file, *reason);
    for (const auto& [profileFile, profileText] : profiles)
        if (auto reason = CodexConfig::refusedProfileLine(profileText, true)) return refused(profileFile, *reason);
    const ConfigMatch match = text ? codexConfigMatches(provisioner, *text, settings) : ConfigMatch::differs;
    // providerMatches already fails on these keys, so they are named here, ahead of the dry run of
    // the install.
    if (auto removed = text ? CodexConfig::keysTheUpdateRemoves(*text) : std::nullopt)
        return refused(file, "the update removes " + *removed +
                                 " from [model_providers.relayden]: Codex takes no such key beside Relayden's auth "
                                 "table, and refuses the whole configuration over one");
    if (text && match == ConfigMatch::differs) {
        // What the install would refuse in config.toml is said as it would say it.
        try {
            // A dry run: the edit is made but its text thrown away, only to catch the refusal the
            // install would raise.
            CodexConfig::installedConfig(*text, settings.baseURL(), file);
        } catch (const RelaydenError& error) {
            std::string reason = error.what();
            // The refusal may lead with the file's path; that is cut, as the status leads with the
            // file's name itself.
            if (const std::string named = file.string() + ": "; text::startsWith(reason, named))
                reason.erase(0, named.size());
            return refused(file, reason);
        }
    }
    return ProvisioningContext::textStatus(AgentIntegrationID::codex, file, text, settings, match,
                                           "Custom provider installed", "Codex config not found");
}

void installCodex(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    const fs::path file = codexConfigPath(provisioner);
    std::string existing = ConfigFileAccess::readText(file);
    // Runs first: it throws before anything is written, and it yields the legacy tables the
    // profile files receive.
    CodexConfig::ConfigEdit edit = CodexConfig::installedConfig(existing, settings.baseURL(), file);
    // The text read is kept with each write as the text it replaces.
    std::vector<PlannedWrite> writes{{file, std::move(edit.text), FileSecrecy::ordinary, std::move(existing)}};
    const struct {
        const char* profile;
        const char* model;
        // A reference into edit, which lives until the end of the function.
        const CodexConfig::LegacyProfileTable& legacy;
    } profiles[] = {{CodexConfig::mainProfile, CodexConfig::mainModel, edit.mainProfile},
                    {CodexConfig::fastProfile, CodexConfig::fastModel, edit.fastProfile}};
    for (const auto& [profile, model, legacy] : profiles) {
        const fs::path profileFile = codexProfileConfigURL(provisioner, profile);
        std::string before = ConfigFileAccess::readText(profileFile);
        // Problems in the legacy keys are said against config.toml, where those lines stand.
        std::string text = CodexConfig::installedProfileText(before, legacy, model, profileFile, file);
        writes.push_back({profileFile, std::move(text), FileSecrecy::ordinary, std::move(before)});
    }
    // All three texts are written together only after every edit has loaded and matched what was
    // expected.
    provisioner.files().writeAll(writes);
}

}  // namespace relayden
