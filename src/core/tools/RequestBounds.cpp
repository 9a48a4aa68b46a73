#include "tools/RequestBounds.h"

#include "support/Cancellation.h"

namespace relayden::OpenAICompatibility {

namespace {
thread_local RequestBounds* currentBounds = nullptr;
}

RequestBounds::RequestBounds(std::shared_ptr<Cancellation> clientGone) {
    schemas_.clientGone = std::move(clientGone);
}

RequestBounds::Scope::Scope(RequestBounds* bounds) : previous_(currentBounds) {
    if (!bounds) return;
    schemas_.emplace(bounds->schemas_);
    synthesis_.emplace(bounds->synthesis_);
    currentBounds = bounds;
}

RequestBounds::Scope::~Scope() { currentBounds = previous_; }

bool RequestBounds::clientGone() const { return schemas_.clientGone && schemas_.clientGone->cancelled(); }

std::shared_ptr<RequestBounds> RequestBounds::current() {
    return currentBounds ? currentBounds->weak_from_this().lock() : nullptr;
}

}  // namespace relayden::OpenAICompatibility
