#pragma once
// A user's JSON-with-comments file edited as text: the members we own are replaced
// or inserted where they stand, in the file's own indentation and line ending, and
// every other byte (comments, key order, trailing commas, number spellings) stays.
// Each edit is also made to the value the file loaded as, and the new text must load
// as exactly that before anyone may write it.
//
// Errors: RelaydenError::badRequest naming the file's full path; a file that does not
// read says where ("<path>: line 3, column 7: expected \",\" or \"}\"").

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/JSONValue.h"

namespace relayden {

class JSONCDocument {
public:
    // One step of a path: a member of an object by its key, or an element of a list
    // by its place (element()).
    struct Step {
        Step(std::string key) : key(std::move(key)) {}
        Step(const char* key) : key(key) {}
        static Step element(std::size_t index) {
            Step step("");
            step.index = index;
            return step;
        }
        std::string key;
        std::optional<std::size_t> index;
    };
    using Path = std::vector<Step>;

    // The file's text; comments and trailing commas allowed. `file` names it in refusals.
    JSONCDocument(std::string text, std::filesystem::path file);
    // A file not there yet, to be written as a whole, pretty-printed with sorted keys.
    static JSONCDocument created(const JSONValue& value, std::filesystem::path file);

    // The file as it loaded with our edits made to it; the top level refused unless it
    // is of that kind.
    const JSONValue& value() const { return value_; }
    void requireObject() const;
    void requireArray() const;
    bool isNew() const { return isNew_; }
    const std::filesystem::path& file() const { return file_; }
    // The text the document was loaded from ("" for a new one).
    std::string originalText() const { return isNew_ ? std::string() : original_; }

    // The value at the path (the top level for an empty one); nullptr when there is none.
    const JSONValue* find(const Path& path) const;

    // The value at the path set: a member in place when present (the last of duplicates,
    // the one that counts), else added after its object's last member; an element of a
    // list, which must exist. Missing objects on the way are added, and a value on the way
    // that is not an object is replaced. An object set over an object, or a list over a
    // list, is edited member by member and element by element (elements by their place,
    // then added or removed at the end), so that what stays keeps its text and comments.
    void set(const Path& path, const JSONValue& value);
    // Our members at the path, the others kept: an object over an object is set member by
    // member this way at every depth, so a member the user added inside ours stays; a list
    // or any other value is set as set() sets it.
    void setOurs(const Path& path, const JSONValue& ours);
    // Every member at the path of that name removed, or the element at that place.
    void remove(const Path& path);
    // The array at the path (the top level for an empty path), which must exist.
    void append(const Path& path, const JSONValue& element);
    void removeElements(const Path& path, const std::function<bool(const JSONValue&)>& matches);

    // The text to write, read back: it loads as value(), or nothing is returned and the
    // edit is refused.
    std::string verifiedText() const;
    // A new file, or edits that changed the text.
    bool changed() const { return isNew_ || text_ != original_; }

private:
    struct Entry {
        std::string key;            // objects only
        std::size_t start = 0;      // the key, or an array's element
        std::size_t value = 0;      // index into nodes_
        std::size_t comma = std::string::npos;  // the comma after the value
    };
    struct Node {
        JSONValue::Kind kind = JSONValue::Kind::Null;
        std::size_t start = 0, end = 0;
        std::size_t parent = std::string::npos;
        std::vector<Entry> entries;
    };
    struct Splice {
        std::size_t at, length;
        std::string text;
    };

    struct Malformed {};

    JSONCDocument() = default;
    // The nodes of text_, which reads as JSON with comments.
    void scan();
    std::size_t scanValue(std::size_t& pos, std::size_t parent);
    std::size_t skipSpace(std::size_t pos) const;
    JSONValue* findValue(const Path& path);
    // The node of the value at the path, when it is of that kind.
    std::optional<std::size_t> walk(const Path& path, JSONValue::Kind kind) const;
    std::optional<std::size_t> walk(const Path& path) const;
    // set() of a value that differs from the one at the path, which exists.
    void setContents(const Path& path, const JSONValue& current, const JSONValue& value);
    std::optional<std::size_t> lastEntry(const Node& node, const std::string& key) const;
    void apply(std::vector<Splice> splices);
    void replaceValue(std::size_t container, std::size_t entry, const JSONValue& value);
    void insertEntry(std::size_t container, const std::string* key, const JSONValue& value);
    void removeEntry(std::size_t container, std::size_t entry);
    std::string render(const JSONValue& value, const std::string& indentation, bool compact) const;
    std::string indentationAt(std::size_t pos) const;
    bool startsLine(std::size_t pos) const;
    // Entries one a line, else written inline; an empty container follows its parent.
    bool writtenOnLines(std::size_t node) const;

    std::string text_, original_;
    std::filesystem::path file_;
    bool isNew_ = false;
    std::string eol_ = "\n", unit_ = "  ";
    JSONValue value_;  // as the file loaded, with our edits made to it
    std::vector<Node> nodes_;
};

// "line 3, column 7" of a byte offset; columns count characters, not bytes.
std::string jsonTextPosition(std::string_view text, std::size_t offset);

// The text's value as the agents read it (comments and trailing commas allowed), or
// nullopt when it does not read.
std::optional<JSONValue> readJSONC(std::string_view text);

}  // namespace relayden
