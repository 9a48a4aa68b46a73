/*
 * Normalises a Responses "input" value into a list of item objects, reads any input value as plain
 * text, and builds the list objects and rewritten bodies that carry those items.
 * normalizedResponseInputItems wraps a string or a non-object element in a user message and gives
 * objects without an id an "item_<position>" id. responseInputText flattens strings, lists and
 * scalars into newline-joined text, with compact JSON as the last resort. responseContextItems
 * appends a response's output items to its input items, and responseRequestBody writes a body back
 * with its input replaced.
 */
#include "openai/ResponsesInputItems.h"

#include <stdexcept>

#include "openai/RequestBodyHelpers.h"
#include "support/JSONWriter.h"
#include "support/LooseJSON.h"

namespace relayden::OpenAICompatibility {

namespace {

// Position is the element's index in the input list, so the third element becomes "item_2" even if
// earlier elements kept their own ids.
std::string generatedID(std::size_t position) { return "item_" + std::to_string(position); }

JSONValue withGeneratedID(const JSONValue& object, std::size_t position) {
    JSONValue item = object;
    // Called only for object elements; an existing "id" of any type is kept untouched.
    if (!item.objectValue()->contains("id")) item.objectValue()->set("id", generatedID(position));
    return item;
}

// The text of one object of an all-objects list, or nothing.
std::optional<std::string> itemText(const JSONValue& item) {
    // Content wins, read with the item's role or "user". Without content, a type containing "text"
    // (such as "input_text") gives its "text" member, and a type containing "image" gives a
    // placeholder. Anything else gives nothing and is left out of the join.
    if (auto content = item.get("content")) {
        auto role = item.getString("role");
        return contentText(content, role ? *role : "user");
    }
    if (auto type = item.getString("type")) {
        if (type->find("text") != std::string::npos) {
            if (auto t = item.getString("text")) return *t;
            return std::nullopt;
        }
        if (type->find("image") != std::string::npos) return std::string("[image omitted]");
    }
    return std::nullopt;
}

// Gives JSON null when there is no item or its "id" is not a string.
JSONValue idOf(const JSONValue* item) {
    if (item)
        if (auto id = item->getString("id")) return *id;
    return nullptr;
}

}  // namespace

std::string describedJSON(const JSONValue& value) {
    auto written = JSONWriter::write(value, JSONStyle::compact());
    return written ? *written : std::string("{}");
}

JSONValue responseInputMessage(std::string_view text, std::string_view id) {
    JSONObject part{{"type", "input_text"}, {"text", text}};
    return JSONObject{{"id", id}, {"type", "message"}, {"role", "user"}, {"content", JSONArray{JSONValue(part)}}};
}

std::string responseInputText(const JSONValue* value) {
    // Absent or null input reads as empty text.
    if (!value || value->isNull()) return "";
    if (auto s = value->stringValue()) return *s;
    if (auto list = value->arrayValue()) {
        std::string out;
        bool first = true;
        // Pieces are separated by one newline with none before the first: ["a", "b"] gives "a\nb".
        auto add = [&](const std::string& piece) {
            if (!first) out += '\n';
            out += piece;
            first = false;
        };
        // In an all-objects list, items without text are dropped. In a mixed list, each element is
        // read recursively and always adds a piece, so an element with no text leaves an empty
        // line.
        if (LooseJSON::allObjects(*list)) {
            for (const auto& element : *list)
                if (auto t = itemText(element)) add(*t);
        } else {
            for (const auto& element : *list) add(responseInputText(&element));
        }
        return out;
    }
    // Numbers and booleans read as their scalar text before falling back to JSON.
    if (auto scalar = LooseJSON::scalarText(value)) return *scalar;
    return describedJSON(*value);
}

std::vector<JSONValue> normalizedResponseInputItems(const JSONValue* input) {
    std::vector<JSONValue> items;
    if (input && input->isString()) {
        // A string input becomes one user message with id "item_0".
        items.push_back(responseInputMessage(*input->stringValue(), generatedID(0)));
        return items;
    }
    if (input && input->isArray()) {
        const auto& list = *input->arrayValue();
        items.reserve(list.size());
        for (std::size_t n = 0; n < list.size(); ++n) {
            if (list[n].isObject())
                items.push_back(withGeneratedID(list[n], n));
            else
                items.push_back(responseInputMessage(responseInputText(&list[n]), generatedID(n)));
        }
        return items;
    }
    // Other values (a single object or a scalar) become one message holding their text; empty
    // text, as for null, yields no items.
    auto text = responseInputText(input);
    if (!text.empty()) items.push_back(responseInputMessage(text, generatedID(0)));
    return items;
}

std::vector<JSONValue> responseInputItems(std::string_view body) {
    auto object = jsonObject(body);
    return normalizedResponseInputItems(object.get("input"));
}

JSONValue responseInputItemsObject(const std::vector<JSONValue>& items) {
    JSONObject list;
    list.set("object", "list");
    list.set("data", JSONArray(items.begin(), items.end()));
    // Both ids are null for an empty list.
    list.set("first_id", idOf(items.empty() ? nullptr : &items.front()));
    list.set("last_id", idOf(items.empty() ? nullptr : &items.back()));
    list.set("has_more", false);
    return list;
}

std::vector<JSONValue> responseContextItems(const std::vector<JSONValue>& inputItems, const JSONValue& response) {
    auto output = response.getArray("output");
    // A missing output, or one containing any non-object, leaves the input items unchanged.
    if (!output || !LooseJSON::allObjects(*output)) return inputItems;
    std::vector<JSONValue> combined;
    combined.reserve(inputItems.size() + output->size());
    combined.insert(combined.end(), inputItems.begin(), inputItems.end());
    combined.insert(combined.end(), output->begin(), output->end());
    return combined;
}

std::string responseRequestBody(std::string_view body, const std::vector<JSONValue>& items) {
    auto object = jsonObject(body);
    object.objectValue()->set("input", JSONArray(items.begin(), items.end()));
    auto written = JSONWriter::write(object, JSONStyle::compact());
    // Failing to write the body throws instead of returning a partial body.
    if (!written) throw std::runtime_error("The request body could not be written as JSON.");
    return *written;
}

}  // namespace relayden::OpenAICompatibility
