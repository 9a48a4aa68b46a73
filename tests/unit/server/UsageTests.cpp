/*
 * Checks how LocalAPI turns a parsed usage object, or a whole HTTP response, into input, output
 * and cached token counts and a dollar cost. The cost comes from the ComposerModels rates, which
 * are per million tokens, with cached input tokens taken out of the billed input. The model name
 * is matched loosely. With no model the default model's rates apply, and an unknown name is priced
 * here at the first listed model's output rate.
 */
#include <gtest/gtest.h>

#include "model/ComposerModels.h"
#include "server/LocalAPIUsage.h"
#include "testlib/TestSupport.h"

namespace relayden {
namespace {

using testing::parse;

TEST(LocalAPIUsage, ChatUsagePricedByModel) {
    const auto* model = ComposerModels::model("composer-2.5");
    ASSERT_TRUE(model);
    auto usage = LocalAPI::usageFromObject(
        parse(R"({"model":"composer-2.5","usage":{"prompt_tokens":10,"completion_tokens":4,"total_tokens":14}})"));
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->inputTokens, 10);
    EXPECT_EQ(usage->outputTokens, 4);
    EXPECT_EQ(usage->cachedInputTokens, 0);
    EXPECT_DOUBLE_EQ(usage->costDollars, (10 * model->inputCost + 4 * model->outputCost) / 1000000);
}

TEST(LocalAPIUsage, CachedTokensAreNotBilled) {
    const auto& first = ComposerModels::all().front();
    const auto* fallback = ComposerModels::model(ComposerModels::defaultModelID);
    auto responses = LocalAPI::usageFromObject(
        parse(R"({"usage":{"input_tokens":100,"output_tokens":0,"input_tokens_details":{"cached_tokens":40}}})"));
    // 100 input tokens less 40 cached leaves 60 billed, at the default model's input rate because
    // no model is named.
    EXPECT_DOUBLE_EQ(responses->costDollars, 60 * fallback->inputCost / 1000000);
    auto over = LocalAPI::usageFromObject(
        parse(R"({"model":"no-such-model","usage":{"input_tokens":5,"output_tokens":2,"prompt_tokens_details":{"cached_tokens":9}}})"));
    // Cached tokens may exceed input tokens and are reported as given; the expected cost has no
    // input part, so billed input stops at zero instead of going negative.
    EXPECT_EQ(over->cachedInputTokens, 9);
    EXPECT_EQ(over->inputTokens, 5);
    EXPECT_DOUBLE_EQ(over->costDollars, 2 * first.outputCost / 1000000);
}

TEST(LocalAPIUsage, ModelSpellings) {
    for (const auto& model : ComposerModels::all()) {
        std::string spelled = model.id;
        // Each id is upper-cased with dots turned to dashes, e.g. composer-2.5 becomes
        // COMPOSER-2-5, and must still find its own model.
        for (auto& c : spelled) c = c == '.' ? '-' : static_cast<char>(std::toupper(c));
        // One million output tokens makes the cost equal the model's output rate.
        JSONObject object{{"model", spelled}, {"usage", JSONObject{{"output_tokens", 1000000}}}};
        EXPECT_DOUBLE_EQ(LocalAPI::usageFromObject(object)->costDollars, model.outputCost) << spelled;
    }
}

TEST(LocalAPIUsage, WholeAnswers) {
    std::string body = R"({"usage":{"prompt_tokens":1,"completion_tokens":2}})";
    // Only a 200 whose body is a JSON object holding a usage object yields usage.
    EXPECT_TRUE(LocalAPI::usage(HTTPResponse{200, {}, body}));
    EXPECT_FALSE(LocalAPI::usage(HTTPResponse{401, {}, body}));
    EXPECT_FALSE(LocalAPI::usage(HTTPResponse{200, {}, "usage: not json"}));
    EXPECT_FALSE(LocalAPI::usage(HTTPResponse{200, {}, R"({"usage":3})"}));
    EXPECT_FALSE(LocalAPI::usage(HTTPResponse{200, {}, R"([{"usage":{}}])"}));
}

}  // namespace
}  // namespace relayden
