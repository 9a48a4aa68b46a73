#pragma once
// The context input items a continuation starts from: those of the response it
// continues, shared with that response rather than copied, then the items this
// response added (its own input and output items). The turns of one conversation
// thus hold its items once, however many of them the store keeps.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/JSONValue.h"

namespace relayden {

class LocalResponseSessionStore;

class ResponseContext {
public:
    ResponseContext() = default;

    // This context followed by `items`. Fails (nullopt) when they cannot be written as JSON.
    std::optional<ResponseContext> extended(std::vector<JSONValue> items) const;
    // Every item, oldest first; what cannot be read is left out.
    std::vector<JSONValue> items() const;
    // The JSON text of the whole context, the part shared with earlier responses included.
    std::size_t bytes() const;
    bool empty() const { return !last_; }

private:
    friend class LocalResponseSessionStore;  // counts the segments it holds once each

    struct Segment {
        std::shared_ptr<const Segment> earlier;
        std::string items;      // a JSON array
        std::size_t bytes = 0;  // of this segment and every earlier one
    };
    // Unlinks a chain whose last holder lets go one segment at a time: a conversation of
    // many turns must not end in as many nested destructor calls.
    struct Release {
        void operator()(Segment* segment) const;
    };
    std::shared_ptr<const Segment> last_;
};

}  // namespace relayden
