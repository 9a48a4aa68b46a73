/*
 * Edits a JSON-with-comments file by splicing its text, so comments, layout and untouched members
 * keep the user's form. Loading parses the text into value_ and scans it into nodes_, a flat list
 * of values with byte ranges, their entries, keys and comma positions; node 0 is the root. Each
 * edit first changes value_, then finds the matching node by walking nodes_, builds splices
 * rendered in the file's own indentation step and line ending, and rescans. verifiedText reparses
 * the edited text and refuses unless it equals value_, so every edit must keep both views in step.
 */
#include "provisioning/formats/JSONCDocument.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "provisioning/formats/ConfigEditRefusal.h"
#include "provisioning/formats/TextLines.h"
#include "support/CompilerWarnings.h"
#include "support/JSONReader.h"
#include "support/JSONWriter.h"

namespace relayden {

namespace fs = std::filesystem;

namespace {

// JSONC as read here permits comments and trailing commas. The same options are used for loading,
// for read-back and in readJSONC.
constexpr JSONReadOptions kJSONC{.allowComments = true, .allowTrailingCommas = true};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string jsonTextPosition(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

namespace {

// The value at path[from...], all of them keys, as nested objects.
JSONValue nested(const JSONCDocument::Path& path, std::size_t from, const JSONValue& value) {
    JSONValue result = value;
    // Wraps from the last step back to `from`. Example: with path a.b.c, from 1 and value 5, the
    // result is {"b":{"c":5}}.
    for (std::size_t i = path.size(); i-- > from;) result = JSONValue(JSONObject{{path[i].key, std::move(result)}});
    return result;
}

}  // namespace

// A new file gets the writer's pretty, sorted text, or "{}" when the writer gives none. isNew_
// makes verifiedText write value_ afresh.
JSONCDocument JSONCDocument::created(const JSONValue& value, fs::path file) {
    auto text = JSONWriter::write(value, JSONStyle::prettySorted());
    JSONCDocument document(text.value_or("{}"), std::move(file));
    document.isNew_ = true;
    return document;
}

// A text the reader rejects is refused with its line and column before any scan. The loaded text
// is kept in original_.
JSONCDocument::JSONCDocument(std::string text, fs::path file) : text_(std::move(text)), file_(std::move(file)) {
    try {
        value_ = JSONReader::parse(text_, kJSONC);
    } catch (const JSONReadError& error) {
        refuseEdit(file_, jsonTextPosition(text_, error.offset()) + ": " + error.reason());
    }
    original_ = text_;
    try {
        scan();
    } catch (const Malformed&) {
        refuseEdit(file_, "the file does not read as JSON.");  // not reached: the reader took it
    }
    eol_ = std::string(lineEnding(text_));
    // The file's own step of indentation, from the first container written one entry a line.
    for (const Node& node : nodes_) {
        if (node.entries.empty() || !startsLine(node.entries.front().start)) continue;
        std::string inner = indentationAt(node.entries.front().start), outer = indentationAt(node.start);
        // The step is the part of the first entry's indentation beyond its container's
        // indentation. Example: container at "  " and entry at "      " give a unit of four
        // spaces. A container whose entry indentation does not extend its own is passed over.
        if (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0) {
            unit_ = inner.substr(outer.size());
            break;
        }
    }
}

void JSONCDocument::requireObject() const {
    if (!value_.isObject()) refuseEdit(file_, "the file must hold a JSON object.");
}

void JSONCDocument::requireArray() const {
    if (!value_.isArray()) refuseEdit(file_, "the file must hold a JSON array.");
}

// Rebuilds nodes_ from the current text. The root's parent is npos, which ends the upward walks in
// writtenOnLines.
void JSONCDocument::scan() {
    nodes_.clear();
    std::size_t pos = skipSpace(0);
    scanValue(pos, std::string::npos);
}

// Skips blanks, CR, LF and both comment kinds. An unterminated comment skips to the end of the
// text. A "/" that starts no comment, or is the last character, stops the skip.
std::size_t JSONCDocument::skipSpace(std::size_t pos) const {
    const std::size_t n = text_.size();
    for (;;) {
        while (pos < n && (isBlank(text_[pos]) || text_[pos] == '\n' || text_[pos] == '\r')) ++pos;
        if (pos + 1 >= n || text_[pos] != '/') return pos;
        if (text_[pos + 1] == '/') {
            pos = text_.find('\n', pos);
            if (pos == std::string::npos) return n;
        } else if (text_[pos + 1] == '*') {
            pos = text_.find("*/", pos + 2);
            if (pos == std::string::npos) return n;
            pos += 2;
        } else {
            return pos;
        }
    }
}

// Only the shape is taken here: the reader checks the whole text, once when the file
// is loaded and once when our edits are read back. Our edits in between are scanned
// with every step checked, so that a fault of ours ends in a refusal.
std::size_t JSONCDocument::scanValue(std::size_t& pos, std::size_t parent) {
    // Nodes are numbered in the order they are reached, container before contents, so node 0 is
    // the root. An edit inside a container leaves the numbers of the nodes before it unchanged.
    // Returns the new node's index and leaves pos just past the value.
    const std::size_t n = text_.size();
    auto need = [](bool holds) {
        if (!holds) throw Malformed{};
    };
    auto stringEnd = [&](std::size_t at) {
        std::size_t i = at + 1;
        while (i < n && text_[i] != '"') i += text_[i] == '\\' ? 2 : 1;
        need(i < n);
        return i + 1;
    };
    need(pos < n);
    const std::size_t index = nodes_.size();
    nodes_.push_back(Node{});
    nodes_[index].start = pos;
    nodes_[index].parent = parent;
    const char c = text_[pos];
    if (c == '{' || c == '[') {
        nodes_[index].kind = c == '{' ? JSONValue::Kind::Object : JSONValue::Kind::Array;
        const char close = c == '{' ? '}' : ']';
        pos = skipSpace(pos + 1);
        for (;;) {
            need(pos < n);
            if (text_[pos] == close) break;
            Entry entry;
            entry.start = pos;
            if (c == '{') {
                need(text_[pos] == '"');
                const std::size_t end = stringEnd(pos);
                std::string_view token(text_.data() + pos, end - pos);
                // Keys without escapes are taken raw. Escaped keys are decoded by the reader, so
                // lastEntry compares decoded keys with path steps.
                if (token.find('\\') == std::string_view::npos) {
                    entry.key = std::string(token.substr(1, token.size() - 2));
                } else {
                    try {
                        entry.key = *JSONReader::parse(token, {.allowScalarTopLevel = true}).stringValue();
                    } catch (const JSONReadError&) {
                        throw Malformed{};
                    }
                }
                pos = skipSpace(end);
                need(pos < n && text_[pos] == ':');
                pos = skipSpace(pos + 1);
            }
            entry.value = scanValue(pos, index);
            pos = skipSpace(pos);
            if (pos < n && text_[pos] == ',') {
                entry.comma = pos;
                pos = skipSpace(pos + 1);
            }
            nodes_[index].entries.push_back(std::move(entry));
        }
        ++pos;
    } else if (c == '"') {
        nodes_[index].kind = JSONValue::Kind::String;
        pos = stringEnd(pos);
    } else {
        // Scalars are classified by their first character. The token runs over letters, digits,
        // "-", "+" and ".", and its value is checked only by the reader.
        nodes_[index].kind = c == 't' || c == 'f' ? JSONValue::Kind::Bool
                             : c == 'n'           ? JSONValue::Kind::Null
                                                  : JSONValue::Kind::Number;
        const std::size_t start = pos;
        while (pos < n && (std::isalnum(static_cast<unsigned char>(text_[pos])) || text_[pos] == '-' ||
                           text_[pos] == '+' || text_[pos] == '.'))
            ++pos;
        need(pos > start);
    }
    nodes_[index].end = pos;
    return index;
}

// Returns the last of any duplicate keys.
std::optional<std::size_t> JSONCDocument::lastEntry(const Node& node, const std::string& key) const {
    for (std::size_t i = node.entries.size(); i-- > 0;)
        if (node.entries[i].key == key) return i;
    return std::nullopt;
}

// A step by index needs an array and an index in range, and a step by key needs an object.
// Otherwise there is no node. An empty path gives the root.
std::optional<std::size_t> JSONCDocument::walk(const Path& path) const {
    std::size_t node = 0;
    for (const auto& step : path) {
        const Node& here = nodes_[node];
        std::optional<std::size_t> entry;
        if (step.index) {
            if (here.kind == JSONValue::Kind::Array && *step.index < here.entries.size()) entry = *step.index;
        } else if (here.kind == JSONValue::Kind::Object) {
            entry = lastEntry(here, step.key);
        }
        if (!entry) return std::nullopt;
        node = here.entries[*entry].value;
    }
    return node;
}

std::optional<std::size_t> JSONCDocument::walk(const Path& path, JSONValue::Kind kind) const {
    auto node = walk(path);
    if (!node || nodes_[*node].kind != kind) return std::nullopt;
    return node;
}

// Walks value_, not the text, so it sees edits that have not yet been spliced.
const JSONValue* JSONCDocument::find(const Path& path) const {
    const JSONValue* value = &value_;
    for (const auto& step : path) {
        if (step.index) {
            const JSONArray* list = value->arrayValue();
            value = list && *step.index < list->size() ? &(*list)[*step.index] : nullptr;
        } else {
            value = value->isObject() ? value->get(step.key) : nullptr;
        }
        if (!value) return nullptr;
    }
    return value;
}

JSONValue* JSONCDocument::findValue(const Path& path) { return const_cast<JSONValue*>(std::as_const(*this).find(path)); }

// Returns the blanks that open the line holding pos. Example: in "{\n    \"a\": 1" at the quote,
// this is four spaces.
std::string JSONCDocument::indentationAt(std::size_t pos) const {
    std::size_t start = text_.rfind('\n', pos == 0 ? 0 : pos - 1);
    start = start == std::string::npos || pos == 0 ? 0 : start + 1;
    std::size_t end = start;
    while (end < text_.size() && isBlank(text_[end])) ++end;
    return text_.substr(start, end - start);
}

// The nearest container up the parent chain that has entries decides: one whose first entry starts
// a line means the value is written on lines. If no container on the chain has entries, lines are
// assumed.
bool JSONCDocument::writtenOnLines(std::size_t node) const {
    for (; node != std::string::npos; node = nodes_[node].parent)
        if (!nodes_[node].entries.empty()) return startsLine(nodes_[node].entries.front().start);
    return true;
}

// True when only blanks lie between pos and the previous LF, or the start of the text.
bool JSONCDocument::startsLine(std::size_t pos) const {
    for (std::size_t i = pos; i-- > 0;) {
        if (text_[i] == '\n') return true;
        if (!isBlank(text_[i])) return false;
    }
    return true;
}

// Scalars and empty containers are written compactly by the writer. Other containers are written
// either on one line, as {"a": 1, "b": 2}, or with each entry on its own line at indentation +
// unit_ and the closing bracket at indentation.
std::string JSONCDocument::render(const JSONValue& value, const std::string& indentation, bool compact) const {
    std::string out;
    const bool container = value.isObject() || value.isArray();
    const bool empty = value.isObject() ? value.objectValue()->empty() : value.isArray() && value.arrayValue()->empty();
    if (!container || empty) {
        if (!JSONWriter::writeTo(out, value, JSONStyle::compact()))
            refuseUnverifiedEdit(file_, "would hold a number that is not finite");
        return out;
    }
    const std::string inner = indentation + unit_;
    out += value.isObject() ? "{" : "[";
    bool first = true;
    auto entry = [&](const std::string* key, const JSONValue& element) {
        out += first ? "" : compact ? ", " : ",";
        first = false;
        if (!compact) out += eol_ + inner;
        if (key) out += JSONWriter::quoted(*key) + ": ";
        out += render(element, inner, compact);
    };
    if (auto object = value.objectValue())
        for (const auto& member : *object) entry(&member.key, member.value);
    else
        for (const auto& element : *value.arrayValue()) entry(nullptr, element);
    if (!compact) out += eol_ + indentation;
    out += value.isObject() ? "}" : "]";
    return out;
}

// Splices run from the highest offset down, so earlier offsets stay valid; splices must not
// overlap. The rescan refuses a text whose shape broke.
void JSONCDocument::apply(std::vector<Splice> splices) {
    std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.at > b.at; });
    for (const auto& splice : splices) text_.replace(splice.at, splice.length, splice.text);
    try {
        scan();
    } catch (const Malformed&) {
        refuseChangeThatDoesNotLoad(file_, "JSON", "its shape is broken");
    }
}

// Only the old value's byte range is replaced. The new value is indented from the entry's line and
// is compact when its container is written on one line.
void JSONCDocument::replaceValue(std::size_t containerIndex, std::size_t entry, const JSONValue& value) {
    const Entry& e = nodes_[containerIndex].entries[entry];
    const Node& old = nodes_[e.value];
    const bool compact = !writtenOnLines(containerIndex);
    apply({{old.start, old.end - old.start, render(value, indentationAt(e.start), compact)}});
}

void JSONCDocument::insertEntry(std::size_t containerIndex, const std::string* key, const JSONValue& value) {
    const Node container = nodes_[containerIndex];
    auto entryText = [&](const std::string& indentation, bool compact) {
        return (key ? JSONWriter::quoted(*key) + ": " : std::string()) + render(value, indentation, compact);
    };
    auto lineEnd = [&](std::size_t at) {
        std::size_t lf = text_.find('\n', at);
        if (lf == std::string::npos) return text_.size();
        return lf > at && text_[lf - 1] == '\r' ? lf - 1 : lf;
    };
    // An empty container written inline gets the entry right after its opening bracket: {} becomes
    // {"k": v}.
    if (container.entries.empty() && !writtenOnLines(containerIndex)) {
        apply({{container.start + 1, 0, entryText("", true)}});
        return;
    }
    if (container.entries.empty()) {
        const std::size_t open = container.start, close = container.end - 1;
        const std::string outer = indentationAt(container.start), inner = outer + unit_;
        // An empty container on lines may hold only whitespace, may end with its closing bracket
        // on its own line after comments, or may hold comments with the bracket on the same line.
        // Each case places the entry on a new line at inner indentation.
        const bool blank = std::all_of(text_.begin() + static_cast<std::ptrdiff_t>(open + 1),
                                       text_.begin() + static_cast<std::ptrdiff_t>(close),
                                       [](char c) { return isBlank(c) || c == '\n' || c == '\r'; });
        if (blank)
            apply({{open + 1, close - open - 1, eol_ + inner + entryText(inner, false) + eol_ + outer}});
        else if (startsLine(close))  // after the comments it holds
            apply({{close - indentationAt(close).size(), 0, inner + entryText(inner, false) + eol_}});
        else
            apply({{close, 0, eol_ + inner + entryText(inner, false) + eol_ + outer}});
        return;
    }
    const Entry& last = container.entries.back();
    const std::size_t lastEnd = nodes_[last.value].end;
    const bool hasComma = last.comma != std::string::npos;
    // One-line containers. Example: [1, 2] becomes [1, 2, 3]; a trailing comma in [1, 2,] gives
    // [1, 2, 3,].
    if (!startsLine(container.entries.front().start)) {
        RELAYDEN_GCC12_STRING_INSERT_BEGIN
        if (hasComma) apply({{last.comma + 1, 0, " " + entryText("", true) + ","}});
        else apply({{lastEnd, 0, ", " + entryText("", true)}});
        RELAYDEN_GCC12_STRING_INSERT_END
        return;
    }
    // A new line after the last entry and the comment that ends its line; a trailing comma stays one.
    const std::string indentation = indentationAt(last.start);
    std::size_t at = hasComma ? last.comma + 1 : lastEnd;
    // Comments on the last entry's line stay with it: block comments that end on that
    // line, then a line comment.
    std::size_t rest = at;
    // Block comments that close on the last entry's line are stepped over. A block comment that
    // runs to a later line stops the search.
    for (;;) {
        while (rest < text_.size() && isBlank(text_[rest])) ++rest;
        const std::size_t close = text_.compare(rest, 2, "/*") == 0 ? text_.find("*/", rest + 2) : std::string::npos;
        if (close == std::string::npos || close >= lineEnd(rest)) break;
        rest = close + 2;
    }
    // When a line comment or the line's end follows, the new line goes after it. Otherwise it goes
    // right after the comma or value.
    if (text_.compare(rest, 2, "//") == 0 || rest == lineEnd(rest)) at = lineEnd(rest);
    std::vector<Splice> splices{{at, 0, eol_ + indentation + entryText(indentation, false) + (hasComma ? "," : "")}};
    // Without a trailing comma, one is added after the old last value. With one, the new entry
    // takes a trailing comma so the file's style stays.
    if (!hasComma) splices.push_back({lastEnd, 0, ","});
    apply(std::move(splices));
}

void JSONCDocument::removeEntry(std::size_t containerIndex, std::size_t index) {
    const Node container = nodes_[containerIndex];
    const Entry& entry = container.entries[index];
    const std::size_t valueEnd = nodes_[entry.value].end;
    const bool hasComma = entry.comma != std::string::npos;
    // The end of the removal reaches past the entry's comma, blanks, a line comment and one line
    // break.
    std::size_t rest = hasComma ? entry.comma + 1 : valueEnd;
    while (rest < text_.size() && isBlank(text_[rest])) ++rest;
    if (text_.compare(rest, 2, "//") == 0) rest = std::min(text_.find('\n', rest), text_.size());
    if (text_.compare(rest, 2, "\r\n") == 0) rest += 2;
    else if (rest < text_.size() && text_[rest] == '\n') ++rest;
    // wholeLines: the entry starts its line and nothing else is left on the last line it covers,
    // so those lines are removed whole, with their indentation.
    const bool wholeLines = startsLine(entry.start) && (rest == text_.size() || text_[rest - 1] == '\n');

    std::vector<Splice> splices;
    const std::size_t previousComma = index > 0 ? container.entries[index - 1].comma : std::string::npos;
    if (wholeLines) {
        const std::size_t from = entry.start - indentationAt(entry.start).size();
        splices.push_back({from, rest - from, ""});
        // When the entry removed is the last and has no comma, the previous entry's comma goes
        // too: "1,\n  2\n" becomes "1\n".
        if (!hasComma && previousComma != std::string::npos) splices.push_back({previousComma, 1, ""});
    } else if (hasComma) {
        std::size_t to = entry.comma + 1;
        while (to < text_.size() && isBlank(text_[to])) ++to;
        splices.push_back({entry.start, to - entry.start, ""});
    } else if (previousComma != std::string::npos) {
        // An inline last entry goes from the previous comma: [1, 2] becomes [1].
        splices.push_back({previousComma, valueEnd - previousComma, ""});
    } else {
        splices.push_back({entry.start, valueEnd - entry.start, ""});
    }
    apply(std::move(splices));

    // After the rescan, a container left holding only whitespace collapses to a bare bracket pair,
    // for example "{\n}" to "{}".
    const Node& after = nodes_[containerIndex];
    const bool blank = std::all_of(text_.begin() + static_cast<std::ptrdiff_t>(after.start + 1),
                                   text_.begin() + static_cast<std::ptrdiff_t>(after.end - 1),
                                   [](char c) { return isBlank(c) || c == '\n' || c == '\r'; });
    if (after.entries.empty() && blank && after.end - after.start > 2)
        apply({{after.start + 1, after.end - after.start - 2, ""}});
}

// An equal value changes nothing. An existing value is edited member by member. A missing one
// first has its path checked, then is set in value_, then in the text.
void JSONCDocument::set(const Path& path, const JSONValue& value) {
    const JSONValue* current = find(path);
    // Already so: the text stays as the user last wrote it.
    if (current && *current == value) return;
    if (current) return setContents(path, *current, value);

    // A member not there yet. Lists and their elements on the way must be there; an
    // object on the way may be added.
    const JSONValue* on = &value_;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const Step& step = path[i];
        if (step.index) {
            if (!on || !on->isArray() || *step.index >= on->arrayValue()->size())
                refuseEdit(file_, "Relayden expected a list here.");
            on = &(*on->arrayValue())[*step.index];
            continue;
        }
        // What a key reached may be replaced; the file itself, or an element, may not.
        if ((i == 0 || path[i - 1].index) && !on->isObject())
            refuseEdit(file_, i == 0 ? "the file must hold a JSON object." : "Relayden expected an object here.");
        on = on && on->isObject() ? on->get(step.key) : nullptr;
    }
    JSONValue* target = &value_;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        if (path[i].index) {
            target = &(*target->arrayValue())[*path[i].index];
            continue;
        }
        JSONValue* child = target->objectValue()->find(path[i].key);
        if (!child || !child->isObject()) child = &target->objectValue()->set(path[i].key, JSONObject{});
        target = child;
    }
    target->objectValue()->set(path.back().key, value);

    // The text walk uses the same steps. At the first missing key, the rest of the path is
    // inserted as nested objects. At a non-object where a key step follows, that value is
    // replaced. Example: setting a.b.c in {"a": 1} replaces 1 with {"b":{"c":v}}.
    std::size_t node = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const Step& step = path[i];
        auto entry = step.index ? step.index : lastEntry(nodes_[node], step.key);
        if (!entry) return insertEntry(node, &step.key, nested(path, i + 1, value));
        const std::size_t child = nodes_[node].entries[*entry].value;
        if (i + 1 == path.size() || (!path[i + 1].index && nodes_[child].kind != JSONValue::Kind::Object))
            return replaceValue(node, *entry, nested(path, i + 1, value));
        node = child;
    }
}

// Objects are edited by member: removed keys go, then each wanted member is set, so new keys
// follow existing ones. Arrays are shrunk from the end, set by index, then extended with append.
// Any other change replaces the value's text.
void JSONCDocument::setContents(const Path& path, const JSONValue& current, const JSONValue& value) {
    auto at = [&](Step step) {
        Path inner = path;
        inner.push_back(std::move(step));
        return inner;
    };
    if (current.isObject() && value.isObject()) {
        std::vector<std::string> gone;
        for (const auto& member : *current.objectValue())
            if (!value.objectValue()->contains(member.key)) gone.push_back(member.key);
        for (const auto& key : gone) remove(at(key));
        for (const auto& member : *value.objectValue()) set(at(member.key), member.value);
        return;
    }
    if (current.isArray() && value.isArray()) {
        const std::size_t had = current.arrayValue()->size();
        const JSONArray& wanted = *value.arrayValue();
        for (std::size_t i = had; i-- > wanted.size();) remove(at(Step::element(i)));
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (i < had) set(at(Step::element(i)), wanted[i]);
            else append(path, wanted[i]);
        }
        return;
    }
    *findValue(path) = value;
    // The root itself is replaced, in the layout of its first line.
    if (path.empty()) {
        const Node& root = nodes_[0];
        apply({{root.start, root.end - root.start, render(value, indentationAt(root.start), !writtenOnLines(0))}});
        return;
    }
    const std::size_t container = *walk(Path(path.begin(), path.end() - 1));
    const Step& last = path.back();
    replaceValue(container, last.index ? *last.index : *lastEntry(nodes_[container], last.key), value);
}

namespace {

// `existing` with our members set over it, at every depth where both are objects.
JSONValue withOurs(const JSONValue* existing, const JSONValue& ours) {
    // Example: with existing {"a":1,"b":{"c":2}} and ours {"b":{"d":3}}, the result is
    // {"a":1,"b":{"c":2,"d":3}}. Where either side is not an object, ours replaces the existing
    // value.
    if (!existing || !existing->isObject() || !ours.isObject()) return ours;
    JSONValue merged = *existing;
    for (const auto& member : *ours.objectValue())
        merged.objectValue()->set(member.key, withOurs(existing->get(member.key), member.value));
    return merged;
}

}  // namespace

void JSONCDocument::setOurs(const Path& path, const JSONValue& ours) { set(path, withOurs(find(path), ours)); }

void JSONCDocument::remove(const Path& path) {
    // An empty path, or a missing parent, removes nothing.
    if (path.empty()) return;
    const Path parent(path.begin(), path.end() - 1);
    JSONValue* container = findValue(parent);
    if (!container) return;
    if (const auto index = path.back().index) {
        JSONArray* list = container->arrayValue();
        if (!list || *index >= list->size()) return;
        list->erase(list->begin() + static_cast<std::ptrdiff_t>(*index));
        if (auto node = walk(parent, JSONValue::Kind::Array)) removeEntry(*node, *index);
        return;
    }
    if (JSONObject* object = container->objectValue()) object->erase(path.back().key);
    // Every text entry with the key is removed, last first, so duplicates that the reader folded
    // into one member all go.
    while (auto node = walk(parent, JSONValue::Kind::Object)) {
        auto entry = lastEntry(nodes_[*node], path.back().key);
        if (!entry) return;
        removeEntry(*node, *entry);
    }
}

void JSONCDocument::append(const Path& path, const JSONValue& element) {
    auto container = walk(path, JSONValue::Kind::Array);
    JSONValue* target = findValue(path);
    // Refused unless both the text and value_ hold an array at the path.
    if (!container || !target || !target->isArray()) refuseEdit(file_, "Relayden expected a list here.");
    target->arrayValue()->push_back(element);
    insertEntry(*container, nullptr, element);
}

void JSONCDocument::removeElements(const Path& path, const std::function<bool(const JSONValue&)>& matches) {
    const JSONValue* list = find(path);
    if (!list || !list->isArray() || !walk(path, JSONValue::Kind::Array)) return;
    std::vector<std::size_t> doomed;
    for (std::size_t i = 0; i < list->arrayValue()->size(); ++i)
        if (matches((*list->arrayValue())[i])) doomed.push_back(i);
    // The last goes first, so the places of the others stay.
    Path at = path;
    at.push_back(Step::element(0));
    for (auto index = doomed.rbegin(); index != doomed.rend(); ++index) {
        at.back() = Step::element(*index);
        remove(at);
    }
}

// A new file is written whole from value_. An edited text must read back equal to value_, or the
// edit is refused. A text that was not changed is returned as loaded.
std::string JSONCDocument::verifiedText() const {
    if (isNew_) {
        auto text = JSONWriter::write(value_, JSONStyle::prettySorted());
        if (!text) refuseUnverifiedEdit(file_, "would hold a number that is not finite");
        return *text;
    }
    if (changed()) {
        try {
            if (!(JSONReader::parse(text_, kJSONC) == value_)) refuseChangeNotAsIntended(file_);
        } catch (const JSONReadError& error) {
            refuseChangeThatDoesNotLoad(file_, "JSON", error.reason());
        }
    }
    return text_;
}

// Returns nullopt for any text the reader rejects.
std::optional<JSONValue> readJSONC(std::string_view text) {
    try {
        return JSONReader::parse(text, kJSONC);
    } catch (const JSONReadError&) {
        return std::nullopt;
    }
}

}  // namespace relayden
