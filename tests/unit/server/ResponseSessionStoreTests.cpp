#include <gtest/gtest.h>

#include "model/RememberedToolCalls.h"
#include "server/LocalResponseSessionStore.h"

namespace relayden {
namespace {

TEST(LocalResponseSessionStore, BoundIsAtLeastOne) {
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
    store.storeContextInputItems("ctx", "A");
    store.storeToolCallMemory({{"call", ResponseToolCallMemory{"shell", {}, std::nullopt, std::nullopt}}}, "A");
    store.sessionKey("B", std::nullopt, std::nullopt);
    store.sessionKey("C", std::nullopt, std::nullopt);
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
    EXPECT_EQ(store.responseData("A"), "body");
    store.sessionKey("C", std::nullopt, std::nullopt);
    EXPECT_TRUE(store.knowsResponse("A"));
    EXPECT_FALSE(store.knowsResponse("B"));
    EXPECT_FALSE(store.knowsResponse("never"));
}

TEST(LocalResponseSessionStore, SessionKeyRules) {
    LocalResponseSessionStore store(10);
    EXPECT_EQ(store.sessionKey("A", std::nullopt, std::string("x")), "affinity:x");
    EXPECT_EQ(store.sessionKey("B", std::string("A"), std::string("y")), "affinity:x");
    EXPECT_EQ(store.sessionKey("C", std::string("unknown"), std::string("y")), "affinity:y");
    EXPECT_EQ(store.sessionKey("D", std::string("unknown"), std::nullopt), "previous-response:unknown");
    EXPECT_EQ(store.sessionKey("E", std::nullopt, std::nullopt), "response:E");
    EXPECT_EQ(store.sessionKey("F", std::string(""), std::string("")), "response:F");
}

TEST(LocalResponseSessionStore, Delete) {
    LocalResponseSessionStore store(10);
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
