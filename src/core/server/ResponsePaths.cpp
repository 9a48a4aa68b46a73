/*
 * Extracts response ids from the /v1/responses/ paths, parses query strings, and builds one page
 * of a stored input-item list. The items are ordered, cut after and before given ids, capped by
 * limit, and written as a list object with first_id, last_id and has_more.
 */
#include "server/ResponsePaths.h"

#include <algorithm>
#include <stdexcept>

#include "support/JSONReader.h"
#include "support/JSONWriter.h"
#include "support/Text.h"

namespace relayden::LocalAPI {

namespace {
constexpr std::string_view kPrefix = "/v1/responses/";

// The id is the trimmed text between the prefix and the suffix, so /v1/responses/resp_1/cancel
// with /cancel gives resp_1; an empty id or one holding a slash fails.
std::optional<std::string> idBetween(std::string_view path, std::string_view suffix) {
    if (!text::startsWith(path, kPrefix) || !text::endsWith(path, suffix)) return std::nullopt;
    // The two may overlap: /v1/responses/cancel starts with the prefix and ends with /cancel, yet
    // is one byte shorter than both together.
    if (path.size() < kPrefix.size() + suffix.size()) return std::nullopt;
    auto id = text::trim(path.substr(kPrefix.size(), path.size() - kPrefix.size() - suffix.size()));
    if (id.empty() || id.find('/') != std::string_view::npos) return std::nullopt;
    return std::string(id);
}

// Any other byte, such as a space or a non-ASCII one, makes queryParameters read the whole query
// as empty.
bool isQueryCharacter(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$&'()*+,;=:@/?%").find(static_cast<char>(c)) != std::string_view::npos;
}

bool sameID(const JSONValue& item, std::string_view id) {
    auto value = item.getString("id");
    return value && text::canonicalEquals(*value, id);
}
}  // namespace

// Takes everything after the prefix, so a path with a further segment such as /input_items fails
// on its slash.
std::optional<std::string> responseID(std::string_view path) {
    if (!text::startsWith(path, kPrefix)) return std::nullopt;
    auto id = text::trim(path.substr(kPrefix.size()));
    if (id.empty() || id.find('/') != std::string_view::npos) return std::nullopt;
    return std::string(id);
}

std::optional<std::string> responseInputItemsID(std::string_view path) { return idBetween(path, "/input_items"); }
std::optional<std::string> responseCancelID(std::string_view path) { return idBetween(path, "/cancel"); }

std::map<std::string, std::string> queryParameters(const std::optional<std::string>& query) {
    std::map<std::string, std::string> out;
    if (!query || query->empty()) return out;
    for (unsigned char c : *query)
        if (!isQueryCharacter(c)) return {};
    for (auto item : text::components(*query, "&")) {
        auto equals = item.find('=');
        auto name = text::percentDecode(item.substr(0, equals));
        auto value = equals == std::string_view::npos ? std::optional<std::string>("")
                                                      : text::percentDecode(item.substr(equals + 1));
        if (!name || !value) return {};
        out[*name] = *value;
    }
    return out;
}

std::string paginatedInputItemsData(const std::string& data, const std::optional<std::string>& query) {
    auto stored = JSONReader::parse(data);
    auto items = stored.getArray("data");
    if (!stored.isObject() || !items) return data;
    for (const auto& item : *items)
        if (!item.isObject()) return data;

    auto parameters = queryParameters(query);
    auto param = [&](const char* name) -> std::optional<std::string> {
        auto it = parameters.find(name);
        if (it == parameters.end()) return std::nullopt;
        return it->second;
    };
    // Any order other than desc, in any case, keeps the stored order.
    bool descending = text::lower(param("order").value_or("")) == "desc";
    std::int64_t limit = static_cast<std::int64_t>(items->size());
    if (auto limitText = param("limit"))
        if (auto parsed = text::parseInt(*limitText)) limit = *parsed;
    // limit=0 gives 1 and limit=500 gives 100; an absent or unparseable limit starts from the item
    // count, so 250 items give 100.
    limit = std::max<std::int64_t>(1, std::min<std::int64_t>(100, limit));

    JSONArray list = *items;
    if (descending) std::reverse(list.begin(), list.end());
    // after is applied before before, both on the ordered list; an id that is not found empties
    // the page.
    if (auto after = param("after")) {
        auto id = text::trim(*after);
        if (!id.empty()) {
            auto it = std::find_if(list.begin(), list.end(), [&](const JSONValue& v) { return sameID(v, id); });
            list = it == list.end() ? JSONArray{} : JSONArray(std::next(it), list.end());
        }
    }
    if (auto before = param("before")) {
        auto id = text::trim(*before);
        if (!id.empty()) {
            auto it = std::find_if(list.begin(), list.end(), [&](const JSONValue& v) { return sameID(v, id); });
            list = it == list.end() ? JSONArray{} : JSONArray(list.begin(), it);
        }
    }
    // Set only when the limit cut items off; items beyond a before cursor are not counted.
    bool hasMore = static_cast<std::int64_t>(list.size()) > limit;
    if (hasMore) list.resize(static_cast<std::size_t>(limit));
    // Null for an empty page or an item without a string id.
    auto idOf = [](const JSONValue* item) -> JSONValue {
        if (item)
            if (auto id = item->getString("id")) return *id;
        return nullptr;
    };
    JSONObject page;
    page.append("object", "list");
    page.append("first_id", idOf(list.empty() ? nullptr : &list.front()));
    page.append("last_id", idOf(list.empty() ? nullptr : &list.back()));
    page.append("has_more", hasMore);
    page.append("data", std::move(list));
    auto out = JSONWriter::write(page, JSONStyle::prettySorted());
    if (!out) throw std::runtime_error("The input item page could not be written as JSON.");
    return std::move(*out);
}

}  // namespace relayden::LocalAPI
