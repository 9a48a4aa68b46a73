/*
 * Keeps, per response id, what later requests need of earlier responses: session keys, the
 * response each one continued, stored bodies and input items, context segments and tool-call
 * memory, under bounds on entries and bytes. Each write goes through wrote(), which moves the id
 * to the newest end of an LRU list and marks it newest. account() then charges its bytes, and
 * evictBeyondBounds() drops ids from the oldest end. A live Reading pins its id. Public calls
 * settle the charged memory account outside the lock, asking for a release once enough has been
 * freed.
 */
#include "server/LocalResponseSessionStore.h"

#include <algorithm>

#include "support/MemoryRelease.h"

namespace relayden {

namespace {

// What a map node of the tool-call memory takes besides its strings.
constexpr std::size_t kNodeBytes = 64;

// Counts capacity rather than size, since capacity is what the string holds on the heap; a null
// shared string counts zero.
std::size_t heldBytes(const std::string& text) { return text.capacity(); }
std::size_t heldBytes(const std::shared_ptr<const std::string>& text) { return text ? text->capacity() : 0; }

std::size_t heldBytes(const ResponseToolCallMemoryMap& memory) {
    std::size_t bytes = 0;
    for (const auto& [id, call] : memory) {
        // Each entry is charged a fixed node cost plus its id, name and argument strings, and the
        // optional SDK strings when they are present.
        bytes += kNodeBytes + heldBytes(id) + heldBytes(call.name) + heldBytes(call.arguments);
        if (call.sdkName) bytes += heldBytes(*call.sdkName);
        if (call.sdkArguments) bytes += heldBytes(*call.sdkArguments);
    }
    return bytes;
}

// A record is kept for long: it gives back the room its writing left beyond its bytes.
std::shared_ptr<const std::string> fitted(std::string text) {
    text.shrink_to_fit();
    return std::make_shared<const std::string>(std::move(text));
}

template <typename Map>
std::size_t heldBytesOf(const Map& map, const std::string& id) {
    auto it = map.find(id);
    return it == map.end() ? 0 : heldBytes(it->second);
}

}  // namespace

LocalResponseSessionStore::LocalResponseSessionStore(std::int64_t maxEntries, std::size_t maxBytes)
    : maxEntries_(maxEntries < 1 ? 1 : maxEntries), maxBytes_(maxBytes) {}

void LocalResponseSessionStore::account(const std::string& id, std::size_t previousBytes, std::size_t bytes) {
    // Replaces an id's previous charge with its new one in both totals: previous 100 and new 40
    // lower each total by 60 and add 60 to the freed count.
    std::size_t& entry = entryBytes_[id];
    entry = entry - previousBytes + bytes;
    bytes_ = bytes_ - previousBytes + bytes;
    if (previousBytes > bytes) freedSinceRelease_ += previousBytes - bytes;
}

void LocalResponseSessionStore::chargeTo(std::shared_ptr<MemoryAccount> account) {
    std::lock_guard guard(lock_);
    charged_ = std::move(account);
    if (!charged_) return;
    // The byte bound never exceeds the account's capacity, and a lowered bound evicts at once,
    // before the account is settled.
    maxBytes_ = std::min(maxBytes_, charged_->capacity());
    evictBeyondBounds(Spared::readAndNewest);
    charged_->settle(bytes_);
}

void LocalResponseSessionStore::giveBackBeyondBound() {
    {
        std::lock_guard guard(lock_);
        // Only ids being read are spared here, not the newest, so memory the budget reclaims can
        // come from the latest write too.
        evictBeyondBounds(Spared::read);
    }
    releaseFreedMemory();
}

LocalResponseSessionStore::Reading LocalResponseSessionStore::reading(const std::string& responseID) {
    std::lock_guard guard(lock_);
    // An unknown id gives an empty Reading. A known one is touched and its reader count raised,
    // which keeps evictBeyondBounds from dropping it until the Reading ends.
    if (!known(responseID)) return {};
    touch(responseID);
    ++readers_[responseID];
    return Reading(shared_from_this(), responseID);
}

void LocalResponseSessionStore::endReading(const std::string& id) {
    {
        std::lock_guard guard(lock_);
        auto it = readers_.find(id);
        if (it != readers_.end() && --it->second == 0) readers_.erase(it);
        // Evicts after the count falls, since the entry may have stayed beyond the bounds only
        // because it was being read.
        evictBeyondBounds(Spared::readAndNewest);
    }
    releaseFreedMemory();
}

void LocalResponseSessionStore::Reading::end() {
    // Moving store_ out leaves it empty, so a later end(), from the destructor or on a moved-from
    // object, does nothing.
    if (auto store = std::move(store_)) store->endReading(id_);
}

LocalResponseSessionStore::Reading& LocalResponseSessionStore::Reading::operator=(Reading&& other) noexcept {
    if (this != &other) {
        end();
        store_ = std::move(other.store_);
        id_ = std::move(other.id_);
    }
    return *this;
}

LocalResponseSessionStore::Reading::~Reading() { end(); }

void LocalResponseSessionStore::releaseFreedMemory() {
    {
        std::lock_guard guard(lock_);
        if (charged_) charged_->settle(bytes_);
        // Settles the account on every call, but asks for a release only after at least the
        // budget's large size has been freed since the last one; the release itself runs outside
        // the lock.
        if (!charged_ || freedSinceRelease_ < charged_->budget().largeBytes()) return;
        freedSinceRelease_ = 0;
    }
    MemoryRelease::releaseWhenQuiet();
}

void LocalResponseSessionStore::touch(const std::string& id) {
    auto it = orderIndex_.find(id);
    // A known id moves to the newest end in constant time through its saved iterator. A new one is
    // appended and charged a fixed overhead plus three times its id's capacity.
    if (it != orderIndex_.end()) {
        responseOrder_.splice(responseOrder_.end(), responseOrder_, it->second);
        return;
    }
    responseOrder_.push_back(id);
    orderIndex_[id] = std::prev(responseOrder_.end());
    account(id, 0, entryOverheadBytes + 3 * id.capacity());
}

void LocalResponseSessionStore::wrote(const std::string& id) {
    touch(id);
    newest_ = id;
}

void LocalResponseSessionStore::eraseRecords(const std::string& id) {
    // Clears the id's whole charge and counts it as freed. Context segments are not part of that
    // charge; they are released through letGo.
    if (auto it = entryBytes_.find(id); it != entryBytes_.end()) {
        bytes_ -= it->second;
        freedSinceRelease_ += it->second;
        entryBytes_.erase(it);
    }
    if (auto it = storedResponseContextInputItems_.find(id); it != storedResponseContextInputItems_.end()) {
        letGo(it->second);
        storedResponseContextInputItems_.erase(it);
    }
    if (id == newest_) newest_.clear();
    responseSessions_.erase(id);
    continues_.erase(id);
    storedResponses_.erase(id);
    storedResponseInputItems_.erase(id);
    storedResponseToolCalls_.erase(id);
}

void LocalResponseSessionStore::hold(const ResponseContext& context) {
    // A segment newly held makes the one before it held through it; one held already
    // holds everything before it.
    for (const auto* segment = context.last_.get(); segment; segment = segment->earlier.get()) {
        // Segments are counted across all stored contexts and charged to bytes_ once. With chain
        // A←B held, a context ending in C whose earlier is B charges C, raises B from 1 to 2 and
        // stops.
        if (segmentHolders_[segment]++ > 0) return;
        bytes_ += segment->items.capacity();
    }
}

void LocalResponseSessionStore::letGo(const ResponseContext& context) {
    for (const auto* segment = context.last_.get(); segment; segment = segment->earlier.get()) {
        auto it = segmentHolders_.find(segment);
        // The walk stops at the first segment still held elsewhere, since everything before it
        // stays held through that segment.
        if (--it->second > 0) return;
        segmentHolders_.erase(it);
        bytes_ -= segment->items.capacity();
        freedSinceRelease_ += segment->items.capacity();
    }
}

std::list<std::string>::iterator LocalResponseSessionStore::evict(std::list<std::string>::iterator at) {
    // The id is moved out before the list node is erased, because erasing destroys the string the
    // iterator names.
    const std::string id = std::move(*at);
    orderIndex_.erase(id);
    auto next = responseOrder_.erase(at);
    eraseRecords(id);
    return next;
}

void LocalResponseSessionStore::evictBeyondBounds(Spared spared) {
    auto beyond = [&] { return static_cast<std::int64_t>(responseOrder_.size()) > maxEntries_ || bytes_ > maxBytes_; };
    if (!beyond()) return;
    // Kept by value: the id it names may go before the loop ends.
    std::string newest, continued;
    if (spared == Spared::readAndNewest) {
        newest = newest_;
        // Under readAndNewest, both the newest id and the response it continued are spared, so the
        // latest turn keeps its predecessor.
        if (auto it = continues_.find(newest_); it != continues_.end()) continued = it->second;
    }
    // Walks from the oldest end, skipping spared ids, and stops once both bounds hold. If every
    // remaining id is spared, the store stays beyond its bounds.
    for (auto it = responseOrder_.begin(); it != responseOrder_.end() && beyond();) {
        const bool kept = readers_.count(*it) || (!newest.empty() && (*it == newest || *it == continued));
        it = kept ? std::next(it) : evict(it);
    }
}

bool LocalResponseSessionStore::known(const std::string& id) const {
    return responseSessions_.count(id) || storedResponses_.count(id) || storedResponseInputItems_.count(id) ||
           storedResponseContextInputItems_.count(id) || storedResponseToolCalls_.count(id);
}

std::string LocalResponseSessionStore::sessionKey(const std::string& responseID,
                                                  const std::optional<std::string>& previousResponseID,
                                                  const std::optional<std::string>& explicitSessionKey) {
    std::string key;
    {
        std::lock_guard guard(lock_);
        // Key precedence: a known previous response passes its own key on. Otherwise a non-empty
        // explicit key gives "affinity:<key>", an unknown non-empty previous id gives
        // "previous-response:<id>", and anything else gives "response:<responseID>".
        auto previous = previousResponseID ? responseSessions_.find(*previousResponseID) : responseSessions_.end();
        if (previous != responseSessions_.end()) key = previous->second;
        else if (explicitSessionKey && !explicitSessionKey->empty()) key = "affinity:" + *explicitSessionKey;
        else if (previousResponseID && !previousResponseID->empty()) key = "previous-response:" + *previousResponseID;
        else key = "response:" + responseID;
        wrote(responseID);
        if (previous != responseSessions_.end()) {
            // Only a known predecessor is recorded as continued, and the bytes of its id are
            // charged to the new response.
            auto& continued = continues_[responseID];
            const std::size_t was = heldBytes(continued);
            continued = previous->first;
            account(responseID, was, heldBytes(continued));
        }
        auto [stored, added] = responseSessions_.try_emplace(responseID);
        std::size_t before = added ? 0 : heldBytes(stored->second);
        stored->second = key;
        account(responseID, before, heldBytes(stored->second));
        evictBeyondBounds(Spared::readAndNewest);
    }
    releaseFreedMemory();
    return key;
}

void LocalResponseSessionStore::storeToolCallMemory(ResponseToolCallMemoryMap memory, const std::string& responseID) {
    std::size_t bytes = heldBytes(memory);
    {
        std::lock_guard guard(lock_);
        wrote(responseID);
        account(responseID, heldBytesOf(storedResponseToolCalls_, responseID), bytes);
        storedResponseToolCalls_[responseID] = std::move(memory);
        evictBeyondBounds(Spared::readAndNewest);
    }
    releaseFreedMemory();
}

void LocalResponseSessionStore::storeContextInputItems(ResponseContext context, const std::string& responseID) {
    {
        std::lock_guard guard(lock_);
        wrote(responseID);
        hold(context);
        // The new context is held before the old one is let go, so segments they share never drop
        // to zero and are not freed and charged again. A new slot holds an empty context, whose
        // letGo does nothing.
        auto& stored = storedResponseContextInputItems_[responseID];
        letGo(stored);
        stored = std::move(context);
        evictBeyondBounds(Spared::readAndNewest);
    }
    releaseFreedMemory();
}

void LocalResponseSessionStore::storeResponse(std::string response, std::string inputItems,
                                              const std::string& responseID) {
    {
        // Both strings are shrunk outside the lock, since shrinking may copy them.
        auto keptResponse = fitted(std::move(response));
        auto keptItems = fitted(std::move(inputItems));
        std::lock_guard guard(lock_);
        wrote(responseID);
        account(responseID,
                heldBytesOf(storedResponses_, responseID) + heldBytesOf(storedResponseInputItems_, responseID),
                heldBytes(keptResponse) + heldBytes(keptItems));
        storedResponses_[responseID] = std::move(keptResponse);
        storedResponseInputItems_[responseID] = std::move(keptItems);
        evictBeyondBounds(Spared::readAndNewest);
    }
    releaseFreedMemory();
}

template <typename Record>
std::optional<Record> LocalResponseSessionStore::read(std::unordered_map<std::string, Record>& map,
                                                      const std::string& id) {
    std::lock_guard guard(lock_);
    auto it = map.find(id);
    if (it == map.end()) return std::nullopt;
    // A successful read counts as use and moves the id to the newest end; a miss changes nothing.
    touch(id);
    return it->second;
}

std::shared_ptr<const std::string> LocalResponseSessionStore::responseData(const std::string& responseID) {
    return read(storedResponses_, responseID).value_or(nullptr);
}

std::shared_ptr<const std::string> LocalResponseSessionStore::responseInputItemsData(const std::string& responseID) {
    return read(storedResponseInputItems_, responseID).value_or(nullptr);
}

std::optional<ResponseContext> LocalResponseSessionStore::responseContextInputItems(const std::string& responseID) {
    return read(storedResponseContextInputItems_, responseID);
}

ResponseToolCallMemoryMap LocalResponseSessionStore::toolCallMemory(const std::string& responseID) {
    std::lock_guard guard(lock_);
    auto it = storedResponseToolCalls_.find(responseID);
    if (it == storedResponseToolCalls_.end()) return {};
    touch(responseID);
    return it->second;
}

bool LocalResponseSessionStore::knowsResponse(const std::string& responseID) {
    std::lock_guard guard(lock_);
    const bool held = known(responseID);
    if (held) touch(responseID);
    return held;
}

bool LocalResponseSessionStore::deleteResponse(const std::string& responseID) {
    bool held = false;
    {
        std::lock_guard guard(lock_);
        // Evicts even an id that is being read; the result says whether any record existed
        // beforehand.
        held = known(responseID);
        // Every id held has its place in the order.
        if (auto it = orderIndex_.find(responseID); it != orderIndex_.end()) evict(it->second);
    }
    releaseFreedMemory();
    return held;
}

LocalResponseSessionStore::Stats LocalResponseSessionStore::stats() const {
    std::lock_guard guard(lock_);
    return Stats{static_cast<std::int64_t>(responseSessions_.size()), static_cast<std::int64_t>(storedResponses_.size()),
                 static_cast<std::int64_t>(storedResponseInputItems_.size()),
                 static_cast<std::int64_t>(storedResponseToolCalls_.size()), maxEntries_};
}

std::size_t LocalResponseSessionStore::storedBytes() const {
    std::lock_guard guard(lock_);
    return bytes_;
}

}  // namespace relayden
