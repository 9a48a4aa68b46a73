#pragma once
// The process environment as a value. Taken once at start and handed to whoever
// reads variables, so that tests can inject their own and a variable that is set
// but empty stays different from one that is not set at all.

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace relayden {

class Environment {
public:
    using Variables = std::map<std::string, std::string, std::less<>>;

    Environment() = default;
    explicit Environment(Variables variables) : variables_(std::move(variables)) {}
    Environment(std::initializer_list<Variables::value_type> variables) : variables_(variables) {}

    // The variables of this process now (a fresh read of environ).
    static Environment fromProcess();
    // The process environment as first read by this call; the same value for the whole run.
    static const Environment& process();

    // nullopt when the variable is not set; "" when it is set but empty.
    std::optional<std::string_view> get(std::string_view name) const;
    bool contains(std::string_view name) const { return variables_.find(name) != variables_.end(); }
    // The value, or "" when the variable is not set.
    std::string value(std::string_view name) const;

    void set(std::string name, std::string value) { variables_[std::move(name)] = std::move(value); }
    void unset(std::string_view name);

    const Variables& variables() const { return variables_; }
    bool operator==(const Environment&) const = default;

private:
    Variables variables_;
};

}  // namespace relayden
