#pragma once
// Response ids in the stored-response paths, query strings, and one page of a
// stored input-item list.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace relayden::LocalAPI {

// Percent-decoded name to value; the last of a repeated name wins; "+" stays "+".
// A query that is not validly percent-encoded reads as having no parameters.
std::map<std::string, std::string> queryParameters(const std::optional<std::string>& query);
// Throws JSONReadError for stored bytes that are not JSON; other shapes come back unchanged.
std::string paginatedInputItemsData(const std::string& data, const std::optional<std::string>& query);
std::optional<std::string> responseID(std::string_view path);
std::optional<std::string> responseInputItemsID(std::string_view path);
std::optional<std::string> responseCancelID(std::string_view path);

}  // namespace relayden::LocalAPI
