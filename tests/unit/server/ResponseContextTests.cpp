/*
 * Checks ResponseContext, a list of conversation items in which extended returns a new context
 * with more items and leaves the original as it was. Branches therefore share their common turns,
 * and bytes counts the JSON text of every item in the conversation, shared turns included.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/ResponseContext.h"
#include "support/JSONReader.h"

namespace relayden {
namespace {

std::vector<JSONValue> items(const char* json) { return *JSONReader::parse(json).arrayValue(); }

TEST(ResponseContext, ATurnAddsToWhatItContinuesAndLeavesThatAlone) {
    const ResponseContext none;
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(none.items().empty());
    EXPECT_EQ(none.bytes(), 0u);

    auto root = *none.extended(items(R"([{"type":"message","content":"a/b"},{"id":"out_1"}])"));
    // Two branches from one root each see the root's items followed by their own.
    auto branchA = *root.extended(items(R"([{"content":"branch a"}])"));
    auto branchB = *root.extended(items(R"([{"content":"branch b"},{"id":"out_2"}])"));
    EXPECT_EQ(root.items(), items(R"([{"type":"message","content":"a/b"},{"id":"out_1"}])"));
    EXPECT_EQ(branchA.items(), items(R"([{"type":"message","content":"a/b"},{"id":"out_1"},{"content":"branch a"}])"));
    EXPECT_EQ(branchB.items(),
              items(R"([{"type":"message","content":"a/b"},{"id":"out_1"},{"content":"branch b"},{"id":"out_2"}])"));
    // The whole conversation's text, what it shares with earlier turns included.
    EXPECT_EQ(root.bytes(), std::string(R"([{"type":"message","content":"a/b"},{"id":"out_1"}])").size());
    EXPECT_EQ(branchA.bytes(), root.bytes() + std::string(R"([{"content":"branch a"}])").size());
    // Extending by nothing keeps the same items.
    EXPECT_EQ(root.extended({})->items(), root.items());
}

TEST(ResponseContext, AConversationOfManyTurnsIsLetGoWithoutDeepCalls) {
    ResponseContext context;
    const auto turn = items(R"([{"content":"x"}])");
    // Each turn's text [{"content":"x"}] is 17 characters, so 100,000 turns count 1,700,000 bytes.
    for (int i = 0; i < 100'000; ++i) context = *context.extended(turn);
    EXPECT_EQ(context.bytes(), 100'000u * 17);
    auto kept = *context.extended(turn);
    // Releasing the head leaves kept as the only holder of the 100,001-item chain, which is
    // released when kept goes at the end of the test.
    context = ResponseContext();  // a later turn still holds every earlier one
    EXPECT_EQ(kept.items().size(), 100'001u);
}

}  // namespace
}  // namespace relayden
