/*
 * Keeps a context as a chain of immutable JSON segments, each linking to the one before it;
 * extending puts one new segment on a shared tail, and reading walks the chain back and parses it
 * oldest first.
 */
#include "server/ResponseContext.h"

#include "support/JSONReader.h"
#include "support/JSONWriter.h"

namespace relayden {

void ResponseContext::Release::operator()(Segment* segment) const {
    std::shared_ptr<const Segment> earlier = std::move(segment->earlier);
    delete segment;
    // Only the last holder of a segment may take its link; a segment held elsewhere stays whole.
    while (earlier && earlier.use_count() == 1) {
        auto next = std::move(const_cast<Segment&>(*earlier).earlier);
        earlier = std::move(next);
    }
}

std::optional<ResponseContext> ResponseContext::extended(std::vector<JSONValue> items) const {
    auto written = JSONWriter::write(JSONValue(std::move(items)), JSONStyle::compact());
    if (!written) return std::nullopt;
    // Kept for long: without the room its writing left.
    written->shrink_to_fit();
    auto* segment = new Segment{last_, std::move(*written)};
    // A running total: a 40-byte segment on a context of 100 bytes records 140.
    segment->bytes = segment->items.size() + bytes();
    ResponseContext next;
    next.last_ = std::shared_ptr<const Segment>(segment, Release{});
    return next;
}

std::vector<JSONValue> ResponseContext::items() const {
    std::vector<const Segment*> segments;
    for (const Segment* s = last_.get(); s; s = s->earlier.get()) segments.push_back(s);
    std::vector<JSONValue> items;
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
        try {
            auto array = JSONReader::parse((*it)->items);
            if (auto* list = array.arrayValue())
                for (auto& item : *list) items.push_back(std::move(item));
        } catch (const JSONReadError&) {
        }
    }
    return items;
}

std::size_t ResponseContext::bytes() const { return last_ ? last_->bytes : 0; }

}  // namespace relayden
