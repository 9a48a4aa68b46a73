/*
 * Each request's limits are tracked through two thread-local stacks, one for the entered
 * RequestBounds and one for the SchemaCopyAllowance in force. Every constructor pushes itself and
 * every destructor restores the previous pointer, so scopes nest on one thread and unwind in
 * reverse. A RequestBounds owns the accounts; entering its Scope builds a schema budget, a copy
 * allowance and a synthesis scope over those accounts, so every thread that enters the same bounds
 * spends from one shared pool. Copy bytes are also drawn from the request's memory account, taken
 * in grants ahead of need.
 */
#include "tools/RequestBounds.h"

#include <algorithm>

#include "http/MemoryBudget.h"
#include "support/Cancellation.h"

namespace relayden::OpenAICompatibility {

namespace {
thread_local RequestBounds* currentBounds = nullptr;
thread_local SchemaCopyAllowance* currentAllowance = nullptr;

// Copies take the budget a MiB at a time: a schema of many small members costs few turns of its lock.
constexpr std::size_t kCopyGrant = std::size_t{1} << 20;
}  // namespace

SchemaCopyAllowance::SchemaCopyAllowance(std::size_t bytes)
    : account_(&own_), previous_(currentAllowance) {
    own_.left = bytes;
    currentAllowance = this;
}

SchemaCopyAllowance::SchemaCopyAllowance(Account& kept) : account_(&kept), previous_(currentAllowance) {
    currentAllowance = this;
}

SchemaCopyAllowance::~SchemaCopyAllowance() { currentAllowance = previous_; }

// The size is only computed when bytes are left. Any failure zeroes `left`, so every later spend
// fails at the first test without calling `bytes`.
bool SchemaCopyAllowance::spend(const std::function<std::size_t()>& bytes) {
    auto& account = *account_;
    if (account.left == 0) return false;
    std::size_t wanted = bytes();
    if (wanted > account.left) {
        account.left = 0;
        return false;
    }
    if (account.memory && account.granted < wanted) {
        // Example: a 100-byte copy with nothing granted grows the account by the full 1 MiB grant,
        // leaving 1048476 granted bytes for later copies that then need no call to grow.
        std::size_t more = std::max(wanted - account.granted, kCopyGrant);
        if (!account.memory->grow(more)) {
            account.left = 0;
            return false;
        }
        account.granted += more;
    }
    if (account.memory) account.granted -= wanted;
    account.left -= wanted;
    return true;
}

SchemaCopyAllowance* SchemaCopyAllowance::current() { return currentAllowance; }

RequestBounds::RequestBounds(std::shared_ptr<Cancellation> clientGone, std::shared_ptr<MemoryAccount> memory)
    : memory_(std::move(memory)) {
    schemas_.clientGone = std::move(clientGone);
    copies_.memory = memory_.get();
}

RequestBounds::Scope::Scope(RequestBounds* bounds) : previous_(currentBounds) {
    if (!bounds) return;
    schemas_.emplace(bounds->schemas_);
    copies_.emplace(bounds->copies_);
    synthesis_.emplace(bounds->synthesis_);
    currentBounds = bounds;
}

RequestBounds::Scope::~Scope() { currentBounds = previous_; }

void RequestBounds::shrinkMemoryTo(std::size_t bytes) {
    if (!memory_) return;
    memory_->shrinkTo(bytes);
    // shrinkTo also returns the bytes granted ahead of need, so the copy account must stop
    // counting them.
    copies_.granted = 0;
}

bool RequestBounds::clientGone() const { return schemas_.clientGone && schemas_.clientGone->cancelled(); }

std::shared_ptr<RequestBounds> RequestBounds::current() {
    // Bounds not owned by a shared_ptr give an empty weak pointer, so this answers nullptr for
    // them too.
    return currentBounds ? currentBounds->weak_from_this().lock() : nullptr;
}

RequestBounds* RequestBounds::entered() { return currentBounds; }

MemoryAccount* RequestBounds::enteredMemory() { return currentBounds ? currentBounds->memory() : nullptr; }

}  // namespace relayden::OpenAICompatibility
