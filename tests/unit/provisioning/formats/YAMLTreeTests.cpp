/*
 * Checks the YAML loader behind the editing helpers: loadYAMLDocument builds a YAMLTree whose
 * nodes carry positions, scalars, mappings as ordered key and value pairs and lists as items, and
 * throws YAMLLoadError with a located message when it refuses the text. YAMLRules switch between
 * the readers of the two agents, and an optional key path plus a callback stream one list's
 * entries instead of keeping them. Around the tree, yamlEqual and yamlDocumentEquals compare
 * loaded values, and yamlTextLines tells which lines lie inside scalar text.
 */
#include "provisioning/formats/YAMLTree.h"

#include <gtest/gtest.h>

namespace relayden {
namespace {

TEST(YAMLTree, PositionsCountBytesAndLineFeeds) {
    const std::string text = "a: \"\xC3\xA9\xE2\x82\xAC\"\r\nb:\n  - x\n";
    YAMLTree document = loadYAMLDocument(text);
    // members holds key and value pairs in file order, so [1].first is the key node b.
    const YAMLNode& b = *document.root->members[1].first;
    EXPECT_EQ(b.start.line, 1u);
    EXPECT_EQ(b.start.offset, text.find("b:"));
    const YAMLNode* list = document.root->member("b");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->start.line, 2u);
    EXPECT_EQ(list->start.column, 2u);
    EXPECT_EQ(*document.root->member("a")->scalar(), "\xC3\xA9\xE2\x82\xAC");
}

// Messages give a 1-based line and column, then the reason. A key repeated under other quoting
// still counts twice, only one document is accepted, and nesting fails at the 257th opening
// bracket, so 256 levels still load.
TEST(YAMLTree, LoadErrorsSayWhere) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"a key twice", "a: 1\nb: 2\n\"a\": 3\n",
         "line 3, column 1: the key \"a\" appears twice in one mapping (lines 1 and 3)"},
        {"an unknown alias", "a: *x\n", "line 1, column 4: the alias *x names no anchor defined before it"},
        {"a second document", "a: 1\n---\nb: 2\n",
         "line 2, column 1: a second document begins here; the file must hold one"},
        {"a syntax error", "a: [1\n",
         "line 2, column 1: while parsing a flow sequence, did not find expected ',' or ']'"},
        {"nesting without end", std::string(300, '[') + std::string(300, ']'), "line 1, column 257: nested too deeply"},
    };
    for (const auto& c : cases) {
        try {
            loadYAMLDocument(c.text);
            ADD_FAILURE() << c.name << " loaded";
        } catch (const YAMLLoadError& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.name;
        }
    }
    // Text holding only comments loads without error and leaves the root null.
    EXPECT_FALSE(loadYAMLDocument("# only a comment\n").root);
}

// Equality compares loaded values: quoting style, comments, flow or block layout and aliases
// against copies do not matter, but a plain true differs from a quoted one and member order
// counts.
TEST(YAMLTree, EqualityAsLoaded) {
    auto root = [](const std::string& text) { return loadYAMLDocument(text).root; };
    EXPECT_TRUE(yamlEqual(*root("a: 'x'\nb: [1, 2]\n"), *root("a: \"x\" # c\nb:\n  - 1\n  - 2\n")));
    EXPECT_FALSE(yamlEqual(*root("a: true\n"), *root("a: 'true'\n")));
    EXPECT_FALSE(yamlEqual(*root("a: 1\nb: 2\n"), *root("b: 2\na: 1\n")));
    EXPECT_TRUE(yamlEqual(*root("d: &d [1]\nx: *d\n"), *root("d: [1]\nx: [1]\n")));
    // A few lines that stand for billions of nodes compare within bounded work.
    std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    for (char name = 'b'; name <= 'j'; ++name) {
        const std::string alias = std::string("*") + static_cast<char>(name - 1);
        laughs += std::string(1, name) + ": &" + name + " [" + alias;
        for (int i = 1; i < 10; ++i) laughs += ", " + alias;
        laughs += "]\n";
    }
    // Identical text compares unequal here: past the work bound the answer is false, not an
    // exhaustive check.
    EXPECT_FALSE(yamlEqual(*root(laughs), *root(laughs)));
}


// Each agent's reader: PyYAML (Aider) keeps the last of a key given twice; Continue's
// reads YAML 1.2, where NEL, LS and PS are text and a tab may follow the "-" of a scalar.
TEST(YAMLTree, ReadAsEachAgentReads) {
    // Each designated initializer sets one field; every other YAMLRules field keeps its default.
    const YAMLRules pyyaml{.repeatedKeys = true}, yaml12{.yaml12 = true};
    struct Case {
        const char* name;
        std::string text;
        YAMLRules rules;
        std::string error;  // empty: loads
    };
    // An expected error is matched as a prefix of the message, so some rows pin only the position.
    const Case cases[] = {
        {"a key twice, last wins", "a: 1\nb: 2\na: 3\n", pyyaml, ""},
        {"a key twice, refused", "a: 1\na: 3\n", yaml12, "line 2, column 1: the key \"a\" appears twice"},
        {"a tab after a dash", "a:\n-\tx\n-  \t y\n", yaml12, ""},
        {"a tab after a dash in YAML 1.1", "a:\n-\tx\n", pyyaml, "line 2, column 2: "},
        {"a tab before an entry's mapping", "a:\n  -\tb: 1\n    c: 2\n", yaml12,
         "line 2, column 5: a tab stands where this entry's indentation is"},
        {"a tab before an entry's list", "-\t- x\n", yaml12, "line 1, column 3: a tab stands"},
        {"a tab before a flow list", "-\t[x, y]\n", yaml12, ""},
        {"LS and PS in text and comments", "# a\u2028b\nk: x\u2028y\u2029z # c\u2028d\nl: 1\n", yaml12, ""},
        {"NEL in text", "k: x\u0085y\nl: 1\n", yaml12, ""},
        {"LS in YAML 1.1", "k: x\u2028y\nl: 1\n", pyyaml, "line 2, column 1: "},
    };
    // A row expecting an error fails when nothing is thrown or the message does not start with it;
    // a row expecting success fails on any YAMLLoadError.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            YAMLTree document = loadYAMLDocument(c.text, c.rules);
            EXPECT_EQ(c.error, "");
        } catch (const YAMLLoadError& error) {
            EXPECT_EQ(std::string(error.what()).rfind(c.error, 0), 0u) << error.what();
            EXPECT_NE(c.error, "") << error.what();
        }
    }
    // Under the repeated-keys rule the later value replaces the earlier one.
    EXPECT_EQ(*loadYAMLDocument("a: 1\nb: 2\na: 3\n", pyyaml).root->member("a")->scalar(), "3");
    // A tab after the dash, alone or behind spaces, separates under YAML 1.2: both entries load
    // and the second reads y without the whitespace.
    const YAMLTree listed = loadYAMLDocument("a:\n-\tx\n-  \t y\n", yaml12);
    EXPECT_EQ(listed.root->member("a")->items.size(), 2u);
    EXPECT_EQ(*listed.root->member("a")->items[1]->scalar(), "y");
    const YAMLTree separated = loadYAMLDocument("k: x\u2028y\nl: 1\n", yaml12);
    ASSERT_EQ(separated.root->members.size(), 2u);
    EXPECT_EQ(separated.root->members[1].first->start.line, 1u);
}

// A text compared with a tree while it is read, without a tree of its own.
TEST(YAMLTree, ComparedWhileRead) {
    auto root = [](const std::string& text) { return loadYAMLDocument(text).root; };
    // expected anchors c and aliases it from e, so matching goes by value: a text writing e out in
    // full matches, one where e aliases b does not.
    const auto expected = root("a: 'x'\nb: [1, 2]\nc: &c {d: 1}\ne: *c\n");
    struct Case {
        const char* name;
        std::string text;
        bool equal;
    };
    const Case cases[] = {
        {"other styles, comments", "a: \"x\" # c\nb:\n  - 1\n  - 2\nc:\n  d: 1\ne:\n  d: 1\n", true},
        {"an alias of its own", "a: 'x'\nb: &b [1, 2]\nc: {d: 1}\ne: {d: 1}\n", true},
        {"a value changed", "a: 'y'\nb: [1, 2]\nc: {d: 1}\ne: {d: 1}\n", false},
        {"plain and quoted differ", "a: x\nb: [1, 2]\nc: {d: 1}\ne: {d: 1}\n", false},
        {"an item more", "a: 'x'\nb: [1, 2, 3]\nc: {d: 1}\ne: {d: 1}\n", false},
        {"a member fewer", "a: 'x'\nb: [1, 2]\nc: {d: 1}\n", false},
        {"an alias that stands for another value", "a: 'x'\nb: &b [1, 2]\nc: {d: 1}\ne: *b\n", false},
        {"no document", "# nothing\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(yamlDocumentEquals(c.text, expected.get()), c.equal) << c.name;
    // A null tree stands for no document: it matches text with only comments and nothing else.
    EXPECT_TRUE(yamlDocumentEquals("# nothing\n", nullptr));
    EXPECT_FALSE(yamlDocumentEquals("a: 1\n", nullptr));
    // Texts the loader refuses throw instead of comparing unequal.
    EXPECT_THROW(yamlDocumentEquals("a: x\n---\nb: 1\n", root("a: x\n").get()), YAMLLoadError);
    EXPECT_THROW(yamlDocumentEquals("a: *x\n", root("a: 1\n").get()), YAMLLoadError);
}

// A status over a large file: the list's entries are shown one by one, whole, and the
// tree keeps the way to the list and what an alias may name, never the rest of the file.
TEST(YAMLTree, AStreamedLoadKeepsOnlyTheWayToItsList) {
    const std::string text = "name: Mine\nrules:\n  - Be brief\n  - Say why\nx-list: &l\n  - a: 1\nmodels:\n"
                             "  - name: m\n    roles: [chat]\n  - *l\n";
    std::vector<std::string> seen;
    // The key list names the path to the streamed list; the callback sees each entry of models
    // while loading, alias entries included.
    YAMLTree document = loadYAMLDocument(text, {}, {"models"}, [&](const YAMLNode& entry) {
        // resolved() comes first because an alias entry is no mapping itself; *l resolves to the
        // one-item x-list, reported as "alias of 1".
        const YAMLNode* name = entry.resolved().kind == YAMLNode::Kind::mapping ? entry.member("name") : nullptr;
        seen.push_back(name ? std::string(*name->scalar()) : "alias of " + std::to_string(entry.resolved().items.size()));
        if (name) {
            EXPECT_EQ(entry.member("roles")->items.size(), 1u);
        }
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"m", "alias of 1"}));
    const YAMLNode& root = *document.root;
    // All four keys stay and name keeps its scalar, but rules and the streamed models come back
    // empty, while the anchored x-list, which an alias may name, keeps its item.
    ASSERT_EQ(root.members.size(), 4u);
    EXPECT_EQ(*root.member("name")->scalar(), "Mine");
    EXPECT_TRUE(root.member("rules")->items.empty());
    EXPECT_EQ(root.member("x-list")->items.size(), 1u);
    EXPECT_TRUE(root.member("models")->items.empty());
}

// Lines inside a scalar's text are no comments: "# relayden-start" there is the user's text.
TEST(YAMLTree, TextLinesOfScalars) {
    const std::string text = "rules:\n  - |\n    # relayden-start\n    Be brief\n  - \"a\n    # b\"\n# c\n";
    const YAMLTree document = loadYAMLDocument(text);
    const YAMLTextLines lines = yamlTextLines(document.root.get());
    for (std::size_t line : {2u, 3u, 5u}) EXPECT_TRUE(lines.contains(line)) << line;
    for (std::size_t line : {0u, 1u, 4u, 6u}) EXPECT_FALSE(lines.contains(line)) << line;
}

}  // namespace
}  // namespace relayden
