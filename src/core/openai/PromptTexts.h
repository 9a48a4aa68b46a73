/*
 * Holds the fixed wording of the prompts as compile-time C strings. The arrays are preambles whose
 * entries are separate sentences, and the single strings are headings, record markers and
 * fragments that other code places between its own text. requestedToolHint, for one, joins
 * requestedToolLead, a tool name, requestedToolArgs, the name again and one of two tails, so a
 * leading or trailing space inside a fragment is part of the joined wording.
 */
#pragma once
// The fixed lines of the prompts handed to the agent. The agent reads them, and
// the harness, the stream producers and the bridge-tool selection search the
// finished prompt for some of them, so they must stay word for word.

namespace relayden::OpenAICompatibility::PromptTexts {

// Full chat prompt.
inline constexpr const char* chatPreamble[] = {
    "You are running through a local Cursor SDK-compatible harness.",
    "The client owns local tool execution. When local inspection, shell commands, or file changes are needed, "
    "request a tool call and wait for the tool result.",
    "When the conversation includes LOCAL TOOL RESULT records, treat them as completed SDK tool_call results for "
    "your previous tool requests and continue from those results.",
    "If the user explicitly names an allowed client tool, use that tool. Non-builtin client tools and OpenCode "
    "MCP/server tools are called through SDK mcp with providerIdentifier, toolName, and args.",
    "For local file inspection, edits, commands, and project work, use SDK mcp with providerIdentifier \"client\" "
    "so the outer client executes the operation.",
    "Do not claim that you created, edited, inspected, or ran anything locally unless you emitted a tool call and "
    "received a LOCAL TOOL RESULT confirming it.",
    "When starting a dev server or other long-running watcher, start it in the background with output redirected "
    "and return immediately.",
    "Do not say that agent mode or tools are unavailable.",
};
inline constexpr const char* conversationHeading = "Conversation:";

// Incremental chat prompt.
inline constexpr const char* incrementalPreamble[] = {
    "Continue the same local Cursor SDK agent session.",
    "Use the current client turn below. Rely on prior SDK session context for older conversation unless this turn "
    "includes explicit local tool results.",
    "When local work is needed, emit exactly one SDK tool call and wait for the local tool result. Do not claim "
    "local work happened without a LOCAL TOOL RESULT.",
};
// Marks where the current turn begins in the incremental prompt, whose preamble above points the
// agent at "the current client turn below".
inline constexpr const char* currentClientTurnHeading = "CURRENT CLIENT TURN:";

// Legacy completions.
inline constexpr const char* completionPreamble[] = {
    "You are running through a local Cursor SDK-compatible harness.",
    "Respond to the following legacy completions prompt as plain assistant text.",
    "When starting a dev server or other long-running watcher, start it in the background with output redirected "
    "and return immediately.",
};
// Heading for the client's prompt text in the legacy-completions form, whose preamble asks for a
// plain assistant-text reply.
inline constexpr const char* completionPromptHeading = "PROMPT:";

// Request options echoed at the end.
inline constexpr const char* requestOptionsHeading = "REQUEST OPTIONS:";

// Conversation records.
inline constexpr const char* toolResultRecord = "TOOL RESULT";
// Carries its own trailing space, so a result is appended straight after it; the preambles tell
// the agent to trust only this record as proof of local work.
inline constexpr const char* localToolResultPrefix = "LOCAL TOOL RESULT: ";
// Starts with a space, so it can follow a role or name directly with no separator of its own.
inline constexpr const char* toolCallsSuffix = " TOOL_CALLS:";
inline constexpr const char* toolResultsClosing =
    "The above tool calls have been executed. Continue your response based on these results.";
// contentText puts this in place of an absent or null content for every role except assistant,
// which gets an empty string instead.
inline constexpr const char* emptyContent = "[empty]";
// partText returns this for a content part with no usable text whose type contains "image", so the
// image shows in the prompt as this line.
inline constexpr const char* imageOmitted = "[image omitted]";

// Required-local-tool hint block.
inline constexpr const char* localToolRequiredMarker = "LOCAL TOOL REQUIRED FOR THE LATEST USER REQUEST:";
// In every block appendRequiredLocalToolHintForTool writes, this follows localToolRequiredMarker
// and comes before the single hint line it picks.
inline constexpr const char* localToolRequiredReason =
    "The latest user request requires local filesystem or shell execution. Emit exactly one SDK tool call next and "
    "no prose.";
// Appended to requestedToolHint's line so that it ends with the closing sentence that the three
// fixed hints below already carry in their own text.
inline constexpr const char* afterLocalToolResult = " After the client returns a LOCAL TOOL RESULT, continue.";
// Chosen when no tool is explicitly requested and a dedicated write or edit tool is compatible; it
// is the first of the three fixed hints tried.
inline constexpr const char* hintDedicatedFileTools =
    "For creating or updating files, use SDK mcp for an exact client write/edit file tool with matching arguments. "
    "Do not use shell/bash for file writes when a write/edit tool is available. After the client returns a LOCAL "
    "TOOL RESULT, continue.";
// Chosen when there is neither a requested tool nor a dedicated write/edit tool, but a shell tool
// is compatible.
inline constexpr const char* hintShellTool =
    "Use SDK mcp for the client shell/bash tool. For creating or overwriting a file, run mkdir -p for the parent "
    "directory and write the file with a single quoted heredoc. After the client returns a LOCAL TOOL RESULT, "
    "continue.";
// The last of the three fixed hints, used when no compatible shell tool exists either.
inline constexpr const char* hintAnyFileTool =
    "For creating or overwriting a file, use SDK mcp for an exact client write/edit file tool with matching "
    "arguments. After the client returns a LOCAL TOOL RESULT, continue.";
// With requestedToolArgs and a tail this builds requestedToolHint's line; for the name bash it
// reads: toolName "bash", and args matching the bash schema, then the tail.
inline constexpr const char* requestedToolLead =
    "Use SDK mcp now with providerIdentifier \"client\", toolName \"";
inline constexpr const char* requestedToolArgs = "\", and args matching the ";
// Tail used when the name trims to something; requestedToolUnnamedTail is used when it trims to
// nothing.
inline constexpr const char* requestedToolNamedTail =
    " schema. Do not substitute another tool for this explicitly requested client tool.";
inline constexpr const char* requestedToolUnnamedTail = " schema. Do not substitute a different tool.";

// Tool inventory and routing map.
inline constexpr const char* inventoryHeading = "LOCAL TOOL INVENTORY:";
// Ends with a space, so the list of targets follows on the same line.
inline constexpr const char* inventoryTargetsLead = "Client tool targets: ";
inline constexpr const char* inventoryRules[] = {
    "These are client execution targets. Prefer the SDK mcp route for the exact client tool name and schema.",
    "For local work, emit one SDK mcp tool call with providerIdentifier \"client\" and toolName pointing at the "
    "exact client tool or a client_* forwarding tool.",
    "Do not use SDK built-in shell/read/write/edit/glob/grep/ls/delete tools directly; they execute inside the SDK "
    "bridge runtime instead of the outer client.",
    "When the user names a specific allowed client tool, use the SDK mcp route for that exact client tool and do "
    "not substitute a different tool.",
    "If you need a local tool, emit the tool call before prose. Do not write progress text such as \"creating the "
    "file\" instead of calling a tool.",
};
inline constexpr const char* inventoryFileTools =
    "For file reads, writes, edits, search, listing, and deletes, prefer exact client file tools through SDK mcp. "
    "Do not use shell/bash for those operations when write/read/edit/glob/grep/ls/delete tools are available.";
inline constexpr const char* inventoryShellFallback =
    "A shell client tool is available as the fallback local execution route. For file creation through shell, use "
    "mkdir -p and a quoted heredoc.";
inline constexpr const char* routingMapHeading = "SDK TOOL ROUTING MAP:";
inline constexpr const char* routingMapPreference =
    "Prefer routes marked preferred. They forward through SDK mcp to the exact client tool and argument schema.";
inline constexpr const char* mustCallTool = "You must call at least one tool.";
inline constexpr const char* parametersThroughSchema = "provided through the client MCP tool schema";
inline constexpr const char* matchThisToolSchema = "match this tool schema";
inline constexpr const char* matchClientSchema = "match client schema";
// The providerIdentifier value that the preambles and hints name for routing a call through the
// outer client.
inline constexpr const char* clientProvider = "client";

// Local title answer.
inline constexpr const char* newConversationTitle = "New Conversation";
inline constexpr const char* localTitleAgentID = "local-title";
inline constexpr const char* localTitleRunID = "run-local-title";

}  // namespace relayden::OpenAICompatibility::PromptTexts
