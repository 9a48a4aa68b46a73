#include "provisioning/formats/YAMLTree.h"

#include <yaml.h>

#include <algorithm>
#include <map>

namespace relayden {

namespace {

constexpr std::size_t kMaxDepth = 256;
// Aliases can make a small text stand for a huge tree; comparing it stops here.
constexpr std::size_t kComparisonBudget = 1'000'000;

// libyaml counts characters and knows more line breaks than LF; the line edits count
// bytes and LF.
class Positions {
public:
    explicit Positions(std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) characterOffsets_.push_back(i);
            if (text[i] == '\n') lineStarts_.push_back(i + 1);
        }
        characterOffsets_.push_back(text.size());
    }

    YAMLMark mark(const yaml_mark_t& m) const {
        YAMLMark out;
        out.offset = characterOffsets_[std::min(m.index, characterOffsets_.size() - 1)];
        auto after = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), out.offset);
        out.line = static_cast<std::size_t>(after - lineStarts_.begin()) - 1;
        out.column = out.offset - lineStarts_[out.line];
        return out;
    }

private:
    std::vector<std::size_t> characterOffsets_;
    std::vector<std::size_t> lineStarts_{0};
};

std::string text(const yaml_char_t* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

struct Parser {
    yaml_parser_t parser;
    Parser() { yaml_parser_initialize(&parser); }
    ~Parser() { yaml_parser_delete(&parser); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
};

struct Event {
    yaml_event_t event;
    ~Event() { yaml_event_delete(&event); }
};

struct OpenCollection {
    std::shared_ptr<YAMLNode> node;
    YAMLNodePtr pendingKey;
    std::map<std::string, std::size_t, std::less<>> keyLines;  // scalar keys seen, with their lines
};

class Builder {
public:
    explicit Builder(const Positions& positions) : positions_(positions) {}

    void startDocument(const yaml_event_t& e) {
        documents_.emplace_back();
        anchors_.clear();
        if (!e.data.document_start.implicit) documents_.back().startMarkerLine = positions_.mark(e.start_mark).line;
    }

    void endDocument(const yaml_event_t& e) {
        if (!e.data.document_end.implicit) documents_.back().endMarkerLine = positions_.mark(e.start_mark).line;
    }

    void scalar(const yaml_event_t& e) {
        auto node = make(YAMLNode::Kind::scalar, e, text(e.data.scalar.tag), text(e.data.scalar.anchor));
        node->value.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        node->plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        node->end = positions_.mark(e.end_mark);
        add(node);
    }

    void alias(const yaml_event_t& e) {
        auto node = make(YAMLNode::Kind::alias, e, "", "");
        node->value = text(e.data.alias.anchor);
        auto found = anchors_.find(node->value);
        if (found == anchors_.end())
            throw YAMLLoadError(node->start.line + 1, node->start.column + 1,
                                "the alias *" + node->value + " names no anchor defined before it");
        node->target = found->second;
        node->end = positions_.mark(e.end_mark);
        add(node);
    }

    void open(const yaml_event_t& e, YAMLNode::Kind kind) {
        const bool sequence = kind == YAMLNode::Kind::sequence;
        auto node = make(kind, e, text(sequence ? e.data.sequence_start.tag : e.data.mapping_start.tag),
                         text(sequence ? e.data.sequence_start.anchor : e.data.mapping_start.anchor));
        node->flow = sequence ? e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                              : e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
        if (open_.size() == kMaxDepth)
            throw YAMLLoadError(node->start.line + 1, node->start.column + 1, "nested too deeply");
        open_.push_back({node, nullptr, {}});
    }

    void close(const yaml_event_t& e) {
        std::shared_ptr<YAMLNode> node = std::move(open_.back().node);
        open_.pop_back();
        node->end = positions_.mark(e.end_mark);
        add(node);
    }

    std::vector<YAMLTree> take() { return std::move(documents_); }

private:
    std::shared_ptr<YAMLNode> make(YAMLNode::Kind kind, const yaml_event_t& e, std::string tag, std::string anchor) {
        auto node = std::make_shared<YAMLNode>();
        node->kind = kind;
        node->tag = std::move(tag);
        node->anchor = std::move(anchor);
        node->start = positions_.mark(e.start_mark);
        return node;
    }

    // An anchor names its node from the end of the node on, so no node can contain itself.
    void add(const std::shared_ptr<YAMLNode>& node) {
        if (!node->anchor.empty()) anchors_[node->anchor] = node;
        if (open_.empty()) {
            documents_.back().root = node;
            return;
        }
        OpenCollection& parent = open_.back();
        if (parent.node->kind == YAMLNode::Kind::sequence) {
            parent.node->items.push_back(node);
        } else if (!parent.pendingKey) {
            if (auto key = node->scalar()) {
                auto [seen, fresh] = parent.keyLines.emplace(std::string(*key), node->start.line);
                if (!fresh)
                    throw YAMLLoadError(node->start.line + 1, node->start.column + 1,
                                        "the key \"" + std::string(*key) + "\" appears twice in one mapping (lines " +
                                            std::to_string(seen->second + 1) + " and " +
                                            std::to_string(node->start.line + 1) + ")");
            }
            parent.pendingKey = node;
        } else {
            parent.node->members.emplace_back(std::move(parent.pendingKey), node);
            parent.pendingKey = nullptr;
        }
    }

    const Positions& positions_;
    std::vector<YAMLTree> documents_;
    std::vector<OpenCollection> open_;
    std::map<std::string, YAMLNodePtr, std::less<>> anchors_;
};

bool equal(const YAMLNode& left, const YAMLNode& right, std::size_t& budget) {
    if (budget == 0) return false;
    --budget;
    const YAMLNode& a = left.resolved();
    const YAMLNode& b = right.resolved();
    if (a.kind != b.kind || a.tag != b.tag) return false;
    switch (a.kind) {
        case YAMLNode::Kind::scalar:
            return a.value == b.value && a.plain == b.plain;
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

}  // namespace

YAMLLoadError::YAMLLoadError(std::size_t line, std::size_t column, const std::string& reason)
    : std::runtime_error("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + reason),
      line_(line),
      column_(column) {}

bool YAMLNode::isNull() const {
    const YAMLNode& node = resolved();
    if (node.kind != Kind::scalar || !node.plain || !node.tag.empty()) return false;
    return node.value.empty() || node.value == "~" || node.value == "null" || node.value == "Null" ||
           node.value == "NULL";
}

std::optional<std::string_view> YAMLNode::scalar() const {
    const YAMLNode& node = resolved();
    if (node.kind != Kind::scalar) return std::nullopt;
    return std::string_view(node.value);
}

std::optional<std::size_t> YAMLNode::memberIndex(std::string_view key) const {
    const YAMLNode& node = resolved();
    for (std::size_t i = 0; i < node.members.size(); ++i)
        if (node.members[i].first->scalar() == key) return i;
    return std::nullopt;
}

const YAMLNode* YAMLNode::member(std::string_view key) const {
    auto index = memberIndex(key);
    return index ? resolved().members[*index].second.get() : nullptr;
}

std::vector<YAMLTree> loadYAML(std::string_view source) {
    Positions positions(source);
    Parser p;
    yaml_parser_set_input_string(&p.parser, reinterpret_cast<const unsigned char*>(source.data()), source.size());
    Builder builder(positions);
    for (;;) {
        Event e;
        if (!yaml_parser_parse(&p.parser, &e.event)) {
            YAMLMark at = positions.mark(p.parser.problem_mark);
            std::string reason = p.parser.problem ? p.parser.problem : "unreadable";
            if (p.parser.context) reason = std::string(p.parser.context) + ", " + reason;
            throw YAMLLoadError(at.line + 1, at.column + 1, reason);
        }
        switch (e.event.type) {
            case YAML_DOCUMENT_START_EVENT:
                builder.startDocument(e.event);
                break;
            case YAML_DOCUMENT_END_EVENT:
                builder.endDocument(e.event);
                break;
            case YAML_SCALAR_EVENT:
                builder.scalar(e.event);
                break;
            case YAML_ALIAS_EVENT:
                builder.alias(e.event);
                break;
            case YAML_SEQUENCE_START_EVENT:
                builder.open(e.event, YAMLNode::Kind::sequence);
                break;
            case YAML_MAPPING_START_EVENT:
                builder.open(e.event, YAMLNode::Kind::mapping);
                break;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                builder.close(e.event);
                break;
            case YAML_STREAM_END_EVENT:
                return builder.take();
            default:
                break;
        }
    }
}

YAMLTree loadYAMLDocument(std::string_view text) {
    std::vector<YAMLTree> documents = loadYAML(text);
    if (documents.empty()) return {};
    if (documents.size() > 1) {
        const YAMLMark& second = documents[1].root->start;
        throw YAMLLoadError(documents[1].startMarkerLine.value_or(second.line) + 1, 1,
                            "a second document begins here; the file must hold one");
    }
    return std::move(documents.front());
}

const YAMLNode* loadedYAMLRoot(std::string_view text, YAMLTree& holder, YAMLNode::Kind kind) {
    try {
        holder = loadYAMLDocument(text);
    } catch (const YAMLLoadError&) {
        return nullptr;
    }
    return holder.root && holder.root->resolved().kind == kind ? &holder.root->resolved() : nullptr;
}

bool yamlEqual(const YAMLNode& a, const YAMLNode& b) {
    std::size_t budget = kComparisonBudget;
    return equal(a, b, budget);
}

YAMLNodePtr yamlSubset(const YAMLNode& collection, const YAMLEntryFilter& keep) {
    auto subset = std::make_shared<YAMLNode>(collection.resolved());
    std::erase_if(subset->items, [&](const YAMLNodePtr& item) { return !keep(*item, nullptr); });
    std::erase_if(subset->members, [&](const auto& member) { return !keep(*member.first, member.second.get()); });
    return subset;
}

}  // namespace relayden
