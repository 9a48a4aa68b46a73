#include <gtest/gtest.h>

#include <string>

#include "server/StreamOutputRules.h"
#include "support/Regex.h"
#include "support/Text.h"
#include "unit/support/WordPromptCorpus.h"

using namespace relayden;
using namespace relayden::StreamProducers;

namespace {

CursorToolCall call(std::string name) { return CursorToolCall{std::move(name), JSONObject{}}; }

TEST(StreamOutputRules, ResolvedOutput) {
    // No done event: what the events brought, empty ids.
    EXPECT_EQ(resolvedOutput(std::nullopt, "abc", {call("a")}), (CursorSDKOutput{"abc", {call("a")}, "", ""}));
    // The final output wins where it has something.
    EXPECT_EQ(resolvedOutput(CursorSDKOutput{"Hello", {call("b")}, "ag", "run"}, "Hel", {call("a")}),
              (CursorSDKOutput{"Hello", {call("b")}, "ag", "run"}));
    // Empty final text and calls fall back to the events.
    EXPECT_EQ(resolvedOutput(CursorSDKOutput{"", {}, "ag", "run"}, "abc", {call("a")}),
              (CursorSDKOutput{"abc", {call("a")}, "ag", "run"}));
    EXPECT_EQ(resolvedOutput(CursorSDKOutput{"", {}, "ag", "run"}, "", {}), (CursorSDKOutput{"", {}, "ag", "run"}));
}

TEST(StreamOutputRules, WithholdingTable) {
    struct Case {
        bool tools;
        std::string prompt;
        bool withhold;
    };
    const std::string spaces121(121, ' ');
    const std::string spaces118(118, ' ');
    std::vector<Case> cases = {
        {false, "LOCAL TOOL REQUIRED FOR THE LATEST USER REQUEST:\nrun the shell", false},
        {true, "x\nLOCAL TOOL REQUIRED FOR THE LATEST USER REQUEST:\ny", true},
        {true, "local tool required for the latest user request", false},  // the marker is case-sensitive
        {true, "please run the test command", true},
        {true, "Please RUN it in a Terminal", true},
        {true, "LAUNCH the dev SERVER", true},
        {true, "RUN" + spaces121 + "shell", false},
        {true, "RUN" + spaces118 + "shell", true},  // 118 spaces + the word boundary fit in 120
        {true, "rerun the command", false},         // "rerun" has no word boundary before "run"
        {true, "run the commands", false},          // "commands" has no word boundary after "command"
        {true, "what is a shell", false},
    };
    for (const auto& c : cases) {
        PreparedChatRequest p;
        p.prompt = c.prompt;
        if (c.tools) p.tools.push_back(OpenAIToolSpec{"bash", std::nullopt, std::nullopt});
        EXPECT_EQ(shouldWithholdText(p), c.withhold) << c.prompt.substr(0, 60);
    }
}

// The rule as it was first written: ICU's caseless matcher over the whole prompt.
bool shouldWithholdTextByICU(const PreparedChatRequest& prepared) {
    if (prepared.tools.empty()) return false;
    if (text::contains(prepared.prompt, "LOCAL TOOL REQUIRED FOR THE LATEST USER REQUEST")) return true;
    auto found = text::Regex::get(R"(\b(run|execute|start|launch)\b[\s\S]{0,120}\b(command|shell|terminal|server)\b)",
                                  text::Regex::CaseInsensitive)
                     ->searchWithinTimeLimit(prepared.prompt, 1'000'000);
    EXPECT_TRUE(found.has_value()) << "ICU ran out of time";
    return found.value_or(false);
}

TEST(StreamOutputRules, WithholdingIsTheRegularExpressionsAnswer) {
    for (const auto* texts : {&relayden::testing::wordBoundaryTable(), &relayden::testing::capturedPromptsAndPieces()})
        for (const auto& prompt : *texts) {
            PreparedChatRequest p;
            p.prompt = prompt;
            p.tools.push_back(OpenAIToolSpec{"bash", std::nullopt, std::nullopt});
            EXPECT_EQ(shouldWithholdText(p), shouldWithholdTextByICU(p)) << prompt.substr(0, 200);
        }
}

TEST(StreamOutputRules, FinalTextTable) {
    struct Case {
        std::string resolved, emitted;
        bool withheld;
        std::string owed;
    };
    std::vector<Case> cases = {
        {"Hello", "Hello", false, ""},
        {"Hello", "Hel", false, "lo"},
        {"Hello", "", false, "Hello"},
        {"Goodbye", "Hello", false, ""},     // diverging: the client keeps what it has
        {"Hel", "Hello", false, ""},         // shorter
        {"Hello world", "Hello", true, "Hello world"},
        {"", "abc", true, ""},
        {"e\xCC\x81x", "e", false, ""},      // "e" is not a prefix of "é" + "x"
        {"\xC3\xA9x", "e\xCC\x81", false, "x"},  // canonically equal prefix
        {"a\r\nb", "a\r", false, ""},        // CR LF is one character
        {"a\r\nb", "a\r\n", false, "b"},
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!", "\xF0\x9F\x91\x8D", false, ""},  // skin tone joins the thumb
    };
    for (const auto& c : cases)
        EXPECT_EQ(owedFinalText(c.resolved, c.emitted, c.withheld), c.owed) << c.resolved << " / " << c.emitted;
}

}  // namespace
