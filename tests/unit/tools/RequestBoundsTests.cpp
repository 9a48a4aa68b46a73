/*
 * Checks that one request's bounds are carried by a shared RequestBounds object. Those bounds are
 * the schema-evaluation steps and matching time, the synthesis allowance and the client's
 * cancellation. A Scope makes them current on whichever thread enters it, so what one thread
 * spends is seen by the next. Leaving every Scope clears the current values, and cancelling the
 * client makes evaluation throw.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "support/Cancellation.h"
#include "support/JSONReader.h"
#include "tools/RequestBounds.h"

namespace relayden {
namespace {

namespace OC = OpenAICompatibility;

// A request's bounds follow its work from thread to thread: what one thread spent is gone for
// the next, entering them again inside draws from the same, and its client leaving stops them all.
TEST(RequestBounds, OneRequestsSpendingFollowsItsWorkAcrossThreads) {
    auto clientGone = Cancellation::make();
    auto bounds = std::make_shared<OC::RequestBounds>(clientGone);
    const JSONValue schema = JSONReader::parse(R"({"pattern":"^[a-z]+_carried_\\w{1,9}$"})");
    const JSONValue value("abc_carried_x");
    std::chrono::nanoseconds matchingLeft{};
    long steps = 0;
    {
        OC::RequestBounds::Scope entered(bounds.get());
        EXPECT_EQ(OC::RequestBounds::current(), bounds);
        EXPECT_TRUE(OC::argumentValueSatisfiesSchema(&value, &schema, true));
        // Spends 10 of the allowance's values, so the second thread must find defaultValues - 10
        // left.
        EXPECT_TRUE(OC::SynthesisAllowance::current()->spend(10, 100));
        matchingLeft = OC::SchemaEvaluationBudget::current()->matchingTimeLeft();
        steps = OC::SchemaEvaluationBudget::current()->stepsUsed();
        EXPECT_LT(matchingLeft, OC::SchemaEvaluationBudget::defaultMatchingTime);
        EXPECT_GT(steps, 0);
    }
    // Leaving the scope clears all three current values on this thread, so nothing reaches later
    // code here.
    EXPECT_FALSE(OC::RequestBounds::current());
    EXPECT_FALSE(OC::SchemaEvaluationBudget::current());
    EXPECT_FALSE(OC::SynthesisAllowance::current());

    std::thread([&] {
        OC::RequestBounds::Scope entered(bounds.get());
        auto* budget = OC::SchemaEvaluationBudget::current();
        EXPECT_EQ(budget->matchingTimeLeft(), matchingLeft);
        EXPECT_EQ(budget->stepsUsed(), steps);
        EXPECT_EQ(OC::SynthesisAllowance::current()->valuesLeft(), OC::SynthesisAllowance::defaultValues - 10);
        {
            // A nested Scope over the same bounds charges the same budget, as the growth in steps
            // and time afterwards shows.
            OC::RequestBounds::Scope again(bounds.get());
            EXPECT_TRUE(OC::argumentValueSatisfiesSchema(&value, &schema, true));
        }
        EXPECT_GT(budget->stepsUsed(), steps);
        EXPECT_LT(budget->matchingTimeLeft(), matchingLeft);
        clientGone->cancel();
        EXPECT_TRUE(bounds->clientGone());
        // Once the client is gone, evaluation throws std::runtime_error instead of answering.
        EXPECT_THROW(OC::argumentValueSatisfiesSchema(&value, &schema, true), std::runtime_error);
    }).join();
}

TEST(RequestBounds, NoBoundsLeaveEachEvaluationItsOwn) {
    // A Scope over nullptr leaves nothing current, so the check below runs on a budget of its own
    // and still rejects "b".
    OC::RequestBounds::Scope none(nullptr);
    EXPECT_FALSE(OC::RequestBounds::current());
    EXPECT_FALSE(OC::SchemaEvaluationBudget::current());
    const JSONValue schema = JSONReader::parse(R"({"pattern":"^a"})");
    const JSONValue value("b");
    EXPECT_FALSE(OC::argumentValueSatisfiesSchema(&value, &schema, true));
}

}  // namespace
}  // namespace relayden
