#pragma once
// In-memory state of the Responses API per response id, bounded by a count of
// ids and by the bytes their records hold, least recently used evicted first.
// Beyond its bound it keeps only the id written last and the one that id continues,
// however large, so that a client that retries a turn still finds the response it
// continues, and what requests in flight read (reading), until the last reading of an
// id ends. A request that needs the memory takes all of it back but what requests read
// (giveBackBeyondBound). The bytes counted are those held: what the records' buffers
// take (their capacity), the session keys and each id's bookkeeping. The turns of a
// conversation share the context they have in common, and the store counts what they
// share once. What it holds is charged to the budget (chargeTo), whose share for it
// sets the bound. Operations run one at a time.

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

class LocalResponseSessionStore : public std::enable_shared_from_this<LocalResponseSessionStore> {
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
    // Evicts least recently used ids, the one written last too, until the store is within its
    // bound, all but what requests read: requests need the memory.
    void giveBackBeyondBound();

    // Keeps an id's records in the store, beyond its bound if need be, for as long as a request
    // reads them; the store goes back within its bound once the last reading of the id ends.
    class Reading {
    public:
        Reading() = default;
        Reading(Reading&& other) noexcept = default;
        Reading& operator=(Reading&& other) noexcept;
        ~Reading();
        explicit operator bool() const { return store_ != nullptr; }

    private:
        friend class LocalResponseSessionStore;
        Reading(std::shared_ptr<LocalResponseSessionStore> store, std::string id)
            : store_(std::move(store)), id_(std::move(id)) {}
        void end();
        std::shared_ptr<LocalResponseSessionStore> store_;
        std::string id_;
    };
    // A reading of `responseID`, empty when the store does not hold it; the store must be owned
    // by a shared_ptr.
    Reading reading(const std::string& responseID);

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
    // What eviction passes over: what requests read, and at rest the id written last and the
    // one it continues.
    enum class Spared { read, readAndNewest };

    void touch(const std::string& id);
    // A write: the id is the one written last.
    void wrote(const std::string& id);
    void endReading(const std::string& id);
    // Evicts least recently used ids, passing over those spared, until the store is within its
    // bounds or only spared ids are left; call with the lock.
    void evictBeyondBounds(Spared spared);
    std::list<std::string>::iterator evict(std::list<std::string>::iterator at);
    bool known(const std::string& id) const;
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
    // The response each id continues, where it was stored when the id was made.
    std::unordered_map<std::string, std::string> continues_;
    // The id written last; empty once it has gone.
    std::string newest_;
    // Ids requests read now, with the count of their readings.
    std::unordered_map<std::string, int> readers_;
    using SharedText = std::shared_ptr<const std::string>;
    std::unordered_map<std::string, SharedText> storedResponses_;
    std::unordered_map<std::string, SharedText> storedResponseInputItems_;
    std::unordered_map<std::string, ResponseContext> storedResponseContextInputItems_;
    // Per segment held: the stored contexts that end with it and the held segments that follow it.
    std::unordered_map<const ResponseContext::Segment*, std::size_t> segmentHolders_;
    std::unordered_map<std::string, ResponseToolCallMemoryMap> storedResponseToolCalls_;
};

}  // namespace relayden
