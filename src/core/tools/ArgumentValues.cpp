/*
 * Reshapes one value an agent gave for a client tool property so it fits that property's schema
 * and the tool's kind. Text holding JSON becomes an array or object, a lone item is wrapped and
 * may be repeated up to minItems, file paths are made absolute against the call's working
 * directory, and millisecond timeouts become seconds. The property schema is looked up once
 * through PropertySchemaObject, and each schema test below takes that object, so
 * normalizeToolArgumentValue and the toolProperty* wrappers read the schema the same way. Wrapper
 * keys such as "arguments" are flattened recursively by expandArguments, down to
 * expandedArgumentsDepthLimit levels.
 */
#include "tools/ArgumentValues.h"

#include <cmath>

#include "model/ToolCallContext.h"
#include "support/CompilerWarnings.h"
#include "support/JSONReader.h"
#include "support/Regex.h"
#include "support/Text.h"
#include "tools/MappingEnvironment.h"
#include "tools/ParameterSchemaShape.h"
#include "tools/SchemaEvaluator.h"
#include "tools/ToolSpecFacts.h"
#include "tools/ToolVocabulary.h"

namespace relayden::OpenAICompatibility {

namespace {

// The property's schema when it is an object, read in place in the tool's shape.
class PropertySchemaObject {
public:
    PropertySchemaObject(const OpenAIToolSpec& tool, std::string_view property) : shape_(toolShape(tool)) {
        const JSONValue* schema = propertySchema(*shape_, property);
        object_ = schema ? schema->objectValue() : nullptr;
    }
    explicit operator bool() const { return object_ != nullptr; }
    const JSONObject& operator*() const { return *object_; }
    const JSONObject* operator->() const { return object_; }

private:
    // Held so that the shape object_ points into stays alive as long as this wrapper does; object_
    // is a pointer into it, not a copy.
    std::shared_ptr<const ParameterSchemaShape> shape_;
    // Null when the tool has no schema for the property or that schema is not an object; every
    // test below checks operator bool before reading it.
    const JSONObject* object_ = nullptr;
};

PropertySchemaObject propertySchemaObject(const OpenAIToolSpec& tool, std::string_view property) {
    return {tool, property};
}

// True when the schema itself looks like an array schema, or when its listed types are all "array"
// apart from "null". ["array","null"] gives true, ["array","string"] gives false, and ["null"]
// alone gives false because any is never set.
bool schemaPrefersArray(const PropertySchemaObject& schema) {
    if (!schema) return false;
    if (directSchemaLooksArray(*schema)) return true;
    bool any = false;
    for (const auto& type : schemaJSONTypes(*schema)) {
        if (type == "null") continue;
        if (type != "array") return false;
        any = true;
    }
    return any;
}

// minItems is read from the preferred array branch, or from the schema itself when there is none;
// a missing, non-integer, zero or negative count all give 0.
std::int64_t schemaArrayMinimum(const PropertySchemaObject& schema) {
    if (!schema) return 0;
    const JSONObject* arraySchema = preferredArraySchema(*schema);
    if (!arraySchema) arraySchema = &*schema;
    auto minimum = integerValue(arraySchema->find("minItems"));
    return minimum && *minimum > 0 ? *minimum : 0;
}

// Lower-cased so the keyword tests below match in any case; nullopt when there is no schema or its
// description is not a string.
std::optional<std::string> lowerDescription(const PropertySchemaObject& schema) {
    if (!schema) return std::nullopt;
    const JSONValue* description = schema->find("description");
    if (!description || !description->isString()) return std::nullopt;
    return text::lower(*description->stringValue());
}

// A description that mentions "absolute path" is enough for any tool; otherwise only the four file
// tools qualify, and only for a property whose normalized name is "filepath" or "absolutepath".
bool schemaPrefersAbsolutePath(const PropertySchemaObject& schema, const OpenAIToolSpec& tool,
                               std::string_view property) {
    if (auto description = lowerDescription(schema); description && text::contains(*description, "absolute path"))
        return true;
    auto canonical = toolCanonicalName(tool);
    if (canonical != "read" && canonical != "write" && canonical != "edit" && canonical != "delete") return false;
    auto key = text::normalizedName(property);
    return key == "filepath" || key == "absolutepath";
}

// "timeoutseconds" and "seconds" always count. A plain "timeout" counts only when its description
// says second or seconds and never ms or millisecond(s), so "Timeout in seconds" qualifies but
// "Timeout in seconds or ms" does not.
bool schemaPrefersSecondsTimeout(const PropertySchemaObject& schema, std::string_view property) {
    auto key = text::normalizedName(property);
    if (key == "timeoutseconds" || key == "seconds") return true;
    if (key != "timeout") return false;
    auto description = lowerDescription(schema);
    if (!description) return false;
    return text::regexSearch(R"(\bseconds?\b)", *description) &&
           !text::regexSearch(R"(\b(milliseconds?|ms)\b)", *description);
}

bool startsWithURLScheme(std::string_view p) {
    auto isAlpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (p.empty() || !isAlpha(p[0])) return false;
    for (std::size_t i = 1; i < p.size(); ++i) {
        char c = p[i];
        if (c == ':') return true;
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '.' && c != '-') return false;
    }
    return false;
}

// Malformed text gives nullopt, so a JSONReadError never reaches the caller.
std::optional<JSONValue> parseJSONText(std::string_view trimmedText) {
    try {
        return JSONReader::parse(trimmedText);
    } catch (const JSONReadError&) {
        return std::nullopt;
    }
}

bool isWrapperKey(std::string_view normalizedKey) {
    return normalizedKey == "arguments" || normalizedKey == "args" || normalizedKey == "input" ||
           normalizedKey == "parameters" || normalizedKey == "params" || normalizedKey == "targeting";
}

// A wrapper key whose value is an object, or JSON text of one, is replaced by that object's
// members. A wrapper holding anything else, or one past the depth limit, is copied as an ordinary
// member.
JSONObject expandArguments(const JSONObject& arguments, int depth) {
    JSONObject result;
    for (const auto& member : arguments) {
        if (depth < expandedArgumentsDepthLimit && isWrapperKey(text::normalizedName(member.key))) {
            if (auto inner = objectArgumentValue(member.value)) {
                for (auto& entry : expandArguments(*inner, depth + 1))
                    if (!result.contains(entry.key)) result.append(entry.key, std::move(entry.value));
                continue;
            }
        }
        result.set(member.key, member.value);
    }
    return result;
}

}  // namespace

// Steps run in a fixed order. Null stays null only when the schema allows null. Subagent keys are
// reduced to a name. Array-preferring properties get array handling. After that, strings may be
// made absolute and numbers may be converted to seconds. Any other value is returned unchanged.
JSONValue normalizeToolArgumentValue(const JSONValue& value, std::string_view property, const OpenAIToolSpec& tool,
                                     const std::optional<ToolCallContext>& context,
                                     std::string_view sourceProperty) {
    auto schema = propertySchemaObject(tool, property);
    if (value.isNull() && schema && schemaAllowsJSONType(*schema, "null")) return value;

    auto key = text::normalizedName(property);
    if (key == "subagenttype" || key == "subagent" || key == "agenttype") return taskSubagentTypeValue(value);

    // Text holding a JSON array is parsed. Anything else, including an object or a plain string,
    // becomes the single item, so "a.txt" becomes ["a.txt"].
    if (schemaPrefersArray(schema)) {
        JSONArray items;
        if (auto parsed = arrayArgumentValue(value))
            items = std::move(*parsed);
        else
            items.push_back(value);
        // With one item and minItems 3, the item is copied to fill three slots, so ["x"] becomes
        // ["x","x","x"]. Requested counts above 4096 are capped at 4096.
        if (items.size() == 1) {
            auto minimum = schemaArrayMinimum(schema);
            // A schema may ask for any count; copies beyond what a client could check are pointless.
            if (minimum >= 2) items.assign(static_cast<std::size_t>(std::min<std::int64_t>(minimum, 4096)), items[0]);
        }
        // Only string items are made absolute; items of other types keep their values.
        if (schemaPrefersAbsolutePath(schema, tool, property))
            for (auto& item : items)
                if (const auto* s = item.stringValue()) item = absolutizeToolPath(*s, context);
        return items;
    }
    if (const auto* s = value.stringValue())
        return schemaPrefersAbsolutePath(schema, tool, property) ? JSONValue(absolutizeToolPath(*s, context)) : value;
    // Numbers change only for seconds properties. For example, 30000 that came from "timeout_ms"
    // becomes 30.
    if (auto number = value.doubleValue())
        return schemaPrefersSecondsTimeout(schema, property)
                   ? JSONValue(normalizeTimeoutForSecondsTool(*number, sourceProperty))
                   : value;
    return value;
}

// A string is trimmed, and a blank one is returned as given. An object gives its first non-blank
// string among name, kind, type, subagentType and subagent_type, in that order. Any other value is
// returned as is.
JSONValue taskSubagentTypeValue(const JSONValue& value) {
    if (const auto* s = value.stringValue()) {
        auto t = text::trim(*s);
        return t.empty() ? value : JSONValue(t);
    }
    if (const auto* object = value.objectValue()) {
        for (const char* key : {"name", "kind", "type", "subagentType", "subagent_type"}) {
            const JSONValue* member = object->find(key);
            if (!member || !member->isString()) continue;
            auto t = text::trim(*member->stringValue());
            if (!t.empty()) return JSONValue(t);
        }
    }
    return value;
}

bool isPlaceholderText(const JSONValue& value) {
    const auto* s = value.stringValue();
    if (!s) return false;
    auto t = text::trim(*s);
    if (t.empty()) return true;
    auto l = text::lower(t);
    return l == "undefined" || l == "null";
}

// Objects are copied. Text is parsed only when its trimmed form starts with '{', so plain words
// never reach the JSON reader.
std::optional<JSONObject> objectArgumentValue(const JSONValue& value) {
    if (const auto* object = value.objectValue()) return *object;
    const auto* s = value.stringValue();
    if (!s) return std::nullopt;
    auto t = text::trim(*s);
    if (!text::startsWith(t, "{")) return std::nullopt;
    auto parsed = parseJSONText(t);
    if (!parsed || !parsed->isObject()) return std::nullopt;
    return std::move(*parsed->objectValue());
}

// Same rule as objectArgumentValue, with '[' as the opening character and an array required as the
// result.
std::optional<JSONArray> arrayArgumentValue(const JSONValue& value) {
    if (const auto* array = value.arrayValue()) return *array;
    const auto* s = value.stringValue();
    if (!s) return std::nullopt;
    auto t = text::trim(*s);
    if (!text::startsWith(t, "[")) return std::nullopt;
    auto parsed = parseJSONText(t);
    if (!parsed || !parsed->isArray()) return std::nullopt;
    return std::move(*parsed->arrayValue());
}

JSONObject expandedToolArguments(const JSONObject& arguments) { return expandArguments(arguments, 0); }

bool toolPropertyPrefersArray(const OpenAIToolSpec& tool, std::string_view property) {
    return schemaPrefersArray(propertySchemaObject(tool, property));
}

std::int64_t toolPropertyArrayMinimum(const OpenAIToolSpec& tool, std::string_view property) {
    return schemaArrayMinimum(propertySchemaObject(tool, property));
}

bool toolPropertyPrefersSecondsTimeout(const OpenAIToolSpec& tool, std::string_view property) {
    return schemaPrefersSecondsTimeout(propertySchemaObject(tool, property), property);
}

// The path is trimmed first. Empty text, text starting with '$' and URL-like text are returned
// trimmed. "~" and "~/x" are rooted at mappingHomeFolder(), and paths starting with '/' are only
// normalized.
std::string absolutizeToolPath(std::string_view path, const std::optional<ToolCallContext>& context) {
    std::string p(text::trim(path));
    if (p.empty() || p.front() == '$') return p;
    if (startsWithURLScheme(p)) return p;
    if (p == "~" || text::startsWith(p, "~/")) {
        std::string home = mappingHomeFolder();
        RELAYDEN_GCC12_STRING_INSERT_BEGIN
        if (p.size() > 2) home += "/" + p.substr(2);
        RELAYDEN_GCC12_STRING_INSERT_END
        return normalizePosixPath(home);
    }
    if (p.front() == '/') return normalizePosixPath(p);

    // A relative path needs a working directory from the context that starts with '/' after
    // sanitizing; without one, the trimmed relative path is returned unchanged.
    std::optional<std::string> directory;
    if (context && context->workingDirectory) directory = sanitizeContextPath(std::string_view(*context->workingDirectory));
    if (!directory || !text::startsWith(*directory, "/")) return p;
    std::string base = *directory;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // Trailing slashes are removed first, and a root directory "/" becomes empty, so the join
    // below gives "/x" rather than "//x".
    if (base.size() == 1 && base[0] == '/') base.clear();
    return normalizePosixPath(base + "/" + p);
}

// In relative paths only runs of '/' are collapsed, and '.' and '..' are kept. In absolute paths
// '.' pieces are dropped and '..' removes the last kept piece, never going above the root. An
// empty result becomes "/".
std::string normalizePosixPath(std::string_view path) {
    if (!text::startsWith(path, "/")) {
        std::string out;
        out.reserve(path.size());
        for (char c : path)
            if (c != '/' || out.empty() || out.back() != '/') out.push_back(c);
        return out;
    }
    std::vector<std::string_view> kept;
    for (auto piece : text::split(path, '/')) {
        if (piece == ".") continue;
        if (piece == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(piece);
    }
    std::string out;
    for (auto piece : kept) {
        out.push_back('/');
        out.append(piece);
    }
    return out.empty() ? "/" : out;
}

// Values from seconds keys pass through unchanged. Values from millisecond keys, and values of
// 1000 or more from any other key, are divided by 1000 and rounded up to at least 1. So 1500 gives
// 2, 200 from "timeoutMs" gives 1, and 30 from "timeout" stays 30.
double normalizeTimeoutForSecondsTool(double value, std::string_view sourceProperty) {
    auto source = text::normalizedName(sourceProperty);
    if (source == "timeoutseconds" || source == "seconds") return value;
    if (source == "timeoutms" || source == "timeoutmilliseconds" || source == "milliseconds" || value >= 1000)
        return std::max(std::ceil(value / 1000), 1.0);
    return value;
}

}  // namespace relayden::OpenAICompatibility
