/*
 * Reads YAML through libyaml's event parser and hands each node, with byte offset, zero-based line
 * and byte column, to a NodeSink. Builder assembles a YAMLTree; it can stream the entries of one
 * list at a key path to a callback, keeping only what leads there and what is anchored. Matcher
 * compares the events with an expected tree without building one and stops at the first
 * difference. When the rules ask for YAML 1.2, libyaml reads a copy of the text whose replacements
 * keep every byte in place, and Positions turns libyaml's character indices into byte positions.
 * The remaining functions compare trees under a node budget, gather the lines inside scalars, and
 * copy collections with entries filtered or inserted.
 */
#include "provisioning/formats/YAMLTree.h"

#include <yaml.h>

#include <algorithm>
#include <limits>
#include <map>

namespace relayden {

namespace {

// Collections nested deeper than this are refused in readYAML as "nested too deeply"; scalars do
// not count.
constexpr std::size_t kMaxDepth = 256;
// Aliases can make a small text stand for a huge tree; comparing it stops here.
constexpr std::size_t kComparisonBudget = 1'000'000;
// A mark behind the cursor is walked again from the nearest earlier checkpoint, so at most 4095
// characters are stepped over twice.
constexpr std::size_t kCheckpointEvery = 4096;

// UTF-8 continuation bytes have the form 10xxxxxx; they finish the character before them and are
// not counted as characters.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// libyaml counts characters and knows more line breaks than LF; the line edits count
// bytes and LF. Marks come in the order of the text, so one cursor walks it once; a
// mark behind it starts again from the nearest checkpoint.
class Positions {
public:
    // The first checkpoint is the start of the text, so upper_bound in mark always has a
    // checkpoint before its result.
    explicit Positions(std::string_view text) : text_(text) { checkpoints_.push_back(cursor_); }

    // A mark behind the cursor restarts from the last checkpoint at or before it: upper_bound
    // finds the first checkpoint past m.index, and the one before that is used. Example: cursor at
    // character 9000, mark at 5000, checkpoints 0, 4096, 8192: the walk restarts at 4096 and steps
    // 904 characters.
    YAMLMark mark(const yaml_mark_t& m) {
        if (m.index < cursor_.character) {
            auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), m.index,
                                          [](std::size_t index, const Cursor& c) { return index < c.character; });
            cursor_ = *std::prev(after);
        }
        while (cursor_.character < m.index && cursor_.offset < text_.size()) step();
        // The narrowing casts hold because readYAML refuses texts of 2^32 - 1 bytes or more.
        return {static_cast<std::uint32_t>(cursor_.offset), static_cast<std::uint32_t>(cursor_.line),
                static_cast<std::uint32_t>(cursor_.offset - cursor_.lineStart)};
    }

private:
    struct Cursor {
        std::size_t character = 0, offset = 0, line = 0, lineStart = 0;
    };

    // Only LF starts a new line here. The checkpoint test against the last checkpoint keeps the
    // list sorted and free of repeats when the cursor walks again over ground it has already
    // checkpointed.
    void step() {
        if (text_[cursor_.offset] == '\n') {
            ++cursor_.line;
            cursor_.lineStart = cursor_.offset + 1;
        }
        // Moves past every continuation byte, so one step is one whole UTF-8 character and the
        // column counts bytes.
        do ++cursor_.offset;
        while (cursor_.offset < text_.size() && isContinuationByte(text_[cursor_.offset]));
        ++cursor_.character;
        if (cursor_.character % kCheckpointEvery == 0 && cursor_.character > checkpoints_.back().character)
            checkpoints_.push_back(cursor_);
    }

    std::string_view text_;
    Cursor cursor_;
    std::vector<Cursor> checkpoints_;
};

// The text as libyaml should see it to read it as YAML 1.2 does: NEL, LS and PS
// become other characters of their length that it reads as text, and a tab after the
// "-" of an entry becomes a space, so that every position stays where it was.
struct YAML12Text {
    std::string text;
    // Filled in text order, so it is sorted; readYAML's binary_search depends on that.
    std::vector<std::size_t> afterReplacedTabs;  // where the white space after such a "-" ends
};

// Whether asYAML12 would change anything: most files hold none of it and need no copy.
bool needsYAML12Text(std::string_view t) {
    bool lineStart = true;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // NEL is C2 85 in UTF-8, LS and PS are E2 80 A8 and E2 80 A9; substr clamps at the end, so
        // a cut-off sequence compares unequal.
        if ((t[i] == '\xC2' && t.substr(i + 1, 1) == "\x85") ||
            (t[i] == '\xE2' && (t.substr(i + 1, 2) == "\x80\xA8" || t.substr(i + 1, 2) == "\x80\xA9")))
            return true;
        // At a line's start, skips spaces and walks chained entry dashes such as "- - x"; a tab
        // anywhere in the white run after a "-" needs the copy, as in "-\tfoo".
        if (lineStart) {
            std::size_t j = t.find_first_not_of(' ', i);
            while (j != std::string_view::npos && j + 1 < t.size() && t[j] == '-' && (t[j + 1] == ' ' || t[j + 1] == '\t')) {
                std::size_t end = t.find_first_not_of(" \t", j + 1);
                if (t.substr(j + 1, (end == std::string_view::npos ? t.size() : end) - j - 1).find('\t') !=
                    std::string_view::npos)
                    return true;
                // When the run reaches the end of the text, end is npos and the loop stops.
                j = end;
            }
        }
        lineStart = t[i] == '\n';
    }
    return false;
}

// Repeats needsYAML12Text's scan on a copy, but changes bytes: each replacement keeps the byte
// length and the character count, so every offset and mark stays valid for the original text.
YAML12Text asYAML12(std::string_view source) {
    YAML12Text out{std::string(source), {}};
    std::string& t = out.text;
    bool lineStart = true;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\xC2' && i + 1 < t.size() && t[i + 1] == '\x85') {
            t[i + 1] = '\xA0';  // NEL -> NO-BREAK SPACE
        } else if (t[i] == '\xE2' && i + 2 < t.size() && t[i + 1] == '\x80' && (t[i + 2] == '\xA8' || t[i + 2] == '\xA9')) {
            t[i + 2] = '\xA7';  // LS, PS -> HYPHENATION POINT
        } else if (lineStart) {
            std::size_t j = i;
            while (j < t.size() && t[j] == ' ') ++j;
            while (j + 1 < t.size() && t[j] == '-' && (t[j + 1] == ' ' || t[j + 1] == '\t')) {
                std::size_t end = j + 1;
                bool tab = false;
                // Every tab in the white run after a "-" becomes a space. The run's end, where the
                // entry's content starts, is recorded. Example: "-\t- a" records 2, the offset of
                // the inner "-"; a block sequence starting there is then refused in readYAML.
                for (; end < t.size() && (t[end] == ' ' || t[end] == '\t'); ++end)
                    if (t[end] == '\t') t[end] = ' ', tab = true;
                if (tab) out.afterReplacedTabs.push_back(end);
                j = end;
            }
        }
        lineStart = t[i] == '\n';
    }
    return out;
}

// libyaml leaves tag and anchor null when a node has none; they become empty strings.
std::string text(const yaml_char_t* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

// Owns one libyaml parser; copying is deleted, so yaml_parser_delete runs only once.
struct Parser {
    yaml_parser_t parser;
    Parser() { yaml_parser_initialize(&parser); }
    ~Parser() { yaml_parser_delete(&parser); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
};

// Frees the event's data on every exit, throws included; readYAML makes a new one each turn, so
// every event is freed before the next is parsed.
struct Event {
    yaml_event_t event;
    ~Event() { yaml_event_delete(&event); }
};

// Marks are zero-based and reported positions one-based.
YAMLLoadError errorAt(const YAMLMark& at, const std::string& reason) {
    return YAMLLoadError(at.line + 1, at.column + 1, reason);
}

// What is done with the nodes as they are read: built into a tree, or compared.
class NodeSink {
public:
    virtual ~NodeSink() = default;
    // explicitMarker is true for a "---" or "..." written in the text.
    virtual void startDocument(const YAMLMark& at, bool explicitMarker) = 0;
    virtual void endDocument(const YAMLMark& at, bool explicitMarker) = 0;
    // A scalar or an alias, whole.
    virtual void add(std::shared_ptr<YAMLNode> node) = 0;
    // Starts a collection; later nodes are its entries until the matching close, which brings its
    // end mark.
    virtual void open(std::shared_ptr<YAMLNode> node) = 0;
    virtual void close(const YAMLMark& end) = 0;
};

// Reads the text's events into nodes for the sink. Throws YAMLLoadError.
void readYAML(std::string_view source, const YAMLRules& rules, NodeSink& sink) {
    // Positions are stored in 32 bits, so larger texts are refused before parsing.
    if (source.size() >= std::numeric_limits<std::uint32_t>::max())
        throw YAMLLoadError(1, 1, "the text is too large to read");
    YAML12Text yaml12;
    // The copy is made only when something in the text would change; yaml12 then owns the bytes
    // that source views.
    if (rules.yaml12 && needsYAML12Text(source)) {
        yaml12 = asYAML12(source);
        source = yaml12.text;
    }
    Positions positions(source);
    Parser p;
    yaml_parser_set_input_string(&p.parser, reinterpret_cast<const unsigned char*>(source.data()), source.size());
    std::size_t depth = 0;
    // Only the start mark is set here; each case sets end once it is known, collections at their
    // close.
    auto make = [&](YAMLNode::Kind kind, const yaml_event_t& e, std::string tag, std::string anchor) {
        auto node = std::make_shared<YAMLNode>();
        node->kind = kind;
        node->tag = std::move(tag);
        node->anchor = std::move(anchor);
        node->start = positions.mark(e.start_mark);
        return node;
    };
    for (;;) {
        Event event;
        if (!yaml_parser_parse(&p.parser, &event.event)) {
            // The message is libyaml's context, when there is one, then its problem; the position
            // is the problem's mark.
            std::string reason = p.parser.problem ? p.parser.problem : "unreadable";
            if (p.parser.context) reason = std::string(p.parser.context) + ", " + reason;
            throw errorAt(positions.mark(p.parser.problem_mark), reason);
        }
        const yaml_event_t& e = event.event;
        switch (e.type) {
            case YAML_DOCUMENT_START_EVENT:
                sink.startDocument(positions.mark(e.start_mark), !e.data.document_start.implicit);
                break;
            case YAML_DOCUMENT_END_EVENT:
                sink.endDocument(positions.mark(e.start_mark), !e.data.document_end.implicit);
                break;
            case YAML_SCALAR_EVENT: {
                auto node = make(YAMLNode::Kind::scalar, e, text(e.data.scalar.tag), text(e.data.scalar.anchor));
                node->value.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
                // The plain style is kept because isNull and sameHead depend on it: quoted "null"
                // is a string, and quoted "1" differs from plain 1.
                node->plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
                node->end = positions.mark(e.end_mark);
                sink.add(std::move(node));
                break;
            }
            case YAML_ALIAS_EVENT: {
                auto node = make(YAMLNode::Kind::alias, e, "", "");
                node->value = text(e.data.alias.anchor);
                node->end = positions.mark(e.end_mark);
                sink.add(std::move(node));
                break;
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                const bool sequence = e.type == YAML_SEQUENCE_START_EVENT;
                auto node = make(sequence ? YAMLNode::Kind::sequence : YAMLNode::Kind::mapping, e,
                                 text(sequence ? e.data.sequence_start.tag : e.data.mapping_start.tag),
                                 text(sequence ? e.data.sequence_start.anchor : e.data.mapping_start.anchor));
                node->flow = sequence ? e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                                      : e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
                // depth counts open collections only and drops again at their end event.
                if (++depth > kMaxDepth) throw errorAt(node->start, "nested too deeply");
                // A block collection that starts exactly where a replaced run of white space ended
                // had that tab as its indentation. The list is empty unless the YAML 1.2 copy was
                // made, and flow collections are not checked.
                if (!node->flow && std::binary_search(yaml12.afterReplacedTabs.begin(),
                                                      yaml12.afterReplacedTabs.end(), node->start.offset))
                    throw errorAt(node->start, "a tab stands where this entry's indentation is; only spaces may");
                sink.open(std::move(node));
                break;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                --depth;
                sink.close(positions.mark(e.end_mark));
                break;
            // Stream start and any other events are ignored; the stream's end ends the reading.
            case YAML_STREAM_END_EVENT:
                return;
            default:
                break;
        }
    }
}

YAMLLoadError secondDocument(const YAMLMark& at) {
    return YAMLLoadError(at.line + 1, 1, "a second document begins here; the file must hold one");
}

class Builder : public NodeSink {
public:
    using Path = std::vector<std::string_view>;
    using Each = std::function<void(const YAMLNode&)>;

    explicit Builder(const YAMLRules& rules, const Path* streamed = nullptr, const Each* each = nullptr)
        : rules_(rules), streamed_(streamed), each_(each) {}

    // Counts documents. A second document that libyaml starts without "---" is remembered and
    // refused only once one of its nodes reaches attach; a written "---" is refused at once.
    void startDocument(const YAMLMark& at, bool explicitMarker) override {
        if (documents_++ > 0) {
            startOfSecond_ = at;
            if (explicitMarker) throw secondDocument(at);
            return;
        }
        if (explicitMarker) tree_.startMarkerLine = at.line;
    }

    void endDocument(const YAMLMark& at, bool explicitMarker) override {
        if (explicitMarker && documents_ == 1) tree_.endMarkerLine = at.line;
    }

    // An alias is resolved to the anchors whose nodes are already complete; attach registers a
    // node only when it ends.
    void add(std::shared_ptr<YAMLNode> node) override {
        if (node->kind == YAMLNode::Kind::alias) {
            auto found = anchors_.find(node->value);
            if (found == anchors_.end())
                throw errorAt(node->start, "the alias *" + node->value + " names no anchor defined before it");
            node->target = found->second;
        }
        attach(std::move(node));
    }

    // onPath counts how many keys of the streamed path lead to this collection. The root gets 0. A
    // collection that is the value of the key equal to path[parent.onPath], in a parent on the
    // path, gets one more. Example: with path {"models"}, the value of the root's "models" key
    // gets 1, the path's length, and is the streamed list.
    void open(std::shared_ptr<YAMLNode> node) override {
        // How much of the streamed list's path leads here.
        std::size_t onPath = kOffPath;
        // An anchored collection is kept whole, because a later alias may name it.
        bool keepsAll = !streamed_ || !node->anchor.empty();
        if (streamed_) {
            if (open_.empty()) {
                onPath = 0;
            } else if (const OpenCollection& parent = open_.back(); parent.onPath < streamed_->size() && parent.pendingKey) {
                if (parent.pendingKey->scalar() == (*streamed_)[parent.onPath]) onPath = parent.onPath + 1;
            }
            // An entry of the list goes to `each` whole.
            if (!open_.empty()) keepsAll = keepsAll || open_.back().keepsAll || open_.back().onPath == streamed_->size();
        }
        // An off-path, unanchored collection under a parent not kept whole stays open but gets no
        // entries, so the tree holds it as an empty shell.
        const bool keeps = keepsAll || onPath != kOffPath;
        open_.push_back({std::move(node), nullptr, {}, onPath, keeps, keepsAll});
    }

    // The collection's end is known only now; it becomes an entry of the collection below it in
    // the stack, or the root.
    void close(const YAMLMark& end) override {
        std::shared_ptr<YAMLNode> node = std::move(open_.back().node);
        open_.pop_back();
        node->end = end;
        attach(std::move(node));
    }

    YAMLTree take() { return std::move(tree_); }

private:
    static constexpr std::size_t kOffPath = static_cast<std::size_t>(-1);

    struct OpenCollection {
        std::shared_ptr<YAMLNode> node;
        YAMLNodePtr pendingKey;
        std::map<std::string, std::size_t, std::less<>> keyLines;  // scalar keys seen, with their lines
        std::size_t onPath = kOffPath;
        // Streaming keeps only what leads to the list and what an alias may name: the
        // root's members, the collections on the path, and anchored ones whole.
        bool keeps = true;     // its entries are kept
        bool keepsAll = true;  // so are its entries' entries, to the bottom
    };

    // An anchor names its node from the end of the node on, so no node can contain itself.
    void attach(std::shared_ptr<YAMLNode> node) {
        // Every node of a second document is refused, whether or not it was started with "---".
        if (documents_ > 1) throw secondDocument(startOfSecond_);
        // A later anchor of the same name replaces the earlier one for later aliases.
        if (!node->anchor.empty()) anchors_[node->anchor] = node;
        if (open_.empty()) {
            tree_.root = std::move(node);
            return;
        }
        OpenCollection& parent = open_.back();
        if (parent.node->kind == YAMLNode::Kind::sequence) {
            // Items of the streamed list go to each_ one at a time and are not stored, so the list
            // in the tree stays empty.
            if (streamed_ && parent.onPath == streamed_->size()) (*each_)(*node);
            else if (parent.keeps) parent.node->items.push_back(std::move(node));
        } else if (!parent.pendingKey) {
            if (auto key = node->scalar(); key && !rules_.repeatedKeys) {
                auto [seen, fresh] = parent.keyLines.emplace(std::string(*key), node->start.line);
                if (!fresh)
                    throw errorAt(node->start, "the key \"" + std::string(*key) + "\" appears twice in one mapping (lines " +
                                                   std::to_string(seen->second + 1) + " and " +
                                                   std::to_string(node->start.line + 1) + ")");
            }
            parent.pendingKey = std::move(node);
        } else {
            // pendingKey is cleared even when nothing is stored, so the key and value alternation
            // keeps going inside shells.
            if (parent.keeps) parent.node->members.emplace_back(std::move(parent.pendingKey), std::move(node));
            parent.pendingKey = nullptr;
        }
    }

    const YAMLRules& rules_;
    const Path* streamed_;
    const Each* each_;
    YAMLTree tree_;
    std::size_t documents_ = 0;
    YAMLMark startOfSecond_;
    std::vector<OpenCollection> open_;
    std::map<std::string, YAMLNodePtr, std::less<>> anchors_;
};

bool equal(const YAMLNode& left, const YAMLNode& right, std::size_t& budget);

// Compares kind and tag, and for scalars the value and plain style; the entries of collections are
// compared by equal.
bool sameHead(const YAMLNode& a, const YAMLNode& b) {
    if (a.kind != b.kind || a.tag != b.tag) return false;
    return a.kind != YAMLNode::Kind::scalar || (a.value == b.value && a.plain == b.plain);
}

// Each call costs one unit of a budget shared by the whole comparison; at zero the nodes count as
// different. Aliases are followed on both sides, so an alias equals the node it names. Members are
// compared in order: {a: 1, b: 2} and {b: 2, a: 1} differ.
bool equal(const YAMLNode& left, const YAMLNode& right, std::size_t& budget) {
    if (budget == 0) return false;
    --budget;
    const YAMLNode& a = left.resolved();
    const YAMLNode& b = right.resolved();
    if (!sameHead(a, b)) return false;
    switch (a.kind) {
        case YAMLNode::Kind::scalar:
            return true;
        case YAMLNode::Kind::sequence:
            if (a.items.size() != b.items.size()) return false;
            for (std::size_t i = 0; i < a.items.size(); ++i)
                if (!equal(*a.items[i], *b.items[i], budget)) return false;
            return true;
        case YAMLNode::Kind::mapping:
            if (a.members.size() != b.members.size()) return false;
            for (std::size_t i = 0; i < a.members.size(); ++i)
                if (!equal(*a.members[i].first, *b.members[i].first, budget) ||
                    !equal(*a.members[i].second, *b.members[i].second, budget))
                    return false;
            return true;
        case YAMLNode::Kind::alias:
            break;
    }
    return false;
}

// Compares the nodes as they are read with the expected tree, keeping only the path
// to the current node; the first difference ends the reading.
class Matcher : public NodeSink {
public:
    // Thrown to stop the reading at the first difference; yamlDocumentEquals catches it.
    struct Different {};

    explicit Matcher(const YAMLNode* expected) : expected_(expected) {}

    void startDocument(const YAMLMark& at, bool explicitMarker) override {
        if (documents_++ > 0) {
            startOfSecond_ = at;
            if (explicitMarker) throw secondDocument(at);
        }
    }
    void endDocument(const YAMLMark&, bool) override {}

    // The nodes read are not kept, so anchors map to the expected nodes they matched, and an alias
    // is compared through equal with the node of its anchor.
    void add(std::shared_ptr<YAMLNode> node) override {
        const YAMLNode* expected = next();
        if (node->kind == YAMLNode::Kind::alias) {
            auto found = anchors_.find(node->value);
            if (found == anchors_.end())
                throw errorAt(node->start, "the alias *" + node->value + " names no anchor defined before it");
            std::size_t budget = kComparisonBudget;
            if (!equal(*found->second, *expected, budget)) throw Different{};
            return;
        }
        if (!sameHead(*node, expected->resolved())) throw Different{};
        if (!node->anchor.empty()) anchors_[node->anchor] = expected;
    }

    // The anchor is taken into the frame and registered only at close, as in Builder, so an alias
    // inside the anchored node cannot name it.
    void open(std::shared_ptr<YAMLNode> node) override {
        const YAMLNode* expected = next();
        if (!sameHead(*node, expected->resolved())) throw Different{};
        open_.push_back({expected, 0, std::move(node->anchor)});
    }

    // The number of entries read must equal the expected one, so a collection shorter than
    // expected differs; a mapping of 3 members expects 6 nodes, keys and values.
    void close(const YAMLMark&) override {
        const Frame frame = open_.back();
        open_.pop_back();
        const YAMLNode& collection = frame.expected->resolved();
        const std::size_t entries = collection.kind == YAMLNode::Kind::sequence ? collection.items.size()
                                                                                 : 2 * collection.members.size();
        if (frame.next != entries) throw Different{};
        if (!frame.anchor.empty()) anchors_[frame.anchor] = frame.expected;
    }

    // yamlDocumentEquals requires a root exactly when one is expected: an empty text equals
    // nullptr and nothing else.
    bool sawRoot() const { return rootSeen_; }

private:
    struct Frame {
        const YAMLNode* expected;
        std::size_t next;  // items, or keys and values in turn
        std::string anchor;
    };

    // The expected node the next one read must be.
    const YAMLNode* next() {
        if (documents_ > 1) throw secondDocument(startOfSecond_);
        if (open_.empty()) {
            // Any node, when nothing is expected, and any second root differ.
            if (rootSeen_ || !expected_) throw Different{};
            rootSeen_ = true;
            return expected_;
        }
        Frame& frame = open_.back();
        const YAMLNode& collection = frame.expected->resolved();
        const std::size_t i = frame.next++;
        if (collection.kind == YAMLNode::Kind::sequence) {
            if (i >= collection.items.size()) throw Different{};
            return collection.items[i].get();
        }
        if (i / 2 >= collection.members.size()) throw Different{};
        const auto& member = collection.members[i / 2];
        return (i % 2 == 0 ? member.first : member.second).get();
    }

    const YAMLNode* expected_;
    bool rootSeen_ = false;
    std::size_t documents_ = 0;
    YAMLMark startOfSecond_;
    std::vector<Frame> open_;
    std::map<std::string, const YAMLNode*, std::less<>> anchors_;
};

// For a scalar that spans lines, records the lines after its start through its last line; aliases
// and empty collections add nothing.
void collectTextLines(const YAMLNode& node, YAMLTextLines& out) {
    if (node.kind == YAMLNode::Kind::scalar) {
        if (node.lastLine() > node.start.line) out.ranges.emplace_back(node.start.line + 1, node.lastLine());
        return;
    }
    for (const auto& item : node.items) collectTextLines(*item, out);
    for (const auto& [key, value] : node.members) {
        collectTextLines(*key, out);
        collectTextLines(*value, out);
    }
}

}  // namespace

// Only a plain, untagged scalar, after aliases are followed, can be null: empty, "~", "null",
// "Null" or "NULL". Quoted "null" is text.
bool YAMLNode::isNull() const {
    const YAMLNode& node = resolved();
    if (node.kind != Kind::scalar || !node.plain || !node.tag.empty()) return false;
    return node.value.empty() || node.value == "~" || node.value == "null" || node.value == "Null" ||
           node.value == "NULL";
}

// An alias naming a scalar yields that scalar's value.
std::optional<std::string_view> YAMLNode::scalar() const {
    const YAMLNode& node = resolved();
    if (node.kind != Kind::scalar) return std::nullopt;
    return std::string_view(node.value);
}

// Searches from the last member, so with repeated keys the last one wins: members a, b, a give 2
// for "a".
std::optional<std::size_t> YAMLNode::memberIndex(std::string_view key) const {
    const YAMLNode& node = resolved();
    for (std::size_t i = node.members.size(); i-- > 0;)
        if (node.members[i].first->scalar() == key) return i;
    return std::nullopt;
}

const YAMLNode* YAMLNode::member(std::string_view key) const {
    auto index = memberIndex(key);
    return index ? resolved().members[*index].second.get() : nullptr;
}

std::size_t YAMLNode::lastLine() const {
    return end.column == 0 && end.line > start.line ? end.line - 1 : end.line;
}

YAMLTree loadYAMLDocument(std::string_view text, const YAMLRules& rules) {
    Builder builder(rules);
    readYAML(text, rules, builder);
    return builder.take();
}

// path names the keys from the root to a list; each item of that list goes to each and is left out
// of the returned tree.
YAMLTree loadYAMLDocument(std::string_view text, const YAMLRules& rules, const std::vector<std::string_view>& path,
                          const std::function<void(const YAMLNode& entry)>& each) {
    Builder builder(rules, &path, &each);
    readYAML(text, rules, builder);
    return builder.take();
}

bool yamlDocumentEquals(std::string_view text, const YAMLNode* expected, const YAMLRules& rules) {
    Matcher matcher(expected);
    try {
        readYAML(text, rules, matcher);
    } catch (const Matcher::Different&) {
        return false;
    }
    return matcher.sawRoot() == (expected != nullptr);
}

// Each call gets a fresh budget.
bool yamlEqual(const YAMLNode& a, const YAMLNode& b) {
    std::size_t budget = kComparisonBudget;
    return equal(a, b, budget);
}

// The entry must be an untagged mapping holding every member of built with an equal value, found
// by scalar key with the last occurrence winning; extra members are allowed. Example: {name: x,
// model: m, extra: 1} holds {name: x, model: m}. A non-scalar key in built always fails.
bool yamlHolds(const YAMLNode& entry, const YAMLNode& built) {
    const YAMLNode& mapping = entry.resolved();
    if (mapping.kind != YAMLNode::Kind::mapping || !mapping.tag.empty()) return false;
    std::size_t budget = kComparisonBudget;
    return std::all_of(built.members.begin(), built.members.end(), [&](const auto& member) {
        auto key = member.first->scalar();
        const YAMLNode* value = key ? mapping.member(*key) : nullptr;
        return value && equal(*value, *member.second, budget);
    });
}

// A sought entry counts as found once any seen entry holds it, and stays found.
void YAMLEntriesSought::see(const YAMLNode& entry) {
    for (std::size_t i = 0; i < sought_.size(); ++i) found_[i] = found_[i] || yamlHolds(entry, *sought_[i]);
}

bool YAMLEntriesSought::allFound() const {
    return std::all_of(found_.begin(), found_.end(), [](bool found) { return found; });
}

// Both ends of a range are included.
bool YAMLTextLines::contains(std::size_t line) const {
    return std::any_of(ranges.begin(), ranges.end(), [&](const auto& r) { return line >= r.first && line <= r.second; });
}

YAMLTextLines yamlTextLines(const YAMLNode* root) {
    YAMLTextLines lines;
    if (root) collectTextLines(*root, lines);
    return lines;
}

// Works on the resolved collection's node, keeping its tag, anchor and positions; keep receives
// nullptr as the value for sequence items, and the key and value for mapping members.
YAMLNodePtr yamlSubset(const YAMLNode& collection, const YAMLEntryFilter& keep) {
    auto subset = std::make_shared<YAMLNode>(collection.resolved());
    std::erase_if(subset->items, [&](const YAMLNodePtr& item) { return !keep(*item, nullptr); });
    std::erase_if(subset->members, [&](const auto& member) { return !keep(*member.first, member.second.get()); });
    return subset;
}

// Inserts the entries' items and members at index at, clamped to the end: at = 10 with 3 items
// appends them.
YAMLNodePtr yamlWithEntries(const YAMLNode& collection, std::size_t at, const YAMLNode& entries) {
    auto copy = std::make_shared<YAMLNode>(collection.resolved());
    const YAMLNode& added = entries.resolved();
    copy->items.insert(copy->items.begin() + static_cast<std::ptrdiff_t>(std::min(at, copy->items.size())),
                       added.items.begin(), added.items.end());
    copy->members.insert(copy->members.begin() + static_cast<std::ptrdiff_t>(std::min(at, copy->members.size())),
                         added.members.begin(), added.members.end());
    return copy;
}

}  // namespace relayden
