/*
 * Pins the tool vocabulary: canonical names and alias lists, the routing samples, the rewriting of
 * streamed edits, the canonical name carried in a call id, and the lookup of tools, properties and
 * arguments by exact, canonically equal or normalised name. Property and argument lookups run in
 * two passes, exact before normalised. PropertyNameIndex must give the same answer as the plain
 * search, whether it scans a short list or maps a long one. The last tests check concurrent first
 * use of the canonical set and compare firstArgument against a simple model over random names.
 */
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "support/CompilerWarnings.h"
#include "support/Text.h"
#include "testlib/TestSupport.h"
#include "tools/ToolVocabulary.h"

namespace relayden {
namespace {

using testing::object;

namespace OC = OpenAICompatibility;

TEST(ToolVocabulary, CanonicalNames) {
    // Names without a known mapping are lowercased with their separators dropped, so
    // my-custom.tool becomes mycustomtool; the empty name stays empty.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"Run_Terminal_Cmd", "shell"}, {"str_replace_editor", "write"}, {"search", "grep"},
        {"find", "glob"},              {"readLints", "readlints"},     {"MCP", "mcp"},
        {"call_mcp_tool", "mcp"},      {"image-gen", "generateimage"}, {"screen_recording", "recordscreen"},
        {"my-custom.tool", "mycustomtool"}, {"", ""},                  {"Read_File", "read"},
        {"semantic search", "semsearch"}, {"list_dir", "ls"},          {"subagent", "task"}};
    for (const auto& [name, canonical] : table) EXPECT_EQ(OC::canonicalToolName(name), canonical) << name;
    // Every canonical SDK name maps to itself, so canonicalising a name a second time changes
    // nothing.
    for (const auto& name : OC::canonicalSDKToolNames()) EXPECT_EQ(OC::canonicalToolName(name), name);
    EXPECT_EQ(OC::knownSDKCanonicalTools().size(), 16u);
}

TEST(ToolVocabulary, Aliases) {
    // Alias lookup ignores case: BASH gives the shell list, with the canonical name first.
    auto shell = OC::toolAliases("BASH");
    ASSERT_EQ(shell.size(), 10u);
    EXPECT_EQ(shell.front(), "shell");
    EXPECT_EQ(shell.back(), "run");
    // A name with no known mapping has only itself as an alias.
    EXPECT_EQ(OC::toolAliases("my_tool"), std::vector<std::string>{"my_tool"});
    EXPECT_EQ(OC::toolAliases("readLints"),
              (std::vector<std::string>{"read_lints", "readLints", "diagnostics", "get_diagnostics"}));
    EXPECT_TRUE(OC::isKnownMappedToolName("view_file"));
    EXPECT_TRUE(OC::isKnownMappedToolName("Todo_Write"));
    EXPECT_FALSE(OC::isKnownMappedToolName("browser"));
    EXPECT_FALSE(OC::isKnownMappedToolName(""));
}

TEST(ToolVocabulary, RoutingSamples) {
    auto samples = OC::sdkRoutingSamples();
    // There are fifteen samples; mcp is in the known canonical set but has no sample.
    ASSERT_EQ(samples.size(), 15u);
    std::vector<std::string> names;
    for (const auto& s : samples) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"shell", "read", "write", "edit", "delete", "glob", "grep", "ls",
                                               "readLints", "semSearch", "todowrite", "task", "createPlan",
                                               "generateImage", "recordScreen"}));
    // samples[0] is shell; its timeout of 120000 is what the feedback tests expect back after
    // eviction.
    EXPECT_EQ(samples[0].arguments,
              object(R"({"command":"<command>","workingDirectory":"/workspace","timeout":120000})"));
    EXPECT_EQ(samples[10].arguments,
              object(R"({"todos":[{"content":"<task>","status":"in_progress","priority":"medium"}]})"));
    EXPECT_EQ(samples[11].arguments,
              object(R"({"description":"<task summary>","prompt":"<task prompt>",
                         "subagentType":{"kind":"agent","name":"general"}})"));
    // Member order is the table's order.
    EXPECT_EQ(samples[1].arguments.members()[2].key, "limit");
}

TEST(ToolVocabulary, StreamedEditBecomesWrite) {
    // An edit that streams whole-file content becomes a write. path is taken from target_file and
    // fileText from the streamed content, and both are appended after the remaining keys.
    CursorToolCall streamed{"edit", object(R"({"target_file":"a.txt","stream_content":"hi","mode":1})")};
    CursorToolCall write = OC::normalizeSDKToolCall(streamed);
    EXPECT_EQ(write.name, "write");
    EXPECT_EQ(write.arguments, object(R"({"target_file":"a.txt","mode":1,"path":"a.txt","fileText":"hi"})"));

    CursorToolCall undefinedPath{"Edit_File", object(R"({"path":"  undefined ","streamContent":"x"})")};
    // A path of "undefined", even padded with spaces, is not taken as a real path, so the call is
    // left unchanged.
    EXPECT_EQ(OC::normalizeSDKToolCall(undefinedPath), undefinedPath);

    // A path that is not a string and content that is an object are still carried over as they
    // are.
    CursorToolCall numericPath{"edit", object(R"({"path":7,"StreamContent":{"a":1}})")};
    CursorToolCall numericWrite = OC::normalizeSDKToolCall(numericPath);
    EXPECT_EQ(numericWrite.name, "write");
    EXPECT_EQ(numericWrite.arguments, object(R"({"StreamContent":{"a":1},"path":7,"fileText":{"a":1}})"));

    // The call stays unchanged when it has no streamed content, has no path, or is not an edit.
    CursorToolCall plainEdit{"edit", object(R"({"path":"a","oldString":"x","newString":"y"})")};
    EXPECT_EQ(OC::normalizeSDKToolCall(plainEdit), plainEdit);
    CursorToolCall noPath{"edit", object(R"({"streamContent":"x"})")};
    EXPECT_EQ(OC::normalizeSDKToolCall(noPath), noPath);
    CursorToolCall notEdit{"write", object(R"({"path":"a","streamContent":"x"})")};
    EXPECT_EQ(OC::normalizeSDKToolCall(notEdit), notEdit);
}

TEST(ToolVocabulary, CanonicalFromCallID) {
    // sdkCanonical reads the tool name before the final underscore and needs an integer after it.
    // The name must already be canonical, ignoring case: readfile fails and GREP passes. A leading
    // plus is accepted, while a non-number, an index too large to parse or an id without these
    // segments gives nothing.
    const std::vector<std::pair<std::string, std::optional<std::string>>> table = {
        {"call_abc123_read_0", "read"},   {"call_abc123_read_x", std::nullopt},
        {"call_abc_readfile_0", std::nullopt}, {"call__abc__grep__3_", "grep"},
        {"12", std::nullopt},             {"call_x_GREP_+2", "grep"},
        {"call_x_shell_99999999999999999999", std::nullopt}, {"", std::nullopt}};
    for (const auto& [id, canonical] : table) EXPECT_EQ(OC::sdkCanonical(id), canonical) << id;
}

TEST(ToolVocabulary, ToolByNormalisedName) {
    std::vector<OpenAIToolSpec> tools = {{"read_file", {}, {}}, {"ReadFile", {}, {}}};
    // Both tools normalise alike, so the first one in list order wins.
    EXPECT_EQ(OC::toolSpec("Read-File", tools)->name, "read_file");
    EXPECT_FALSE(OC::toolSpec("write", tools));
    EXPECT_FALSE(OC::toolSpec("read", {}));
    // Distinct non-ASCII names do not match each other, but a kana followed by a combining mark
    // matches its precomposed form.
    std::vector<OpenAIToolSpec> named = {{"連絡先", {}, {}}, {"\u304c", {}, {}}};
    EXPECT_FALSE(OC::toolSpec("予定", named));
    EXPECT_EQ(OC::toolSpec("\u304b\u3099", named)->name, "\u304c");
}

TEST(ToolVocabulary, PropertyNameTwoPasses) {
    using V = std::vector<std::string>;
    struct Case {
        V candidates, properties;
        std::optional<std::string> found;
    };
    const std::vector<Case> cases = {
        // Exact pass: candidate order decides.
        {{"path", "file_path"}, {"file_path", "path"}, "path"},
        // Normalised pass: property order decides.
        {{"filePath"}, {"file_path", "FILEPATH"}, "file_path"},
        // An exact later candidate beats a normalised earlier one.
        {{"FilePath", "path"}, {"file_path", "path"}, "path"},
        {{"Path"}, {"path"}, "path"},
        // Canonically equal spellings (a precomposed é and e with a combining accent) are exact.
        {{"caf\u00e9", "x"}, {"x", "cafe\u0301"}, "cafe\u0301"},
        {{}, {"path"}, std::nullopt},
        {{"path"}, {}, std::nullopt},
        {{"url"}, {"path"}, std::nullopt},
        {{"---"}, {"path"}, std::nullopt},
        // Names with nothing left once normalised match only canonically equal ones.
        {{"..."}, {"path", "--"}, std::nullopt},
        {{" -- "}, {"path", "--"}, "--"},
        {{"電話"}, {"名前", "住所"}, std::nullopt},
        {{"電話", "住所 "}, {"名前", "住所"}, "住所"},
        {{"\u304b\u3099"}, {"\u304c"}, "\u304c"},
    };
    // Each case is checked three ways. The first is a plain search. The second searches through a
    // PropertyNameIndex over the list padded with 3000 names that match no candidate. The third
    // looks up each candidate alone through an index over both lists. So the scanned and mapped
    // indexes must both agree with the plain search.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.candidates) + " in " + ::testing::PrintToString(c.properties));
        EXPECT_EQ(OC::propertyName(c.candidates, c.properties), c.found);
        // A tool of thousands of properties is answered alike through its index.
        V many = c.properties;
        for (int i = 0; i < 3000; ++i) many.push_back("unrelated_" + std::to_string(i));
        OC::PropertyNameIndex index(many);
        OC::PropertyNames indexed(many);
        // indexed searches through index, which must outlive it and be built from the same list.
        indexed.index = &index;
        EXPECT_EQ(OC::propertyName(c.candidates, indexed), c.found);
        // Each candidate by itself through the index, over few names (looked through) and many (mapped).
        for (const V& names : {c.properties, many}) {
            OC::PropertyNameIndex alone(names);
            for (const auto& candidate : c.candidates) {
                auto at = alone.find(candidate);
                EXPECT_EQ(at ? std::optional<std::string>(names[*at]) : std::nullopt,
                          OC::propertyName({candidate}, c.properties))
                    << candidate << (alone.mapped() ? " mapped" : "");
            }
        }
    }
}

TEST(ToolVocabulary, PropertyNameIndexLookups) {
    std::vector<std::string> names = {"Path", "path", "cafe\u0301", "file_path", "--"};
    std::vector<std::string> many = names;
    RELAYDEN_GCC12_STRING_INSERT_BEGIN
    for (int i = 0; i < 100; ++i) many.push_back("p" + std::to_string(i));
    RELAYDEN_GCC12_STRING_INSERT_END
    for (const auto* list : {&names, &many}) {
        OC::PropertyNameIndex index(*list);
        EXPECT_EQ(index.mapped(), list == &many);
        // exact finds only byte-equal names, so path is at position 1, not Path at 0; the
        // precomposed café needs canonical to reach the combining form at 2.
        EXPECT_EQ(index.exact("path"), 1u);
        EXPECT_EQ(index.exact("caf\u00e9"), std::nullopt);
        EXPECT_EQ(index.canonical("caf\u00e9"), 2u);
        // A normalised match takes the first name in list order, so PATH gives Path at 0.
        EXPECT_EQ(index.normalized("PATH"), 0u);
        EXPECT_EQ(index.normalized("filePath"), 3u);
        EXPECT_EQ(index.normalized("..."), std::nullopt);  // nothing left of either: not the same name
        EXPECT_EQ(index.normalized(" -- "), 4u);
        // find reaches file_path through normalising when no exact or canonical match exists.
        EXPECT_EQ(index.find("FILE-PATH"), 3u);
        EXPECT_EQ(index.find("url"), std::nullopt);
    }
}

TEST(ToolVocabulary, FirstArgumentTwoPasses) {
    using V = std::vector<std::string>;
    // The normalised pass reports the key as the object spells it, not as the candidate does.
    auto found = OC::firstArgument(object(R"({"File-Path":"a.txt"})"), V{"filePath"});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "File-Path");
    EXPECT_EQ(found->value, JSONValue("a.txt"));

    // Exact pass in key order, even when a normalised match comes earlier in the object.
    auto exact = OC::firstArgument(object(R"({"file_path":1,"path":2})"), V{"path", "file_path"});
    EXPECT_EQ(exact->name, "path");
    // Normalised pass in the object's own order.
    auto normalised = OC::firstArgument(object(R"({"FILE_PATH":1,"Path":2})"), V{"path", "filePath"});
    EXPECT_EQ(normalised->name, "FILE_PATH");
    // Null counts as present.
    auto null = OC::firstArgument(object(R"({"path":null})"), V{"path"});
    ASSERT_TRUE(null);
    EXPECT_TRUE(null->value.isNull());
    EXPECT_FALSE(OC::firstArgument(object("{}"), V{"path"}));
    EXPECT_FALSE(OC::firstArgument(object(R"({"電話":"0123"})"), V{"名前"}));
    // Spaces around the key do not stop the match.
    EXPECT_EQ(OC::firstArgument(object(R"({"電話":"0123"," 名前 ":"Ada"})"), V{"名前"})->name, " 名前 ");
}

TEST(ToolVocabulary, CanonicalSetIsSafeFromManyThreads) {
    std::vector<std::thread> threads;
    // Eight threads make their first use of the canonical set at the same time, and each must find
    // mcp in it.
    std::atomic<int> hits{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { hits += OC::knownSDKCanonicalTools().count("mcp") ? 1 : 0; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(hits.load(), 8);
}

TEST(ToolVocabulary, NamesMatchWhenTheirNormalizedFormsAreEqual) {
    // Case, separators and digits; a non-ASCII letter takes the general path. Names of separators
    // alone, or of é alone, have nothing left and match only canonically equal names.
    const std::vector<std::string> pieces = {"file", "File", "_", "-", " ", "path", "P", "1", ".", "\u00e9", "E"};
    // The fixed seed keeps the 3000 random cases the same on every run.
    std::mt19937 rng(3);
    auto name = [&] {
        std::string n;
        // Zero to three pieces per name, so empty names and repeated separators occur.
        for (int k = std::uniform_int_distribution<int>(0, 3)(rng); k > 0; --k)
            n += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
        return n;
    };
    for (int i = 0; i < 3000; ++i) {
        const std::vector<std::string> keys = {name(), name()};
        JSONObject arguments;
        arguments.set(name(), JSONValue(1));
        arguments.set(name(), JSONValue(2));
        // The model takes the first candidate present exactly, in candidate order; failing that,
        // the first member in object order whose non-empty nameKey equals some candidate's. é
        // appears only precomposed, so canonical equality never differs from byte equality here,
        // and find is enough for the exact pass.
        std::optional<std::string> expected;
        for (const auto& key : keys)
            if (arguments.find(key)) {
                expected = key;
                break;
            }
        for (const auto& member : arguments)
            for (const auto& key : keys)
                if (!expected && !text::nameKey(key).empty() && text::nameKey(key) == text::nameKey(member.key))
                    expected = member.key;
        auto found = OC::firstArgument(arguments, keys);
        ASSERT_EQ(found ? std::optional<std::string>(found->name) : std::nullopt, expected)
            << keys[0] << " " << keys[1];
    }
}

}  // namespace
}  // namespace relayden
