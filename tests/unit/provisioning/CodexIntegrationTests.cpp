/*
 * Tests the editing that puts a local provider into the agent's TOML config and moves legacy
 * profile tables into their own profile files. They also test the provisioner that writes those
 * files in a temporary home. Table-driven install cases go through installedConfig, and each
 * result is parsed by Python's tomllib through pythonReadBack, so the provider table is checked as
 * a real TOML reader sees it, not only as text. Refusal cases check the error case and the start
 * of the message, and match tests drive configTextMatches and profileMatches through matches,
 * differs and unchecked. The integration tests call install and status in sequence on one home, so
 * each step depends on the files the earlier ones wrote, and backup counts show when a file was
 * rewritten.
 */
#include <gtest/gtest.h>

#include "model/RelaydenError.h"
#include "provisioning/CodexIntegration.h"
#include "provisioning/ProvisioningContext.h"
#include "provisioning/formats/TOMLLineScanner.h"
#include "support/JSONReader.h"
#include "support/Text.h"
#include "testlib/TestSupport.h"
#include "unit/provisioning/PythonReadBack.h"

using namespace relayden;

namespace {

// Must equal the base_url inside block: several cases compare results to block byte for byte, so
// installedConfig has to emit exactly this URL for them to pass.
const std::string baseURL = "http://127.0.0.1:8787/v1";
// Only a path for messages: the unit tests never read or write it, and refusal messages are
// checked to start with this path followed by ": ".
const std::filesystem::path configFile = "/home/u/.codex/config.toml";

// The exact text installedConfig appends for baseURL with "\n" line ends: the provider table, a
// blank line, then its auth sub-table. Exact expectations end with it, and the CR LF case derives
// its expectation by turning each "\n" into "\r\n".
const std::string block =
    "[model_providers.relayden]\n"
    "name = \"Relayden\"\n"
    "base_url = \"http://127.0.0.1:8787/v1\"\n"
    "wire_api = \"responses\"\n"
    "\n"
    "[model_providers.relayden.auth]\n"
    "command = \"/bin/echo\"\n"
    "args = [\"nimbus-quart\"]\n"
    "refresh_interval_ms = 300000\n";

// One input config and what must hold after installing over it; every field is checked in
// EveryInstalledTextParsesWithOneCurrentProviderTable, and kept and gone are plain substring
// searches.
struct InstallCase {
    const char* name;
    std::string input;
    std::vector<std::string> kept;  // substrings that must survive
    std::vector<std::string> gone;  // substrings that must be removed
    // Left empty, the whole-text comparison is skipped, so cases where only some substrings matter
    // need not spell out the full result.
    std::string exact = {};         // the whole result, when given
    // The user's members as tomllib should read them back; the test sets name, base_url, wire_api
    // and auth over them, merging any user "auth" members into ours, so a key like timeout_ms is
    // expected inside the written auth table.
    std::string extraProviderJSON = "{}";  // members of our provider table that are not ours (the user's)
    // Raw lines handed to providerBlock to rebuild the expected tail of the file; they are written
    // with "\n", and the test converts them to the input's line end before comparing.
    std::string usersProviderKeys = {}, usersAuthKeys = {};  // their lines, which stay in our tables
};

// The returned order matters: the test builds its results vector in this order and pairs results,
// parsed values and cases by one index.
std::vector<InstallCase> installCases() {
    // Each brace is one InstallCase in member order (name, input, kept, gone, exact,
    // extraProviderJSON, usersProviderKeys, usersAuthKeys), and trailing members left out take
    // their defaults. Both the empty and the whitespace-only input expect exactly block, so blank
    // content is dropped. A kept string such as "[tui]\nnotifications = true\n# old\n# my
    // comment\n[model_providers.relayden]\n" fixes the order: the rest of the file, then comments
    // salvaged from the removed tables, then the new block.
    return {
        {"empty file", "", {}, {}, block},
        {"blank file", " \n\n\t\n", {}, {}, block},
        {"other settings keep their order; trailing blank lines trimmed",
         "model = \"o3\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\n\n\n",
         {},
         {},
         "model = \"o3\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\n" + block},
        // The user's comments inside our tables stay, above the new block.
        {"old tables in the middle with comments inside them",
         "model = \"o3\"\n[model_providers.relayden]\nname = \"Relayden\"\nbase_url = \"http://127.0.0.1:9000/v1\" # old\n"
         "# my comment\nwire_api = \"responses\"\n\n[model_providers.relayden.auth]\ncommand = \"/bin/echo\"\n"
         "args = [\"old\"]\n\n[tui]\nnotifications = true\n",
         {"model = \"o3\"", "[tui]\nnotifications = true\n# old\n# my comment\n[model_providers.relayden]\n"},
         {"9000", "[\"old\"]"}},
        {"header with trailing spaces",
         "[model_providers.relayden]   \nbase_url = \"http://127.0.0.1:9001/v1\"\n[other]\nx = 1\n",
         {"[other]\nx = 1"},
         {"9001"}},
        {"comment on the header line",
         "[model_providers.relayden] # added by hand\nbase_url = \"http://127.0.0.1:9002/v1\"\n"
         "[model_providers.relayden.auth]\t# key\ncommand = \"/usr/bin/printf\"\n[other]\nx = 1\n",
         {"[other]\nx = 1\n# added by hand\n# key\n[model_providers.relayden]"},
         {"9002", "printf"}},
        {"indented headers",
         "  [model_providers.relayden]\n  base_url = \"http://127.0.0.1:9003/v1\"\n\t[model_providers.relayden.auth]\n"
         "  command = \"/usr/bin/printf\"\n  [other]\n  x = 1\n",
         {"[other]\n  x = 1"},
         {"9003", "printf"}},
        {"CR LF line ends",
         "a = 1\r\n[model_providers.relayden]\r\nbase_url = \"http://127.0.0.1:9004/v1\"\r\n\r\n"
         "[model_providers.relayden.auth]\r\ncommand = \"/usr/bin/printf\"\r\n[tui]\r\nb = 2\r\n",
         {"a = 1\r\n", "[tui]\r\nb = 2"},
         {"9004", "printf"}},
        {"header at the very end without a line feed",
         "a = 1\n[model_providers.relayden]",
         {"a = 1\n"},
         {},
         "a = 1\n" + block},
        {"table at the end without a final line feed",
         "a = 1\n[model_providers.relayden]\nbase_url = \"http://127.0.0.1:9005/v1\"",
         {},
         {"9005"},
         "a = 1\n" + block},
        {"auth table removed without its parent",
         "[model_providers.relayden.auth]\ncommand = \"/usr/bin/printf\"\n[model_providers.other]\nname = \"Other\"\n",
         {"[model_providers.other]\nname = \"Other\""},
         {"printf"}},
        {"parent removal stops at the next header",
         "[model_providers.relayden]\nbase_url = \"http://127.0.0.1:9006/v1\"\n[model_providers.other]\nname = \"O\"\n",
         {"[model_providers.other]\nname = \"O\""},
         {"9006"}},
        {"spaces in the brackets and a quoted key",
         "[ model_providers . \"relayden\" ]\nbase_url = \"http://127.0.0.1:9007/v1\"\n[other]\nx = 1\n",
         {"[other]"},
         {"9007"}},
        // Codex refuses our profiles in config.toml: they leave it (their keys go to the profile files).
        {"the legacy profile selector goes; another profile's stays", "profile = \"relayden-fast\"\nmodel = \"o3\"\n",
         {}, {}, "model = \"o3\"\n" + block},
        {"a profile key inside a table stays", "[tui]\nprofile = \"relayden\"\n", {}, {},
         "[tui]\nprofile = \"relayden\"\n" + block},
        {"old profile tables leave the main file",
         "[profiles.relayden]\nmodel = \"composer-2.5\"\n[profiles.relayden-fast]\nmodel = \"composer-2.5-fast\"\n"
         "[profiles.mine]\nmodel = \"o3\"\n",
         {"[profiles.mine]\nmodel = \"o3\""},
         {"[profiles.relayden]", "[profiles.relayden-fast]"}},
        {"a multi-line array of the user's in our table holds a line that starts with a bracket",
         "[model_providers.relayden]\nargs = [\n[1, 2],\n]\nbase_url = \"http://127.0.0.1:9008/v1\"\n[keep]\nv = 1\n",
         {"[keep]\nv = 1"},
         {"9008"},
         {},
         R"({"args": [[1, 2]]})",
         "args = [\n[1, 2],\n]\n"},
        {"a header inside a multi-line string is text, not a table",
         "[notes]\ntext = \"\"\"\n[model_providers.relayden]\nbase_url = \"fake\"\n\"\"\"\nliteral = '''\n"
         "[model_providers.relayden.auth]\n'''\n",
         {"[notes]\ntext = \"\"\"\n[model_providers.relayden]\nbase_url = \"fake\"\n\"\"\"", "literal = '''"},
         {}},
        {"a sub-table of the user's stays with the new provider",
         "[model_providers.relayden.http_headers]\nX-Team = \"core\"\n[model_providers.relayden]\nbase_url = \"x\"\n",
         {"[model_providers.relayden.http_headers]\nX-Team = \"core\""},
         {"\"x\""},
         {},
         R"({"http_headers": {"X-Team": "core"}})"},
        // Comments directly above a table are that table's.
        {"comments and blank lines above the next table stay with it",
         "model = \"o3\"\n[model_providers.relayden]\nbase_url = \"old\"\n\n# Work laptop profile\n[profiles.work]\n"
         "model = \"o3\"\n",
         {},
         {"\"old\""},
         "model = \"o3\"\n\n# Work laptop profile\n[profiles.work]\nmodel = \"o3\"\n" + block},
        {"comments after our table at the end stay",
         "[model_providers.relayden]\nbase_url = \"old\"\n# the end\n",
         {},
         {"\"old\""},
         "# the end\n" + block},
        {"CR LF file gets CR LF lines",
         "a = 1\r\n[model_providers.relayden]\r\nbase_url = \"old\"\r\n",
         {},
         {},
         "a = 1\r\n" + text::replaceAll(block, "\n", "\r\n")},
        {"tables twice are removed twice, the comments in them kept",
         "[model_providers.relayden]\nbase_url = \"one\" # first\n[a]\nx = 1\n[model_providers.relayden]\n# second\n"
         "base_url = \"two\"\n",
         {"[a]\nx = 1\n# first\n# second\n[model_providers.relayden]\n"},
         {"\"one\"", "\"two\""}},
        {"blank lines and indentation at the start stay", "\n\n  model = \"o3\"\n\n", {}, {},
         "\n\n  model = \"o3\"\n" + block},
        // Keys the user adds inside our tables are theirs, in every spelling, with the
        // comments on their lines; the comments on our lines go above the new block.
        // Those Codex refuses beside our auth table (and the whole file over) go.
        {"keys added to our provider, some Codex refuses beside our auth table",
         "[model_providers.relayden]\nname = \"Relayden\"\nenv_key = \"X\"\nrequest_max_retries = 3\n"
         "requires_openai_auth = true\n[model_providers.relayden.aws]\nprofile = \"x\"\n",
         {}, {"env_key", "requires_openai_auth", "aws"},
         CodexConfig::providerBlock(baseURL, "\n", "request_max_retries = 3\n"), R"({"request_max_retries": 3})",
         "request_max_retries = 3\n"},
        {"headers as a dotted key, an idle timeout with a comment, a key in our auth table",
         "[model_providers.relayden]\nname = \"Relayden\" # ours\nbase_url = \"old\"\nhttp_headers.X-Org = \"acme\"\n"
         "stream_idle_timeout_ms = 300000 # mine\n\n[model_providers.relayden.auth]\ncommand = \"/bin/echo\"\ntimeout_ms = 5000\n",
         {}, {"\"old\""},
         "# ours\n" + CodexConfig::providerBlock(baseURL, "\n",
                                                "http_headers.X-Org = \"acme\"\nstream_idle_timeout_ms = 300000 # mine\n",
                                                "timeout_ms = 5000\n"),
         R"({"http_headers": {"X-Org": "acme"}, "stream_idle_timeout_ms": 300000, "auth": {"timeout_ms": 5000}})",
         "http_headers.X-Org = \"acme\"\nstream_idle_timeout_ms = 300000 # mine\n", "timeout_ms = 5000\n"},
        {"headers as an inline table, CR LF",
         "[model_providers.relayden]\r\nbase_url = \"old\"\r\nhttp_headers = { \"X-Org\" = \"acme\" }\r\n",
         {}, {"\"old\""},
         CodexConfig::providerBlock(baseURL, "\r\n", "http_headers = { \"X-Org\" = \"acme\" }\r\n"),
         R"({"http_headers": {"X-Org": "acme"}})", "http_headers = { \"X-Org\" = \"acme\" }\n"},
    };
}

// For each case: the result must parse, hold our provider exactly as expected, end with our block,
// have one header for our table, and reinstall to itself.
TEST(CodexConfig, EveryInstalledTextParsesWithOneCurrentProviderTable) {
    auto cases = installCases();
    std::vector<std::string> results;
    // All results are computed first so a single pythonReadBack call parses the whole batch;
    // results[i], parsed[i] and cases[i] describe the same case.
    for (const auto& c : cases) results.push_back(CodexConfig::installedConfig(c.input, baseURL, configFile).text);
    // Every result goes through a real TOML parser: python3's tomllib.
    auto parsed = relayden::testing::pythonReadBack("toml", results);
    // ASSERT rather than EXPECT: with a size mismatch the loop below would index parsed out of
    // range.
    ASSERT_EQ(parsed.size(), cases.size());

    // The auth table we write, as JSON; each case's expected auth starts from a copy of it.
    JSONValue auth = JSONObject{{"command", "/bin/echo"}, {"args", JSONArray{"nimbus-quart"}},
                                {"refresh_interval_ms", 300000}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto& result = results[i];
        // On a parse failure the parser's error and the full text are printed, so the broken TOML
        // is visible in the log.
        ASSERT_TRUE(parsed[i].ok) << parsed[i].error << "\n" << result;
        // The user's members come first and our four keys are set over them, so the expectation
        // says our values win for name, base_url, wire_api and auth.
        auto expected = JSONReader::parse(c.extraProviderJSON);
        auto& provider = *expected.objectValue();
        provider.set("name", "Relayden");
        provider.set("base_url", baseURL);
        provider.set("wire_api", "responses");
        // A fresh copy per case, so merging one case's user auth keys cannot leak into the next
        // case's expectation.
        JSONValue ours = auth;
        // Example: the idle-timeout case gives "auth": {"timeout_ms": 5000}, so ours becomes
        // command, args and refresh_interval_ms plus timeout_ms, and that merged table replaces
        // the user's "auth" member.
        if (const JSONValue* theirs = provider.find("auth"))
            for (const auto& member : *theirs->objectValue()) ours.objectValue()->set(member.key, member.value);
        provider.set("auth", ours);
        // tomllib's result is navigated as JSON: model_providers, then relayden inside it.
        const JSONValue* providers = parsed[i].value.get("model_providers");
        // Checked before dereferencing below; a missing table prints the text instead of crashing.
        ASSERT_TRUE(providers && providers->get("relayden")) << result;
        EXPECT_EQ(*providers->get("relayden"), expected) << result;
        // Any "\r\n" in the input makes CR LF the expected line end for the new lines, as in the
        // "CR LF file gets CR LF lines" case.
        const bool crlf = c.input.find("\r\n") != std::string::npos;
        const std::string_view eol = crlf ? "\r\n" : "\n";
        // Our block must sit at the very end, carrying the user's own lines in the input's line
        // end. For the inline-table CR LF case, "http_headers = { \"X-Org\" = \"acme\" }\n"
        // becomes "...\r\n" before providerBlock is called.
        EXPECT_TRUE(result.ends_with(CodexConfig::providerBlock(baseURL, eol, text::replaceAll(c.usersProviderKeys, "\n", std::string(eol)),
                                                                text::replaceAll(c.usersAuthKeys, "\n", std::string(eol)))))
            << result;
        // Headers are counted by their parsed path, so "[ model_providers . \"relayden\" ]" counts
        // and a header inside a multi-line string does not; exactly one proves every old copy was
        // removed.
        int headers = 0;
        for (const auto& line : TOMLLineScanner::scan(result))
            headers += line.kind == TOMLLineScanner::Line::Kind::table &&
                       line.path == std::vector<std::string>{"model_providers", "relayden"};
        EXPECT_EQ(headers, 1) << result;
        // Only cases that give an exact text are compared whole.
        if (!c.exact.empty()) {
            EXPECT_EQ(result, c.exact);
        }
        // Each kept string must appear somewhere in the result; the failing substring is printed
        // with the text.
        for (const auto& k : c.kept) EXPECT_NE(result.find(k), std::string::npos) << k << "\n" << result;
        // Each gone string, such as an old port, must appear nowhere, so no line of a removed
        // table survives.
        for (const auto& g : c.gone) EXPECT_EQ(result.find(g), std::string::npos) << g << "\n" << result;
        // Installing again over our own result changes nothing.
        EXPECT_EQ(CodexConfig::installedConfig(result, baseURL, configFile).text, result);
    }
}

// Inputs whose provider definition cannot be replaced by removing tables, or which the TOML reader
// cannot load, must throw and say why.
TEST(CodexConfig, RefusesWhatItCannotReplaceAndSaysWhy) {
    // Each pair is an input and the start of its message after the path; only the start is
    // compared, so a reason may stop mid-sentence.
    const std::pair<const char*, const char*> cases[] = {
        {"[model_providers]\nrelayden = { name = \"Relayden\", base_url = \"old\" }\n",
         "line 2 defines model_providers.relayden outside a [model_providers.relayden] table"},
        {"model_providers.relayden.base_url = \"old\"\n", "line 1 defines model_providers.relayden.base_url outside"},
        {"[model_providers]\nrelayden.auth.command = \"/bin/echo\"\n", "line 2 defines model_providers.relayden.auth"},
        {"[model_providers.relayden]\nbase_url = \"old\"\nauth = { command = \"/bin/echo\", timeout_ms = 5 }\n",
         "line 3 writes the auth table of Relayden's provider within [model_providers.relayden], with a key of your own"},
        // Nothing of ours to remove here: the advice is one the user can follow.
        {"model_providers = { other = { name = \"o\" } }\n",
         "line 1 gives model_providers a value of its own (model_providers = ...), and TOML lets no "
         "[model_providers.relayden] table be added to it. Write each of its providers as a table of its own "
         "([model_providers.<name>])"},
        {"[[model_providers.relayden]]\nname = \"x\"\n", "line 1 declares [[model_providers.relayden]]"},
        {"[model_providers.relayden] garbage\nname = \"x\"\n",
         "line 1 ([model_providers.relayden] garbage) starts like a table header"},
        {"a = 1\na = 2\n", "Relayden's TOML reader cannot take line 2 (column 5: "},
        // Beyond TOML 1.1, as Codex reads it; no refusal says what the agent makes of a file.
        {"a+b = 1\n", "Relayden's TOML reader cannot take line 1 (column 1: the bare key \"a+b\" holds a character"},
        {"[\u00e9]\nx = 1\n", "Relayden's TOML reader cannot take line 1 (column 2: only a string or a comment may hold"},
        {"x = \"\u00e9\" # \u00e9\n[t]\ny = '''\n\u00e9'''\nz = 07:32\u00e9\n",
         "Relayden's TOML reader cannot take line 5 (column 10: only a string or a comment"},
        {"x = 0x1.8p1\n", "Relayden's TOML reader cannot take line 1 (column 5: hexadecimal floating-point numbers"},
        // What still defines a profile of ours once its table is gone: said with its line.
        {"[profiles.relayden]\nmodel = \"composer-2.5\"\n[profiles.relayden.features]\nx = true\n",
         "line 3 starts a table of Relayden's profile relayden, which now lives in relayden.config.toml"},
        {"profiles.relayden-fast.model = \"o3\"\n",
         "line 1 defines profiles.relayden-fast.model, a setting of Relayden's profile relayden-fast, which now lives in "
         "relayden-fast.config.toml"},
        // A default profile of the user's own: refused wherever it stands, and theirs to move.
        {"model = \"o3\"\nprofile = \"work\"\n[tui]\nprofile = \"relayden\"\n",
         "line 2 sets profile = \"work\", a default profile, which a configuration file may no longer set (the whole file "
         "is refused over it). Remove the line, start with --profile work instead, and install again."},
        {"[profile]\nname = \"relayden\"\n", "line 1 defines profile, a default profile"},
    };
    // Every input goes through the same try/catch; an input that installs instead of throwing is
    // recorded by ADD_FAILURE with its text.
    for (const auto& [input, reason] : cases) {
        try {
            (void)CodexConfig::installedConfig(input, baseURL, configFile);
            ADD_FAILURE() << "installed over: " << input;
        } catch (const RelaydenError& e) {
            // Every refusal here is a badRequest, whatever its cause.
            EXPECT_EQ(e.errorCase(), RelaydenError::Case::badRequest);
            const std::string message = e.what();
            // rfind starting at position 0 can only match at 0, so this is a starts-with test: 0
            // when the message opens with the path, ": " and the reason, npos otherwise.
            EXPECT_EQ(message.rfind(configFile.string() + ": " + reason, 0), 0u) << message;
            // No refusal message may contain this word, whatever the cause.
            EXPECT_FALSE(text::contains(message, "Codex")) << message;
        }
    }
    // Other providers written as dotted keys or inline tables are no conflict.
    for (const char* input : {"[model_providers]\nother = { name = \"o\" }\n",
                              "model_providers.other.name = \"o\"\n"})
        EXPECT_NO_THROW((void)CodexConfig::installedConfig(input, baseURL, configFile)) << input;
}

// TOML 1.1, which Codex reads and Python's tomllib does not: kept byte for byte, and
// our provider found in it afterwards.
TEST(CodexConfig, TOML11AsCodexReadsIt) {
    // TOML 1.1 forms: a trailing comma and a line break in an inline table, the \e and \x escapes,
    // and times without seconds. They are not sent through tomllib here, since tomllib does not
    // read them.
    const char* inputs[] = {
        "tui = { notifications = true,\n  animations = false,\n}\n",
        "[notes]\nescape = \"\\e[1m\"\nhex = \"\\x41\"\n",
        "[times]\nlunch = 12:30\nwhen = 1979-05-27T07:32Z\n",
    };
    for (const char* input : inputs) {
        const std::string result = CodexConfig::installedConfig(input, baseURL, configFile).text;
        // Nothing of ours is in these inputs, so installing only appends block and keeps every
        // input byte.
        EXPECT_EQ(result, input + block);
        // The match check must read TOML 1.1 too, or it could not find the block it just appended.
        EXPECT_EQ(CodexConfig::configTextMatches(result, baseURL), ConfigMatch::matches) << input;
    }
}

// removeTables drops tables whose header names one of the given dotted keys exactly, each up to
// the next header.
TEST(CodexConfig, RemoveTablesByExactName) {
    // The [a.b] header and its body go; the text before it and the following [c] header stay.
    EXPECT_EQ(TOMLLineScanner::removeTables("x = 1\n[a.b]\ny = 2\n[c]\n", {"a.b"}), "x = 1\n[c]\n");
    // A name that merely starts with the key does not match: a.bc is not a.b.
    EXPECT_EQ(TOMLLineScanner::removeTables("[a.bc]\ny = 2\n", {"a.b"}), "[a.bc]\ny = 2\n");
    // A name that does not parse as a key removes nothing rather than failing.
    EXPECT_EQ(TOMLLineScanner::removeTables("[x]\n", {"not a key"}), "[x]\n");
    // The run of blank and comment lines above a removed table goes with it; above a kept one it stays.
    EXPECT_EQ(TOMLLineScanner::removeTables("[a]\n# about b\n[b]\nx = 1\n\n# about c\n[c]\n", {"a", "b"}),
              "\n# about c\n[c]\n");
}

// Our profiles' legacy tables in config.toml move into their own files with the user's
// keys; a profile file keeps its own keys, and which provider and model it uses is ours.
TEST(CodexConfig, ProfileFilesTakeTheKeysOfTheLegacyTables) {
    // Used only in messages; the test writes no files.
    const std::filesystem::path profileFile = "/home/u/.codex/relayden.config.toml";
    // What the profile file always begins with for mainModel: our provider and model, ahead of any
    // of the user's lines.
    const std::string ours = "model_provider = \"relayden\"\nmodel = \"composer-2.5\"\n";
    // config is the main file's text, profile the existing profile file, expected the whole
    // installed profile file.
    struct Case {
        const char* name;
        std::string config, profile, expected;
    };
    // The legacy table's model_provider and model = "o3" are dropped because ours set them, and "#
    // effort" moves with the key below it. In the file-only case "# mine" stays but the file's own
    // model line goes. When both hold keys, the table's come before the file's.
    const Case cases[] = {
        {"nothing anywhere", "", "", ours},
        {"the legacy table's keys, its choice of model left out",
         "[profiles.relayden]\nmodel_provider = \"relayden\"\nmodel = \"o3\"\n# effort\nmodel_reasoning_effort = \"high\"\n"
         "approval_policy = \"never\"\n\n[tui]\nx = 1\n",
         "", ours + "# effort\nmodel_reasoning_effort = \"high\"\napproval_policy = \"never\"\n"},
        {"the file's own keys and tables stay below ours",
         "", "# mine\nmodel = \"o3\"\napproval_policy = \"never\"\n[features]\nweb = true\n",
         ours + "# mine\napproval_policy = \"never\"\n[features]\nweb = true\n"},
        {"both", "[profiles.relayden]\nmodel_reasoning_effort = \"high\"\n", "approval_policy = \"never\"\n",
         ours + "model_reasoning_effort = \"high\"\napproval_policy = \"never\"\n"},
        {"CR LF", "", "approval_policy = \"never\"\r\n", text::replaceAll(ours, "\n", "\r\n") + "approval_policy = \"never\"\r\n"},
        // A profile file may not name a default profile: one in the table is not moved, one
        // in the file goes.
        {"a profile key in the table and in the file",
         "[profiles.relayden]\nprofile = \"relayden\"\napproval_policy = \"never\"\n",
         "profile = { name = \"x\",\n  more = 1 }\nmodel_reasoning_effort = \"high\"\n",
         ours + "approval_policy = \"never\"\nmodel_reasoning_effort = \"high\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // installedConfig both rewrites the main text and returns mainProfile, the legacy table's
        // content; it must run first because installedProfileText builds on that content.
        const auto edit = CodexConfig::installedConfig(c.config, baseURL, configFile);
        const std::string text =
            CodexConfig::installedProfileText(c.profile, edit.mainProfile, CodexConfig::mainModel, profileFile, configFile);
        EXPECT_EQ(text, c.expected);
        EXPECT_TRUE(CodexConfig::profileMatches(text, CodexConfig::mainModel));
        // Given its own output and no legacy content, installedProfileText returns the text
        // unchanged, so a second install rewrites nothing.
        EXPECT_EQ(CodexConfig::installedProfileText(text, {}, CodexConfig::mainModel, profileFile, configFile), text);
    }
    // A key set in both places: which one the user means is theirs to say.
    const auto edit = CodexConfig::installedConfig("x = 1\n[profiles.relayden]\napproval_policy = \"never\"\n", baseURL,
                                                   configFile);
    // approval_policy is set both in the legacy table and in the profile file; install refuses
    // rather than choose, and the message points at the key's place in config.toml, its third
    // line.
    try {
        CodexConfig::installedProfileText("approval_policy = \"on-request\"\n", edit.mainProfile, CodexConfig::mainModel,
                                          profileFile, configFile);
        // Reached only if installedProfileText returned instead of throwing.
        ADD_FAILURE() << "both kept";
    } catch (const RelaydenError& e) {
        // Another starts-with test through rfind at position 0.
        EXPECT_EQ(std::string(e.what()).rfind(configFile.string() + ": line 3 sets approval_policy in the legacy profile "
                                                                    "table, and relayden.config.toml sets it too.",
                                              0),
                  0u)
            << e.what();
    }
}

// A config matches only when every line of our provider block is there with the given URL;
// profiles match only with our provider and the exact model.
TEST(CodexConfig, MatchesNeedEveryProviderLineAndTheExactModel) {
    // An unrelated key above our block does not stop a match.
    std::string text = "x = 1\n" + block;
    EXPECT_EQ(CodexConfig::configTextMatches(text, baseURL), ConfigMatch::matches);
    // The same block checked against another port differs, since base_url must equal the URL
    // given.
    EXPECT_EQ(CodexConfig::configTextMatches(text, "http://127.0.0.1:8788/v1"), ConfigMatch::differs);
    std::string noAuth = text;
    // "[model_providers.relayden.auth]" is 31 characters, so the whole auth header is renamed;
    // with no auth table the block differs.
    noAuth.replace(noAuth.find("[model_providers.relayden.auth]"), 31, "[model_providers.relayden.other]");
    EXPECT_EQ(CodexConfig::configTextMatches(noAuth, baseURL), ConfigMatch::differs);
    // Our keys as we write them: what the user adds in our tables, in any spelling, or a
    // table of theirs below ours, is theirs, but for a key Codex refuses beside our auth
    // table; a second name breaks the file.
    for (const auto& [added, match] : {std::pair{"request_max_retries = 3\n", ConfigMatch::matches},
                                       std::pair{"env_key = \"RELAYDEN_KEY\"\n", ConfigMatch::differs},
                                       std::pair{"http_headers.X-Org = \"acme\"\n", ConfigMatch::matches},
                                       std::pair{"http_headers = { X-Org = \"acme\" }\n", ConfigMatch::matches},
                                       std::pair{"name = \"Other\"\n", ConfigMatch::unchecked}}) {
        // Each added line is inserted before wire_api, inside our provider table.
        std::string edited = text;
        // Example outcomes: request_max_retries and headers in either spelling are the user's and
        // still match; env_key differs because it may not sit beside our auth table; a second name
        // is a duplicate key, so the file cannot be read and the result is unchecked.
        edited.insert(edited.find("wire_api"), added);
        EXPECT_EQ(CodexConfig::configTextMatches(edited, baseURL), match) << added;
    }
    std::string otherCommand = text;
    // "/bin/echo" is 9 characters, so exactly the command is swapped; another auth command
    // differs.
    otherCommand.replace(otherCommand.find("/bin/echo"), 9, "/bin/printf");
    EXPECT_EQ(CodexConfig::configTextMatches(otherCommand, baseURL), ConfigMatch::differs);
    // A sub-table of the user's below our block leaves the match intact.
    EXPECT_EQ(CodexConfig::configTextMatches(text + "\n[model_providers.relayden.http_headers]\nX-Team = \"core\"\n", baseURL),
              ConfigMatch::matches);

    // profileText writes exactly the provider and model lines for the model given.
    auto fast = CodexConfig::profileText(CodexConfig::fastModel);
    EXPECT_EQ(fast, "model_provider = \"relayden\"\nmodel = \"composer-2.5-fast\"\n");
    EXPECT_TRUE(CodexConfig::profileMatches(fast, CodexConfig::fastModel));
    // The model must be exact: the fast profile does not match the main model.
    EXPECT_FALSE(CodexConfig::profileMatches(fast, CodexConfig::mainModel));
    // A model line without model_provider does not match.
    EXPECT_FALSE(CodexConfig::profileMatches("model = \"composer-2.5\"\n", CodexConfig::mainModel));
    // A default profile key in a profile file stops the match even when the other lines are ours.
    EXPECT_FALSE(CodexConfig::profileMatches(fast + "profile = \"relayden\"\n", CodexConfig::fastModel));

    // As Codex reads it: a block commented out, or one that breaks the file, is not there.
    std::string commented = "# " + text::replaceAll(text, "\n", "\n# ");
    // The header still occurs as text, so the differs below can only come from reading the file as
    // TOML.
    EXPECT_TRUE(text::contains(commented, "[model_providers.relayden]"));
    // Every line is behind "# ", so the file reads fine but holds no provider: differs, not
    // unchecked.
    EXPECT_EQ(CodexConfig::configTextMatches(commented, baseURL), ConfigMatch::differs);
    // A second header for our table makes the file unreadable, so the result is unchecked rather
    // than differs.
    EXPECT_EQ(CodexConfig::configTextMatches(text + "[model_providers.relayden]\nname = \"x\"\n", baseURL),
              ConfigMatch::unchecked);
    // Forms of our profiles that Codex refuses need an update.
    EXPECT_EQ(CodexConfig::configTextMatches("profile = \"relayden\"\n" + text, baseURL), ConfigMatch::differs);
    // A leftover legacy table of our fast profile differs even with a current block above it.
    EXPECT_EQ(CodexConfig::configTextMatches(text + "[profiles.relayden-fast]\nx = 1\n", baseURL), ConfigMatch::differs);
    // As does a default profile of the user's own, which makes Codex refuse the whole file.
    EXPECT_EQ(CodexConfig::configTextMatches("profile = \"work\"\n" + text, baseURL), ConfigMatch::differs);
}

}  // namespace

#include "provisioning/AgentProvisioner.h"
#include "unit/provisioning/ProvisioningTestSupport.h"

namespace {

namespace fs = std::filesystem;
using relayden::testing::ProvisionerHome;
// Shorthand for the integration under test, passed to every provisioner call below.
const auto kCodex = AgentIntegrationID::codex;

// One home across all steps: each status or install sees the files written by the steps before it,
// so their order matters.
TEST(CodexIntegration, FreshInstallThenReinstallMakesNoBackup) {
    ProvisionerHome h;
    fs::path config = h.home / ".codex" / "config.toml";
    // Before any install there is no config file, and the status names the path it looked for.
    EXPECT_EQ(h.provisioner.status(kCodex, RelaydenSettings()),
              (AgentIntegrationStatus{kCodex, false, config.string(), "Codex config not found", true}));
    // Default settings write block as it stands, so they use the same URL as baseURL, and one
    // profile file per model.
    h.provisioner.install(kCodex, RelaydenSettings());
    EXPECT_EQ(relayden::testing::readFile(config), block);
    EXPECT_EQ(relayden::testing::readFile(h.home / ".codex" / "relayden.config.toml"),
              "model_provider = \"relayden\"\nmodel = \"composer-2.5\"\n");
    EXPECT_EQ(relayden::testing::readFile(h.home / ".codex" / "relayden-fast.config.toml"),
              "model_provider = \"relayden\"\nmodel = \"composer-2.5-fast\"\n");
    EXPECT_EQ(h.provisioner.status(kCodex, RelaydenSettings()),
              (AgentIntegrationStatus{kCodex, true, config.string(), "Custom provider installed", true}));

    // Installing again over current files writes nothing, so no file gets a backup.
    h.provisioner.install(kCodex, RelaydenSettings());
    for (const char* name : {"config.toml", "relayden.config.toml", "relayden-fast.config.toml"})
        EXPECT_EQ(h.backups(h.home / ".codex" / name), 0u) << name;

    // A changed profile file: the main file still names the current URL.
    h.write(h.home / ".codex" / "relayden-fast.config.toml", "model_provider = \"relayden\"\nmodel = \"o3\"\n");
    // Only the profile file's model changed, yet the status is not installed and offers Update.
    auto changed = h.provisioner.status(kCodex, RelaydenSettings());
    EXPECT_FALSE(changed.installed);
    EXPECT_EQ(changed.detail, "Provider needs update");
    EXPECT_EQ(changed.actionTitle(), "Update");

    // With port 8788 the base_url differs, which the detail names; installing on that port
    // rewrites config and the changed fast profile, each backed up once.
    auto moved = h.provisioner.status(kCodex, relayden::testing::settingsOnPort(8788));
    EXPECT_EQ(moved.detail, "Provider found with a different local URL");
    h.provisioner.install(kCodex, relayden::testing::settingsOnPort(8788));
    EXPECT_TRUE(h.provisioner.status(kCodex, relayden::testing::settingsOnPort(8788)).installed);
    EXPECT_EQ(h.backups(config), 1u);
    EXPECT_EQ(h.backups(h.home / ".codex" / "relayden-fast.config.toml"), 1u);

    // A line Codex reads (TOML 1.1) added by hand: still installed, and an update works.
    const RelaydenSettings moved8788 = relayden::testing::settingsOnPort(8788);
    // A TOML 1.1 time the reader loads keeps the status installed, and install back on the default
    // port keeps the line and updates the URL.
    h.write(config, "lunch = 12:30\n" + relayden::testing::readFile(config));
    EXPECT_TRUE(h.provisioner.status(kCodex, moved8788).installed);
    h.provisioner.install(kCodex, RelaydenSettings());
    EXPECT_TRUE(h.provisioner.status(kCodex, RelaydenSettings()).installed);
    // One our reader cannot load: the status says it could not check, not that an update is due.
    h.write(config, "lunch = 13:00\n" + relayden::testing::readFile(config));
    // The file now defines lunch twice, which the reader rejects as it does the duplicate key in
    // the refusal cases; status says it could not check and offers Install, not Update.
    EXPECT_EQ(h.provisioner.status(kCodex, RelaydenSettings()).detail, "Could not check the config file");
    EXPECT_EQ(h.provisioner.status(kCodex, RelaydenSettings()).actionTitle(), "Install");
    // So is a profile file, which the install reads too, whatever config.toml holds.
    const fs::path fast = h.home / ".codex" / "relayden-fast.config.toml";
    // A duplicate key in the fast profile file, with config.toml deleted: the status names the
    // profile file, showing it is read even when the main file is absent.
    h.write(fast, "a = 1\na = 2\n");
    fs::remove(config);
    EXPECT_EQ(h.provisioner.status(kCodex, RelaydenSettings()),
              (AgentIntegrationStatus{kCodex, false, fast.string(), "Could not check the config file", true}));
}

// Codex refuses our profiles kept in config.toml (made the default at the top, or as a
// table): the status asks for an update, and the install moves the table's keys into the
// profile file and takes the selector away.
TEST(CodexIntegration, LegacyProfileFormsNeedAnUpdateAndMoveTheirKeys) {
    // A legacy profile table with two keys of the user's, which install must move into
    // relayden.config.toml.
    const std::string table = "[profiles.relayden]\nmodel_reasoning_effort = \"high\"\napproval_policy = \"never\"\n";
    // Each pair is the config text written by hand and the keys expected to follow ours in the
    // main profile file. The top-level selector alone moves nothing; a table moves its keys, even
    // when the selector names relayden-fast and no provider block is present.
    const std::pair<std::string, std::string> forms[] = {
        {"profile = \"relayden\"\n" + block, ""},
        {block + table, "model_reasoning_effort = \"high\"\napproval_policy = \"never\"\n"},
        {"profile = \"relayden-fast\"\n" + table, "model_reasoning_effort = \"high\"\napproval_policy = \"never\"\n"},
    };
    for (const auto& [config, moved] : forms) {
        SCOPED_TRACE(config);
        ProvisionerHome h;
        const fs::path file = h.home / ".codex" / "config.toml";
        // A first install makes the profile files exist, so the status reacts only to the legacy
        // forms written next.
        h.provisioner.install(kCodex, RelaydenSettings());
        h.write(file, config);
        const auto before = h.provisioner.status(kCodex, RelaydenSettings());
        EXPECT_TRUE(before.needsUpdate()) << before.detail;
        h.provisioner.install(kCodex, RelaydenSettings());
        // After install the main file is exactly block: the selector and the table are gone, and
        // for the third form the block is added.
        EXPECT_EQ(relayden::testing::readFile(file), block);
        EXPECT_EQ(relayden::testing::readFile(h.home / ".codex" / "relayden.config.toml"),
                  "model_provider = \"relayden\"\nmodel = \"composer-2.5\"\n" + moved);
        // The rewritten files count as current.
        EXPECT_TRUE(h.provisioner.status(kCodex, RelaydenSettings()).installed);
    }
}

// A refusal must happen before any write: no file changes, no backup is made, and no profile file
// appears.
TEST(CodexIntegration, RefusedInstallLeavesEveryFileUntouched) {
    ProvisionerHome h;
    fs::path config = h.home / ".codex" / "config.toml";
    // Our provider defined as an inline table under [model_providers], which install cannot
    // replace by removing tables.
    const std::string original = "[model_providers]\nrelayden = { base_url = \"http://127.0.0.1:9000/v1\" }\n";
    h.write(config, original);
    // The whole message is compared, including the advice after the reason.
    EXPECT_EQ(relayden::testing::installError(h.provisioner, kCodex, RelaydenSettings()),
              config.string() +
                  ": line 2 defines model_providers.relayden outside a [model_providers.relayden] "
                  "table (as a dotted key or an inline table), which Relayden cannot replace. Remove that "
                  "definition and install again.");
    // Byte for byte the original text, so nothing was rewritten.
    EXPECT_EQ(relayden::testing::readFile(config), original);
    // No backup either, since none is made when nothing is written.
    EXPECT_EQ(h.backups(config), 0u);
    // The profile files are not created even though the main file alone was at fault.
    EXPECT_FALSE(fs::exists(h.home / ".codex" / "relayden.config.toml"));
}

}  // namespace
