/*
 * Tests the incremental chat prompt. incrementalMessageStartIndex chooses where the current client
 * turn begins. incrementalChatPrompt writes the fixed continuation preamble, "CURRENT CLIENT
 * TURN:", the messages from that index onward and the request options. conversation builds n
 * messages with content "m<i>"; the one at lastUser has role user and the rest have otherRole.
 */
#include <gtest/gtest.h>

#include "openai/IncrementalChatPrompt.h"
#include "support/CompilerWarnings.h"
#include "support/JSONReader.h"
#include "support/Text.h"

using namespace relayden;
using namespace relayden::OpenAICompatibility;

namespace {

JSONArray conversation(std::size_t n, std::optional<std::size_t> lastUser, const char* otherRole = "assistant") {
    JSONArray list;
    for (std::size_t i = 0; i < n; ++i) {
        JSONObject message;
        bool user = lastUser && i == *lastUser;
        message.append("role", user ? "user" : otherRole);
        RELAYDEN_GCC12_STRING_INSERT_BEGIN
        message.append("content", "m" + std::to_string(i));
        RELAYDEN_GCC12_STRING_INSERT_END
        list.emplace_back(std::move(message));
    }
    return list;
}

TEST(IncrementalChatPrompt, WindowStart) {
    // An empty list and short lists such as five messages start at index 0.
    EXPECT_EQ(incrementalMessageStartIndex({}), 0u);
    EXPECT_EQ(incrementalMessageStartIndex(conversation(5, 3)), 0u);
    // With 20 messages and the user last, the turn starts at 8, leaving 12 messages.
    EXPECT_EQ(incrementalMessageStartIndex(conversation(20, 19)), 8u);
    EXPECT_EQ(incrementalMessageStartIndex(conversation(30, 5)), 5u);
    EXPECT_EQ(incrementalMessageStartIndex(conversation(20, std::nullopt, "tool")), 12u);
    EXPECT_EQ(incrementalMessageStartIndex(conversation(5, std::nullopt, "tool")), 0u);
    // A message without a role counts as a user message; its content is not looked at.
    JSONArray list = conversation(30, std::nullopt);
    list[20] = JSONReader::parse(R"({"content":"  "})");
    EXPECT_EQ(incrementalMessageStartIndex(list), 18u);
}

TEST(IncrementalChatPrompt, EmptyConversation) {
    JSONValue body = JSONReader::parse(R"({"temperature":0.2})");
    // The current turn is empty, so the heading is followed by a blank line and then the options.
    EXPECT_EQ(incrementalChatPrompt({}, {}, nullptr, std::nullopt, body, nullptr),
              "Continue the same local Cursor SDK agent session.\n"
              "Use the current client turn below. Rely on prior SDK session context for older conversation unless "
              "this turn includes explicit local tool results.\n"
              "When local work is needed, emit exactly one SDK tool call and wait for the local tool result. Do not "
              "claim local work happened without a LOCAL TOOL RESULT.\n"
              "\n"
              "CURRENT CLIENT TURN:\n"
              "\n"
              "REQUEST OPTIONS:\n"
              "temperature: 0.2");
}

TEST(IncrementalChatPrompt, OnlyTheWindowIsWritten) {
    const std::string closing =
        "The above tool calls have been executed. Continue your response based on these results.";
    // A tool result before the window: no closing sentence, and no earlier record.
    JSONArray list = conversation(20, 19);
    list[2] = JSONReader::parse(R"({"role":"tool","tool_call_id":"c","content":"old result"})");
    JSONValue body = JSONReader::parse("{}");
    std::string prompt = incrementalChatPrompt(list, {}, nullptr, std::nullopt, body, nullptr);
    EXPECT_FALSE(text::contains(prompt, closing));
    EXPECT_FALSE(text::contains(prompt, "ASSISTANT: m7\n"));
    EXPECT_TRUE(text::contains(prompt, "CURRENT CLIENT TURN:\nASSISTANT: m8\n"));
    EXPECT_TRUE(text::endsWith(prompt, "\nUSER: m19"));
    // One inside the window: the closing sentence, and no name for a call made before the window.
    list[15] = JSONReader::parse(R"({"role":"tool","tool_call_id":"c","content":"new result"})");
    list[1] = JSONReader::parse(
        R"({"role":"assistant","tool_calls":[{"id":"c","function":{"name":"bash","arguments":"{}"}}]})");
    prompt = incrementalChatPrompt(list, {}, nullptr, std::nullopt, body, nullptr);
    EXPECT_TRUE(text::contains(prompt, "\nTOOL RESULT (tool_call_id=c): new result\n"));
    EXPECT_TRUE(text::contains(prompt, "\n\n" + closing));
}

}  // namespace
