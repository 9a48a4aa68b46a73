/*
 * Checks LocalResponseSessionStore, which keeps per-id records and evicts whole ids, least
 * recently used first. The records are a response body and items, context items, tool call memory
 * and a session key. Its bounds are a count of ids, raised to at least one, and optionally a byte
 * total; reading an id refreshes it. Charged to a MemoryBudget share, it keeps that account equal
 * to storedBytes and gives records back when over its share or when the budget reclaims, sparing
 * ids under an open reading. Turns that share a ResponseContext are counted once.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/RememberedToolCalls.h"
#include "server/LocalResponseSessionStore.h"

namespace relayden {
namespace {

TEST(LocalResponseSessionStore, BoundIsAtLeastOne) {
    // A bound of 0, or of -3 below, is raised to 1, so the second id pushes out the first.
    LocalResponseSessionStore store(0);
    store.sessionKey("A", std::nullopt, std::nullopt);
    store.sessionKey("B", std::nullopt, std::nullopt);
    EXPECT_FALSE(store.knowsResponse("A"));
    EXPECT_TRUE(store.knowsResponse("B"));
    EXPECT_EQ(store.stats().maxStored, 1);
    EXPECT_EQ(LocalResponseSessionStore(-3).stats().maxStored, 1);
}

TEST(LocalResponseSessionStore, EvictsLeastRecentlyUsedWithAllRecords) {
    LocalResponseSessionStore store(2);
    store.sessionKey("A", std::nullopt, std::nullopt);
    store.storeResponse("{}", "[]", "A");
    store.storeContextInputItems(*ResponseContext().extended({JSONValue("ctx")}), "A");
    store.storeToolCallMemory({{"call", ResponseToolCallMemory{"shell", {}, std::nullopt, std::nullopt}}}, "A");
    store.sessionKey("B", std::nullopt, std::nullopt);
    store.sessionKey("C", std::nullopt, std::nullopt);
    // A's response, context and tool call memory all go with it when B and C fill the bound of 2.
    EXPECT_FALSE(store.knowsResponse("A"));
    EXPECT_FALSE(store.responseData("A"));
    EXPECT_TRUE(store.toolCallMemory("A").empty());
    EXPECT_EQ(store.stats(), (LocalResponseSessionStore::Stats{2, 0, 0, 0, 2}));
}

TEST(LocalResponseSessionStore, ReadsRefreshAnId) {
    LocalResponseSessionStore store(2);
    store.sessionKey("A", std::nullopt, std::nullopt);
    store.storeResponse("body", "items", "A");
    store.sessionKey("B", std::nullopt, std::nullopt);
    // Reading A makes it the most recent, so C evicts B instead.
    EXPECT_EQ(*store.responseData("A"), "body");
    store.sessionKey("C", std::nullopt, std::nullopt);
    EXPECT_TRUE(store.knowsResponse("A"));
    EXPECT_FALSE(store.knowsResponse("B"));
    EXPECT_FALSE(store.knowsResponse("never"));
}

// Each id stores a response of the given size; the bound is counted in bytes.
TEST(LocalResponseSessionStore, ByteBoundEvictsLeastRecentlyUsedFirst) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::size_t>> stores;  // id, response bytes
        std::vector<std::string> reads;                           // refresh these afterwards, in order
        std::pair<std::string, std::size_t> last;                 // then store this
        std::vector<std::string> kept;
        std::vector<std::string> evicted;
    };
    // In "as many as it takes", A to C hold 90,000 bytes and D adds 90,000, forcing all three out.
    // In "the newest stays", B's 500,000 bytes alone exceed the bound, yet B is kept.
    const std::vector<Case> cases{
        {"under the bound keeps all", {{"A", 100}, {"B", 100}}, {}, {"C", 100}, {"A", "B", "C"}, {}},
        {"oldest goes first", {{"A", 400}, {"B", 400}}, {}, {"C", 400}, {"B", "C"}, {"A"}},
        {"a read refreshes", {{"A", 400}, {"B", 400}}, {"A"}, {"C", 400}, {"A", "C"}, {"B"}},
        {"as many as it takes", {{"A", 300}, {"B", 300}, {"C", 300}}, {}, {"D", 900}, {"D"}, {"A", "B", "C"}},
        {"the newest stays however large", {{"A", 10}}, {}, {"B", 5000}, {"B"}, {"A"}},
        {"a replaced record counts once", {{"A", 600}, {"B", 100}}, {}, {"A", 700}, {"A", "B"}, {}},
    };
    // In hundreds of bytes: what each id's bookkeeping takes is small beside them.
    for (const auto& c : cases) {
        // The bound is 100 ids and 100,000 bytes, with sizes scaled by 100. In "oldest goes
        // first", three stores of 40,000 reach 120,000 and A goes. In "a replaced record counts
        // once", A's 60,000 is replaced by 70,000, so with B the total is 80,000, under the bound,
        // where counting both would reach 140,000.
        LocalResponseSessionStore store(100, 100'000);
        for (const auto& [id, size] : c.stores) store.storeResponse(std::string(size * 100, 'r'), "", id);
        for (const auto& id : c.reads) EXPECT_TRUE(store.responseData(id)) << c.name;
        store.storeResponse(std::string(c.last.second * 100, 'r'), "", c.last.first);
        for (const auto& id : c.kept) EXPECT_TRUE(store.knowsResponse(id)) << c.name << ": " << id;
        for (const auto& id : c.evicted) EXPECT_FALSE(store.knowsResponse(id)) << c.name << ": " << id;
    }
}

// Beyond its bound the store keeps only the id written last and the one it continues, and what
// requests read until their readings end; all but what is read give way to a request that needs
// the memory.
TEST(LocalResponseSessionStore, BeyondItsBoundKeepsTheNewestTurnAndWhatRequestsRead) {
    MemoryBudget::Limits limits;
    // 8 MiB in all, with 1 MiB for the kept share; at 700,000 bytes a response, one fits the share
    // and two do not.
    limits.total = 8u << 20;
    limits.kept = 1u << 20;
    auto budget = MemoryBudget::make(limits);
    auto store = std::make_shared<LocalResponseSessionStore>(100);
    auto kept = budget->open(MemoryShare::kept);
    store->chargeTo(kept);
    // When a request needs memory, the budget calls back into the store to give back what it can.
    budget->setReclaim([&] { store->giveBackBeyondBound(); });
    // Two of them are more than the store's share.
    auto create = [&](const std::string& id, std::optional<std::string> continues = std::nullopt) {
        store->sessionKey(id, continues, std::nullopt);
        store->storeResponse(std::string(700'000, 'r'), "", id);
    };
    auto held = [&](std::vector<std::string> expected) {
        std::vector<std::string> found;
        for (std::string id : {"A", "B", "C", "D", "E", "F", "G"})
            if (store->knowsResponse(id)) found.push_back(id);
        EXPECT_EQ(found, expected);
        EXPECT_EQ(kept->held(), store->storedBytes());
    };

    create("A");
    create("B");
    // A is given back as soon as B makes the share overflow.
    held({"B"});
    {
        auto reading = store->reading("B");
        create("C", "B");
        create("D", "B");  // the turn retried
        // C, which only continued B, goes once D is written; B stays because it is both continued
        // and read.
        held({"B", "D"});
        create("E");
        held({"B", "E"});  // read
    }
    // Ending the reading lets B go.
    held({"E"});
    create("F", "E");
    held({"E", "F"});

    auto request = budget->open();
    // Requiring the owner share's full capacity makes the budget reclaim, and the store keeps only
    // F.
    request->require(budget->capacity(MemoryShare::owner));
    held({"F"});
    request.reset();
    {
        auto reading = store->reading("F");
        create("G", "F");
        request = budget->open();
        request->require(budget->capacity(MemoryShare::owner));
        // With F under a reading, reclaim keeps F and gives up the newer G.
        held({"F"});
    }
    // G is gone, so no reading of it can be opened.
    EXPECT_FALSE(store->reading("G"));
}

// What is counted is what the records hold: their buffers (a short text's own), without the room
// their writing left, and each id's bookkeeping; the store's memory account holds the same.
TEST(LocalResponseSessionStore, CountsEveryRecordOfAnIdAndForgetsEvictedOnes) {
    // The capacity of an empty std::string; a short text is counted as this much.
    const std::size_t shortText = std::string().capacity();
    // Each id costs a fixed overhead plus three string buffers of its own bookkeeping.
    const std::size_t entry = LocalResponseSessionStore::entryOverheadBytes + 3 * shortText;
    auto budget = MemoryBudget::make({});
    LocalResponseSessionStore store(2, 1 << 20);
    store.chargeTo(budget->open());
    store.sessionKey("A", std::nullopt, std::nullopt);  // "response:A"
    store.storeResponse("12345", "123", "A");
    store.storeContextInputItems(*ResponseContext().extended({}), "A");  // "[]"
    // The four short texts are the session key, the body, the items and the "[]" context.
    EXPECT_EQ(store.storedBytes(), entry + 4 * shortText);
    store.storeToolCallMemory({{"call", ResponseToolCallMemory{"shell", {}, std::nullopt, std::nullopt}}}, "A");
    // Tool call memory adds more than two further short texts.
    EXPECT_GT(store.storedBytes(), entry + 4 * shortText + 2 * shortText);
    std::string doubled(100'000, 'r');
    // The reserve makes the capacity 400,000 while the length stays 100,000, and the count lands
    // near the length.
    doubled.reserve(400'000);
    store.storeResponse(doubled, "123", "A");
    EXPECT_GE(store.storedBytes(), 100'000u);
    EXPECT_LT(store.storedBytes(), 110'000u);
    EXPECT_EQ(budget->held(), store.storedBytes());
    store.sessionKey("B", std::nullopt, std::nullopt);
    store.sessionKey("C", std::nullopt, std::nullopt);
    // B and C push A out; each then holds only its bookkeeping and its session key text.
    EXPECT_EQ(store.storedBytes(), 2 * (entry + shortText));
    EXPECT_TRUE(store.deleteResponse("B"));
    // Deleting B removes exactly its share, leaving C's.
    EXPECT_EQ(store.storedBytes(), entry + shortText);
    EXPECT_EQ(budget->held(), store.storedBytes());
}

// The turns of a conversation share their context: the store counts it once, and only what
// no stored turn holds any more is forgotten.
TEST(LocalResponseSessionStore, ContextSharedByTurnsCountsOnce) {
    LocalResponseSessionStore store(3, 1 << 20);
    // Each turn is one item, a string of 1000 characters.
    const std::vector<JSONValue> turn{JSONValue(std::string(1000, 't'))};  // 1004 bytes
    auto first = *ResponseContext().extended(turn);
    auto second = *first.extended(turn);
    auto third = *second.extended(turn);
    const std::size_t entry = LocalResponseSessionStore::entryOverheadBytes + 3 * std::string().capacity();
    // No sessionKey call is made here, so each id counts only its entry plus its context.
    store.storeContextInputItems(first, "A");
    store.storeContextInputItems(second, "B");
    store.storeContextInputItems(third, "C");
    // The three chained contexts hold three distinct turns, so the total is 3 × 1004, not 1 + 2 +
    // 3 turns' worth.
    EXPECT_EQ(store.storedBytes(), 3u * 1004 + 3 * entry);
    // D is a fourth id over the bound of 3, so A is evicted. A's turn stays, held by the others,
    // and D adds one new turn, giving 4 × 1004.
    store.storeContextInputItems(*first.extended(turn), "D");  // a branch from A; A goes
    EXPECT_FALSE(store.knowsResponse("A"));
    EXPECT_EQ(store.storedBytes(), 4u * 1004 + 3 * entry);
    EXPECT_EQ(store.responseContextInputItems("C")->items().size(), 3u);
    EXPECT_TRUE(store.deleteResponse("C"));
    // Deleting C drops its third turn, which no other id holds.
    EXPECT_EQ(store.storedBytes(), 3u * 1004 + 2 * entry);
    store.storeContextInputItems(ResponseContext(), "B");  // replaced: its own turn goes, the first stays
    // Giving B an empty context drops B's own second turn; the first turn stays, held by D.
    EXPECT_EQ(store.storedBytes(), 2u * 1004 + 2 * entry);
    EXPECT_TRUE(store.deleteResponse("D"));
    EXPECT_TRUE(store.deleteResponse("B"));
    // With no ids left, nothing is counted.
    EXPECT_EQ(store.storedBytes(), 0u);
}

TEST(LocalResponseSessionStore, SessionKeyRules) {
    LocalResponseSessionStore store(10);
    // An affinity gives affinity:x; B continues A, so it takes A's key even though its own
    // affinity is y.
    EXPECT_EQ(store.sessionKey("A", std::nullopt, std::string("x")), "affinity:x");
    EXPECT_EQ(store.sessionKey("B", std::string("A"), std::string("y")), "affinity:x");
    // An unknown previous id falls back to the request's affinity. Without an affinity it gives
    // previous-response: plus that id, and with neither it gives response: plus the id; empty
    // strings count as absent.
    EXPECT_EQ(store.sessionKey("C", std::string("unknown"), std::string("y")), "affinity:y");
    EXPECT_EQ(store.sessionKey("D", std::string("unknown"), std::nullopt), "previous-response:unknown");
    EXPECT_EQ(store.sessionKey("E", std::nullopt, std::nullopt), "response:E");
    EXPECT_EQ(store.sessionKey("F", std::string(""), std::string("")), "response:F");
}

TEST(LocalResponseSessionStore, Delete) {
    LocalResponseSessionStore store(10);
    // Deleting an unknown id returns false, as does a second delete of the same id; afterwards the
    // stats show no ids held while the bound stays at 10.
    EXPECT_FALSE(store.deleteResponse("A"));
    store.sessionKey("A", std::nullopt, std::nullopt);
    store.storeResponse("r", "i", "A");
    EXPECT_TRUE(store.deleteResponse("A"));
    EXPECT_FALSE(store.deleteResponse("A"));
    EXPECT_FALSE(store.knowsResponse("A"));
    EXPECT_EQ(store.stats(), (LocalResponseSessionStore::Stats{0, 0, 0, 0, 10}));
}

}  // namespace
}  // namespace relayden
