#pragma once
// A Responses request body turned into the prepared request: prompt, tools,
// stream and store flags, the response it continues and a session hint.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/OpenAIToolSpec.h"
#include "model/PreparedChatRequest.h"
#include "model/RememberedToolCalls.h"
#include "model/SDKToolCallMemory.h"
#include "support/JSONValue.h"

namespace relayden::OpenAICompatibility {

class LocalToolRequirement;

// Throws RelaydenError (bad body, unknown model) or the JSON reader's error. toolCallMemory: the
// server's memory of the calls it handed out, read for tool outputs and kept for the answer (nullptr: none).
PreparedChatRequest prepareResponsesRequest(std::string_view body, const RememberedToolCalls& rememberedToolCalls,
                                            std::shared_ptr<SDKToolCallMemoryStore> toolCallMemory);
PreparedChatRequest prepareResponsesRequest(std::string_view body,
                                            std::shared_ptr<SDKToolCallMemoryStore> toolCallMemory = nullptr);
// The same for a body already read (jsonObject).
PreparedChatRequest prepareResponsesRequest(const JSONValue& object, const RememberedToolCalls& rememberedToolCalls,
                                            std::shared_ptr<SDKToolCallMemoryStore> toolCallMemory);
// {"object": "response.input_tokens", "input_tokens"}; throws as the preparation.
JSONValue responseInputTokenCountObject(std::string_view body,
                                        std::shared_ptr<SDKToolCallMemoryStore> toolCallMemory = nullptr);

std::optional<std::string> responseSessionHint(const JSONValue& object);
std::optional<std::string> firstStringValue(const JSONValue& object, const std::vector<std::string_view>& keys);
std::optional<ToolCallContext> toolCallContext(const JSONValue* responseInput,
                                               const std::optional<std::string>& instructions);
std::string latestUserText(const JSONValue* input);
bool responseInputHasToolOutput(const JSONValue* value);
bool hasResponseWorkspaceMutationToolCallAfterLatestUser(const JSONValue* input,
                                                          const std::vector<OpenAIToolSpec>& tools);
// The same, sharing the request's answers about user texts.
bool hasResponseWorkspaceMutationToolCallAfterLatestUser(const JSONValue* input,
                                                          const std::vector<OpenAIToolSpec>& tools,
                                                          LocalToolRequirement& requirement);

}  // namespace relayden::OpenAICompatibility
