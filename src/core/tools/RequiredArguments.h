#pragma once
// Values for required client properties that the agent left out: found among
// the agent's arguments, or synthesised from the property's name and schema.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/JSONValue.h"
#include "model/OpenAIToolSpec.h"

namespace relayden::OpenAICompatibility {

// Synthesis deeper than this yields nothing.
inline constexpr int requiredSynthesisDepthLimit = 3;

// What synthesis may build for one request, in values (an array's elements each
// count) and bytes: a schema may demand 4096 copies of 4096 copies of a value.
// While a Scope of one is alive on a thread, every synthesis on that thread draws
// from it; without one, each filling of a call's arguments gets its own. Once
// spent, synthesis yields nothing and the property stays missing. Synthesis stops,
// throwing, when the request's client has gone.
class SynthesisAllowance {
public:
    static constexpr std::size_t defaultValues = 8192;
    static constexpr std::size_t defaultBytes = std::size_t{1} << 20;

    // Makes the allowance the one synthesis on this thread draws from, until destroyed.
    class Scope {
    public:
        explicit Scope(SynthesisAllowance& allowance);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        SynthesisAllowance* previous_;
    };

    explicit SynthesisAllowance(std::size_t values = defaultValues, std::size_t bytes = defaultBytes)
        : values_(values), bytes_(bytes) {}

    // False (nothing counted) once either would pass the allowance, and from then on.
    bool spend(std::size_t values, std::size_t bytes);
    std::size_t valuesLeft() const { return values_; }
    static SynthesisAllowance* current();

private:
    std::size_t values_;
    std::size_t bytes_;
};

void fillMissingRequiredSchemaArguments(JSONObject& arguments, const JSONObject& source,
                                        std::string_view sdkToolName, const OpenAIToolSpec& tool,
                                        const std::optional<ToolCallContext>& context);
// schema nullptr: no schema.
std::optional<JSONValue> synthesizedRequiredArgument(std::string_view property, const JSONValue* schema,
                                                     const JSONObject& output, const JSONObject& source,
                                                     std::string_view sdkToolName, const OpenAIToolSpec& tool,
                                                     const std::optional<ToolCallContext>& context, int depth);
std::optional<JSONValue> synthesizedObjectArgument(const JSONObject& schema, const JSONObject& source,
                                                   std::string_view sdkToolName, const OpenAIToolSpec& tool,
                                                   const std::optional<ToolCallContext>& context, int depth);
std::optional<JSONArray> synthesizedRequiredArrayArgument(std::string_view property, const JSONObject& schema,
                                                          const JSONObject& source, std::string_view sdkToolName,
                                                          const OpenAIToolSpec& tool,
                                                          const std::optional<ToolCallContext>& context, int depth);
// The operation's name as the property's enum spells it, else its first synonym.
std::string operationValue(std::string_view canonical, std::string_view property, const OpenAIToolSpec& tool);
std::string requiredDescriptionArgument(std::string_view sdkToolName, const JSONObject& output,
                                        const JSONObject& source);

}  // namespace relayden::OpenAICompatibility
