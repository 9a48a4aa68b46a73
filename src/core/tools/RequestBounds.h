#pragma once
// What one request may spend on its client's schemas (evaluation steps, pattern
// matching time, copies) and on values synthesised for them, and whether its
// client is still there: one value, made where the request is routed and entered
// on every thread that works for it, a stream's delivering threads included, so
// that however its work is spread it draws on the same bounds.

#include <memory>
#include <optional>

#include "tools/RequiredArguments.h"
#include "tools/SchemaEvaluator.h"

namespace relayden {
class Cancellation;
}

namespace relayden::OpenAICompatibility {

class RequestBounds : public std::enable_shared_from_this<RequestBounds> {
public:
    explicit RequestBounds(std::shared_ptr<Cancellation> clientGone = nullptr);
    RequestBounds(const RequestBounds&) = delete;
    RequestBounds& operator=(const RequestBounds&) = delete;

    // While it lives, schema evaluation and synthesis on this thread draw from the
    // bounds (nullptr: from their own, as outside a request). The bounds are
    // entered on one thread at a time; entering them again inside is allowed.
    class Scope {
    public:
        explicit Scope(RequestBounds* bounds);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::optional<SchemaEvaluationBudget> schemas_;
        std::optional<SynthesisAllowance::Scope> synthesis_;
        RequestBounds* previous_;
    };

    bool clientGone() const;
    // The bounds entered on this thread, when they are shared; for work it hands to another thread.
    static std::shared_ptr<RequestBounds> current();

private:
    SchemaEvaluationBudget::Account schemas_;
    SynthesisAllowance synthesis_;
};

}  // namespace relayden::OpenAICompatibility
