/*
 * Builds fixed-shape model JSON from the ComposerModels catalogue: a short OpenAI model object,
 * and a list wrapping one such object per model in catalogue order. It also builds a longer
 * catalogue entry for another client format, whose size fields are all derived from the model's
 * context window.
 */
#include "openai/ModelList.h"

namespace relayden::OpenAICompatibility {

JSONValue modelObject(const ComposerModel& m) {
    JSONObject o;
    o.append("id", m.id);
    o.append("object", "model");
    // A fixed constant, the same for every model.
    o.append("created", 1779148800);
    o.append("owned_by", "cursor");
    return o;
}

JSONValue modelList() {
    JSONArray data;
    for (const auto& m : ComposerModels::all()) data.push_back(modelObject(m));
    JSONObject o;
    o.append("object", "list");
    o.append("data", std::move(data));
    return o;
}

JSONValue codexModelObject(const ComposerModel& m) {
    JSONObject o;
    // The window as a number, reused for the truncation limit, context_window and
    // max_context_window.
    auto window = JSONValue(static_cast<double>(m.contextWindow));
    o.append("slug", m.id);
    o.append("display_name", m.name);
    o.append("description", "Local Composer model served by Relayden.");
    o.append("default_reasoning_level", nullptr);
    o.append("supported_reasoning_levels", JSONArray{});
    o.append("shell_type", "shell_command");
    o.append("visibility", "list");
    o.append("supported_in_api", true);
    // One particular model id ranks 10; every other model ranks 9.
    o.append("priority", m.id == "composer-2.5" ? 10 : 9);
    o.append("additional_speed_tiers", JSONArray{});
    o.append("service_tiers", JSONArray{});
    o.append("default_service_tier", nullptr);
    o.append("availability_nux", nullptr);
    o.append("upgrade", nullptr);
    o.append("base_instructions", "");
    o.append("model_messages", nullptr);
    o.append("supports_reasoning_summaries", false);
    o.append("default_reasoning_summary", "auto");
    o.append("support_verbosity", false);
    o.append("default_verbosity", nullptr);
    o.append("apply_patch_tool_type", nullptr);
    o.append("web_search_tool_type", "text");
    o.append("truncation_policy", JSONObject{{"mode", "tokens"}, {"limit", window}});
    o.append("supports_parallel_tool_calls", true);
    o.append("supports_image_detail_original", false);
    o.append("context_window", window);
    o.append("max_context_window", window);
    // This is 90% of the window, cut to a whole number before it is stored. For example, 200000
    // gives 180000, and 100001 gives 90000 rather than 90000.9.
    o.append("auto_compact_token_limit", JSONValue(static_cast<double>(static_cast<long long>(m.contextWindow * 0.9))));
    o.append("effective_context_window_percent", 90);
    o.append("experimental_supported_tools", JSONArray{});
    o.append("input_modalities", JSONArray{"text"});
    o.append("supports_search_tool", false);
    return o;
}

}  // namespace relayden::OpenAICompatibility
