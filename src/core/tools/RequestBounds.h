#pragma once
// What one request may spend on its client's schemas (evaluation steps, pattern
// matching time, copies) and on values synthesised for them, what it may hold of the
// server's memory budget, and whether its client is still there: one value, made where
// the request is routed and entered on every thread that works for it, a stream's
// delivering threads and its preparation included, so that however its work is spread
// it draws on the same bounds.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "tools/RequiredArguments.h"
#include "tools/SchemaEvaluator.h"

namespace relayden {
class Cancellation;
class MemoryAccount;
}

namespace relayden::OpenAICompatibility {

// The bytes of client schema that copies (a member with the definitions it
// inherits, a property with what it refers to) may take. While one is alive on
// a thread, every copy on that thread draws from it; once spent, the copy is
// not made and the member keeps its references alone, which impose nothing.
// A request's copies also draw on its memory account: a copy the budget cannot
// hold is not made either.
class SchemaCopyAllowance {
public:
    static constexpr std::size_t defaultBytes = 64u << 20;

    // What an allowance draws from; a request keeps one for all the threads that work for it.
    struct Account {
        std::size_t left = defaultBytes;
        std::size_t granted = 0;  // taken from the memory account and not spent yet
        MemoryAccount* memory = nullptr;
    };

    explicit SchemaCopyAllowance(std::size_t bytes = defaultBytes);
    // Draws from `kept`, which outlives it.
    explicit SchemaCopyAllowance(Account& kept);
    ~SchemaCopyAllowance();
    SchemaCopyAllowance(const SchemaCopyAllowance&) = delete;
    SchemaCopyAllowance& operator=(const SchemaCopyAllowance&) = delete;

    // False (nothing counted) once the bytes would pass the allowance, and from then on.
    bool spend(const std::function<std::size_t()>& bytes);
    static SchemaCopyAllowance* current();

private:
    Account own_;
    Account* account_;
    SchemaCopyAllowance* previous_;
};

class RequestBounds : public std::enable_shared_from_this<RequestBounds> {
public:
    // memory: what the request holds of the server's memory budget (nullptr: nothing is counted).
    explicit RequestBounds(std::shared_ptr<Cancellation> clientGone = nullptr,
                           std::shared_ptr<MemoryAccount> memory = nullptr);
    RequestBounds(const RequestBounds&) = delete;
    RequestBounds& operator=(const RequestBounds&) = delete;

    // While it lives, schema evaluation, copies and synthesis on this thread draw from the
    // bounds (nullptr: from their own, as outside a request). The bounds are entered on one
    // thread at a time; entering them again inside is allowed.
    class Scope {
    public:
        explicit Scope(RequestBounds* bounds);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::optional<SchemaEvaluationBudget> schemas_;
        std::optional<SchemaCopyAllowance> copies_;
        std::optional<SynthesisAllowance::Scope> synthesis_;
        RequestBounds* previous_;
    };

    bool clientGone() const;
    // What the request holds of the memory budget; nullptr when nothing is counted.
    MemoryAccount* memory() const { return memory_.get(); }
    // Gives back what the request's account holds beyond `bytes`, what copies were granted ahead
    // included: the work that needed it is over.
    void shrinkMemoryTo(std::size_t bytes);
    // The bounds entered on this thread, when they are shared; for work it hands to another thread.
    static std::shared_ptr<RequestBounds> current();
    // The bounds entered on this thread, shared or not; nullptr outside a request.
    static RequestBounds* entered();
    // The memory account of the bounds entered on this thread; nullptr when nothing is counted.
    static MemoryAccount* enteredMemory();

private:
    SchemaEvaluationBudget::Account schemas_;
    SchemaCopyAllowance::Account copies_;
    SynthesisAllowance synthesis_;
    std::shared_ptr<MemoryAccount> memory_;
};

}  // namespace relayden::OpenAICompatibility
