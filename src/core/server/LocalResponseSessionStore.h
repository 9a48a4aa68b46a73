#pragma once
// In-memory state of the Responses API per response id, bounded by a count of
// ids and by the bytes their records hold, least recently used evicted first.
// Beyond its bound it keeps what the server's memory budget lends it, and the most
// recent id however large, until a request needs that memory (giveBackBeyondBound):
// a response gives way only to a request that needs the memory, its own continuation
// included when that one needs it. The bytes counted are those held: what the records'
// buffers take (their capacity), the session keys and each id's bookkeeping. The turns of a conversation share the
// context they have in common, and the store counts what they share once. What it holds is charged to the budget
// (chargeTo), whose share for it sets the bound. Operations run one at a time.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "http/MemoryBudget.h"
#include "model/PreparedChatRequest.h"
#include "model/RememberedToolCalls.h"
#include "server/ResponseContext.h"

namespace relayden {

using ResponseToolCallMemoryMap = std::unordered_map<std::string, ResponseToolCallMemory>;

class LocalResponseSessionStore {
public:
    struct Stats {
        std::int64_t sessions = 0;
        std::int64_t stored = 0;
        std::int64_t inputItems = 0;
        std::int64_t toolCallMemory = 0;
        std::int64_t maxStored = 0;
        bool operator==(const Stats&) const = default;
    };

    static constexpr std::int64_t defaultMaxEntries = 512;
    // With the agent sessions (a few hundred short keys) well under 100 MB.
    static constexpr std::size_t defaultMaxBytes = std::size_t{64} << 20;
    // What an id's place in the order and in the maps takes besides its records.
    static constexpr std::size_t entryOverheadBytes = 512;

    explicit LocalResponseSessionStore(std::int64_t maxEntries, std::size_t maxBytes = defaultMaxBytes);

    // From now on what the store holds is charged to `account`, and bounded by what its share of the
    // server's memory budget lets it hold.
    void chargeTo(std::shared_ptr<MemoryAccount> account);
    // Evicts least recently used ids, the most recent one too, until the store is within its bound:
    // requests need the memory.
    void giveBackBeyondBound();

    std::string sessionKey(const std::string& responseID, const std::optional<std::string>& previousResponseID,
                           const std::optional<std::string>& explicitSessionKey);
    void storeToolCallMemory(ResponseToolCallMemoryMap memory, const std::string& responseID);
    void storeContextInputItems(ResponseContext context, const std::string& responseID);
    void storeResponse(std::string response, std::string inputItems, const std::string& responseID);

    // Shared with the store rather than copied (nullptr when none is stored): a reader charges
    // for the copies its answer makes before it makes them.
    std::shared_ptr<const std::string> responseData(const std::string& responseID);
    std::shared_ptr<const std::string> responseInputItemsData(const std::string& responseID);
    std::optional<ResponseContext> responseContextInputItems(const std::string& responseID);
    ResponseToolCallMemoryMap toolCallMemory(const std::string& responseID);
    bool knowsResponse(const std::string& responseID);
    bool deleteResponse(const std::string& responseID);
    Stats stats() const;
    // What the stored records of every id hold, as counted for the byte bound: a context
    // shared by several ids counts once.
    std::size_t storedBytes() const;

private:
    void touch(const std::string& id);
    void evictIfNeeded();
    // The budget lends the store what it holds beyond its bound (without waiting); call with the lock.
    bool lent();
    void evictOldest();
    void eraseRecords(const std::string& id);
    // Counts the segments of a context that no stored context held yet, and forgets those
    // that none holds any more.
    void hold(const ResponseContext& context);
    void letGo(const ResponseContext& context);
    // Counts a record of an id that replaces one of `previousBytes` (0 when new).
    void account(const std::string& id, std::size_t previousBytes, std::size_t bytes);
    // Asks for freed memory to go back to the system once a lot of it went; call without the lock.
    void releaseFreedMemory();
    template <typename Record>
    std::optional<Record> read(std::unordered_map<std::string, Record>& map, const std::string& id);

    mutable std::mutex lock_;
    std::shared_ptr<MemoryAccount> charged_;
    std::int64_t maxEntries_;
    std::size_t maxBytes_;
    std::size_t bytes_ = 0;
    std::size_t freedSinceRelease_ = 0;
    std::unordered_map<std::string, std::size_t> entryBytes_;
    // Least recently used first; the index finds an id's place without a search.
    std::list<std::string> responseOrder_;
    std::unordered_map<std::string, std::list<std::string>::iterator> orderIndex_;
    std::unordered_map<std::string, std::string> responseSessions_;
    using SharedText = std::shared_ptr<const std::string>;
    std::unordered_map<std::string, SharedText> storedResponses_;
    std::unordered_map<std::string, SharedText> storedResponseInputItems_;
    std::unordered_map<std::string, ResponseContext> storedResponseContextInputItems_;
    // Per segment held: the stored contexts that end with it and the held segments that follow it.
    std::unordered_map<const ResponseContext::Segment*, std::size_t> segmentHolders_;
    std::unordered_map<std::string, ResponseToolCallMemoryMap> storedResponseToolCalls_;
};

}  // namespace relayden
