#include "support/JSONReader.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

namespace relayden {

namespace {

constexpr const char* kNotJSON = "The data couldn't be read because it isn't in the correct format.";

// Members beyond this count get a hash index so duplicate detection stays linear.
constexpr std::size_t kIndexThreshold = 16;

class TreeBuilder {
public:
    using json = nlohmann::json;

    TreeBuilder(const JSONReadOptions& options) : options_(options) {}

    bool null() { return put(JSONValue()); }
    bool boolean(bool v) { return put(JSONValue(v)); }
    bool number_integer(json::number_integer_t v) { return put(JSONValue(static_cast<double>(v))); }
    bool number_unsigned(json::number_unsigned_t v) { return put(JSONValue(static_cast<double>(v))); }
    bool number_float(json::number_float_t v, const std::string&) {
        if (!std::isfinite(v)) return fail("Number is out of range.");
        return put(JSONValue(static_cast<double>(v)));
    }
    bool string(std::string& v) { return put(JSONValue(std::move(v))); }
    bool binary(json::binary_t&) { return fail(kNotJSON); }

    bool start_object(std::size_t) { return open(JSONValue(JSONObject())); }
    bool start_array(std::size_t) { return open(JSONValue(JSONArray())); }
    bool key(std::string& k) {
        frames_.back().key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        if (error_.empty()) error_ = kNotJSON;
        return false;
    }

    JSONValue takeRoot() { return std::move(root_); }
    const std::string& error() const { return error_; }
    bool hasRoot() const { return hasRoot_; }

private:
    struct Frame {
        JSONValue value;
        std::string key;
        std::unordered_map<std::string, std::size_t> index;  // only for large objects
    };

    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    bool open(JSONValue container) {
        if (frames_.empty() && hasRoot_) return fail(kNotJSON);
        if (static_cast<int>(frames_.size()) >= options_.maxDepth) return fail("JSON nesting is too deep.");
        frames_.push_back(Frame{std::move(container), {}, {}});
        return true;
    }

    bool close() {
        JSONValue done = std::move(frames_.back().value);
        frames_.pop_back();
        return place(std::move(done));
    }

    bool put(JSONValue v) {
        if (frames_.empty() && !options_.allowScalarTopLevel) return fail(kNotJSON);
        return place(std::move(v));
    }

    bool place(JSONValue v) {
        if (frames_.empty()) {
            root_ = std::move(v);
            hasRoot_ = true;
            return true;
        }
        Frame& f = frames_.back();
        if (auto arr = f.value.arrayValue()) {
            arr->push_back(std::move(v));
            return true;
        }
        JSONObject& obj = *f.value.objectValue();
        if (obj.size() < kIndexThreshold) {
            if (auto existing = obj.find(f.key)) {
                *existing = std::move(v);
                return true;
            }
            if (obj.size() + 1 == kIndexThreshold) {
                for (std::size_t i = 0; i < obj.size(); ++i) f.index.emplace(obj.members()[i].key, i);
                f.index.emplace(f.key, obj.size());
            }
            obj.append(std::move(f.key), std::move(v));
            return true;
        }
        auto [it, inserted] = f.index.emplace(f.key, obj.size());
        if (!inserted) {
            (obj.begin() + static_cast<std::ptrdiff_t>(it->second))->value = std::move(v);
            return true;
        }
        obj.append(std::move(f.key), std::move(v));
        return true;
    }

    const JSONReadOptions& options_;
    std::vector<Frame> frames_;
    JSONValue root_;
    bool hasRoot_ = false;
    std::string error_;
};

}  // namespace

JSONValue JSONReader::parse(std::string_view text, JSONReadOptions options) {
    TreeBuilder builder(options);
    bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                        true, options.allowComments);
    if (!ok || !builder.hasRoot()) throw JSONReadError(builder.error().empty() ? kNotJSON : builder.error());
    return builder.takeRoot();
}

}  // namespace relayden
