#pragma once
// Everything of the tool-call mapping in one include.

#include "tools/OpenAIToolSpec.h"
#include "tools/ClientTools.h"
#include "tools/ToolVocabulary.h"
#include "tools/ArgumentAliases.h"
#include "tools/ParameterSchemaShape.h"
#include "tools/SchemaEvaluator.h"
#include "tools/MCPRouting.h"
#include "tools/ToolCompatibility.h"
#include "tools/ToolResolution.h"
#include "tools/ToolResultFeedback.h"
#include "tools/ToolHints.h"
#include "tools/BridgeToolSelection.h"
#include "tools/WorkspaceMutation.h"
