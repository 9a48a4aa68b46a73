#pragma once
// Could a client tool take a call of a given agent tool, judged by the
// properties its schema declares; and is there such a tool at all.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/JSONValue.h"
#include "model/OpenAIToolSpec.h"
#include "tools/ParameterSchemaShape.h"

namespace relayden::OpenAICompatibility {

const std::vector<std::string>& fileOperationArrayAliases();
const std::vector<std::string>& editArrayAliases();
const std::vector<std::string>& commandPropertyAliases();

struct FileOperationArrayArgumentProperty {
    std::string name;
    OpenAIToolSpec itemTool;
    std::optional<std::string> commandProperty;
    std::string pathProperty;
    std::optional<std::string> contentProperty;
    std::optional<std::string> oldProperty;
    std::optional<std::string> newProperty;
    bool operator==(const FileOperationArrayArgumentProperty&) const = default;
};

struct EditArrayArgumentProperty {
    std::string name;
    OpenAIToolSpec itemTool;
    std::optional<std::string> pathProperty;
    std::string oldProperty;
    std::string newProperty;
    bool operator==(const EditArrayArgumentProperty&) const = default;
};

struct WrapperObjectArgumentProperty {
    std::string name;
    JSONValue schema;
    bool operator==(const WrapperObjectArgumentProperty&) const = default;
};

// Wrapper properties are looked through at most this many levels deep, as the
// argument pipeline unwraps them; a wrapper that refers back to itself ends there.
inline constexpr int wrapperCompatibilityDepthLimit = 2;

bool schemaLooksCompatible(std::string_view sdkToolName, const OpenAIToolSpec& tool);
// The tool's normalised name contains "image".
bool nameSaysImage(const OpenAIToolSpec& tool);
// The tool shows or reads images (view_image): its name says image and says it views,
// shows, reads, opens, displays, looks at or inspects. A tool that makes, edits or
// uploads images does not.
bool showsImages(const OpenAIToolSpec& tool);
// properties: the tool's top-level property names in shape order.
bool commandStyleFileToolSupports(std::string_view canonical, const OpenAIToolSpec& tool,
                                  const std::vector<std::string>& properties);
std::optional<std::string> patchPropertyKey(const OpenAIToolSpec& tool, const PropertyNames& properties);
std::optional<FileOperationArrayArgumentProperty> fileOperationArrayArgumentProperty(
    std::string_view canonical, const OpenAIToolSpec& tool, const std::vector<std::string>& properties);
std::optional<EditArrayArgumentProperty> editArrayArgumentProperty(const OpenAIToolSpec& tool,
                                                                   const std::vector<std::string>& properties);
std::optional<WrapperObjectArgumentProperty> wrapperObjectArgumentProperty(const OpenAIToolSpec& tool,
                                                                           const std::vector<std::string>& properties);

bool hasCompatibleTool(std::string_view sdkToolName, const std::vector<OpenAIToolSpec>& tools);
bool hasAnyCompatibleTool(const std::vector<std::string>& sdkToolNames, const std::vector<OpenAIToolSpec>& tools);
bool hasDedicatedCompatibleTool(const std::vector<std::string>& sdkToolNames,
                                const std::vector<OpenAIToolSpec>& tools);

}  // namespace relayden::OpenAICompatibility
