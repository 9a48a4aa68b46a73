#pragma once
// YAML as a real reader (libyaml) loads it, read the way each agent's own reader
// reads it: the installers check every edit of a user's YAML file against it before
// writing, and the status checks read our entries through it, so a block the user
// commented out never counts.
//
// Positions are counted in bytes and at LF, as the installers' line edits count
// them, whatever other line breaks the reader knows.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "provisioning/formats/TextLoadError.h"

namespace relayden {

struct YAMLMark {
    std::uint32_t offset = 0;  // bytes from the start of the text
    std::uint32_t line = 0;    // from 0, counted at LF
    std::uint32_t column = 0;  // bytes from the start of the line
};

struct YAMLNode;
using YAMLNodePtr = std::shared_ptr<const YAMLNode>;

struct YAMLNode {
    enum class Kind { scalar, sequence, mapping, alias };
    Kind kind = Kind::scalar;
    bool plain = false;  // a plain scalar, whose text YAML may read as null, a boolean or a number
    bool flow = false;   // a collection written [ ... ] or { ... }
    YAMLMark start, end;
    std::string tag;     // as the reader resolved it; empty when none was written
    std::string anchor;  // "&name" without the ampersand
    std::string value;   // a scalar's text as loaded; an alias's anchor name
    std::vector<YAMLNodePtr> items;
    std::vector<std::pair<YAMLNodePtr, YAMLNodePtr>> members;
    YAMLNodePtr target;  // an alias's anchored node

    // This node, or the node an alias stands for.
    const YAMLNode& resolved() const { return kind == Kind::alias ? *target : *this; }
    // No value: a plain empty scalar, "~" or "null" without a tag.
    bool isNull() const;
    // A scalar's text (through an alias); nullopt for anything else.
    std::optional<std::string_view> scalar() const;
    // In a mapping (through an alias), the index of the member whose key is the scalar
    // `key`: the last of several, the one a reader that takes them keeps.
    std::optional<std::size_t> memberIndex(std::string_view key) const;
    // That member's value, or nullptr.
    const YAMLNode* member(std::string_view key) const;
    // The last line its text reaches: one that ends at the start of a line ends on the
    // line before it.
    std::size_t lastLine() const;
};

// One document as the reader loaded it.
struct YAMLTree {
    YAMLNodePtr root;                            // nullptr for a stream without documents (empty, or comments only)
    std::optional<std::size_t> startMarkerLine;  // an explicit "---"
    std::optional<std::size_t> endMarkerLine;    // an explicit "..."
};

// How an agent's own reader differs from libyaml's YAML 1.1.
struct YAMLRules {
    // PyYAML (Aider's) takes a key twice in one mapping, and the last one counts; to
    // the others that is an error.
    bool repeatedKeys = false;
    // YAML 1.2 (Continue's reader): NEL, LS and PS are text, not line breaks, and a tab
    // may follow the "-" of an entry that is a scalar.
    bool yaml12 = false;
};

class YAMLLoadError : public TextLoadError {
public:
    using TextLoadError::TextLoadError;
};

// The one document of a configuration file; a second document, an alias of an
// unknown anchor and nesting deeper than 256 are load errors, as they are (or should
// be) to the agents' own readers. A text without documents gives a document without root.
YAMLTree loadYAMLDocument(std::string_view text, const YAMLRules& rules = {});
// loadYAMLDocument for a status check over a large file: the entries of the list at
// `path` (keys from the root mapping; none: the root itself) go to `each` as they are
// read, and the tree keeps only the way to that list (the members of the collections on
// it, without what lies below the others) and anchored nodes whole, for aliases.
YAMLTree loadYAMLDocument(std::string_view text, const YAMLRules& rules, const std::vector<std::string_view>& path,
                          const std::function<void(const YAMLNode& entry)>& each);
// Whether the text's one document loads as `expected` (nullptr: no document), compared
// while it is read, without a tree of its own. Throws YAMLLoadError when it does not load.
bool yamlDocumentEquals(std::string_view text, const YAMLNode* expected, const YAMLRules& rules = {});

// The same data: scalars by text, plainness and tag; sequences and mappings member
// by member, in order; styles, anchors and comments do not count. Aliases compare as
// what they stand for, within a bounded amount of work (beyond it: not equal).
bool yamlEqual(const YAMLNode& a, const YAMLNode& b);

// The entry is a mapping holding each member of the mapping `built` (by key, values
// yamlEqual), whatever else the user added to it.
bool yamlHolds(const YAMLNode& entry, const YAMLNode& built);

// Which of some entries a list holds (yamlHolds), its entries shown one by one (as a
// streamed load reads them).
class YAMLEntriesSought {
public:
    explicit YAMLEntriesSought(const std::vector<YAMLNodePtr>& sought) : sought_(sought), found_(sought.size()) {}
    void see(const YAMLNode& entry);
    bool allFound() const;

private:
    const std::vector<YAMLNodePtr>& sought_;
    std::vector<bool> found_;
};

// The lines that hold the text of a scalar written over several lines (after the line
// it starts on): a "#" there is text, not a comment.
struct YAMLTextLines {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;  // first and last line
    bool contains(std::size_t line) const;
};
YAMLTextLines yamlTextLines(const YAMLNode* root);

// A copy of a mapping or a sequence (through an alias) with only the members or items
// that `keep` takes; it is given a member's key and value, or an item and nullptr.
using YAMLEntryFilter = std::function<bool(const YAMLNode& keyOrItem, const YAMLNode* value)>;
YAMLNodePtr yamlSubset(const YAMLNode& collection, const YAMLEntryFilter& keep);
// A copy of a mapping or a sequence with the members or items of `entries` (a collection
// of the same kind) inserted before index `at`.
YAMLNodePtr yamlWithEntries(const YAMLNode& collection, std::size_t at, const YAMLNode& entries);

}  // namespace relayden
