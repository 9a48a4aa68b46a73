/*
 * Builds two corpora for other tests, each once on first call through a function-local static
 * initialised by a lambda, and hands out a reference to it. `wordBoundaryTable` lists phrases
 * about verbs, objects and word edges, then adds generated runs where 117 to 124 characters lie
 * between "run" and "test". `capturedPromptsAndPieces` reads the captured request fixtures in name
 * order and turns each body into a prompt with the chat, responses or legacy completion
 * preparation, picked by its path. It then adds each prompt's upper-case form and 400-byte slices
 * that start and end on character starts.
 */
#include "unit/support/WordPromptCorpus.h"

#include <algorithm>
#include <filesystem>

#include "openai/ChatRequestPreparation.h"
#include "openai/LegacyCompletionRequest.h"
#include "openai/ResponsesRequest.h"
#include "support/CompilerWarnings.h"
#include "support/JSONWriter.h"
#include "support/Text.h"
#include "testlib/TestSupport.h"

namespace relayden::testing {

namespace {

// Repeats `s` `n` times, and `n` = 0 gives "".
std::string times(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// A run verb, then `between`, then a run object.
std::string spaced(std::string_view between) { return "run" + std::string(between) + "test"; }

// Where a character starts, at or after `at`.
std::size_t characterStart(const std::string& s, std::size_t at) {
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
    // Past the end, `at` comes back unchanged, even when it is beyond `s.size()`. The caller
    // relies on `substr` to clamp the length.
    return at;
}

}  // namespace

const std::vector<std::string>& wordBoundaryTable() {
    static const std::vector<std::string> table = [] {
        std::vector<std::string> t = {
            "", "hello", "run", "run the test", "RUN THE TEST", "Run the Test suite", "run the tests",
            "rerun the test", "run_the test", "run2 the test", "run 2test", "run test_", "run test2", "test run",
            // Combining and format characters: no boundary at them, looked past before a word.
            "run\u0301 test", "\u0301run test", "ru\u0301n test", "run \u0301test", "run test\u0301", "e\u0301run test",
            "run\u200D test", "\u200Drun test", "run\u00AD test", "run\u00ADtest", "\u00ADrun \u00ADtest",
            "run \u200Btest", "run\u200Ctest", "run \u0301\u200Dtest",
            // Case mappings that change lengths or reach ASCII.
            "\u0130run test", "run\u0130 test", "run \u0130test", "\u0130 run test", "t\u0130 run", "run the te\u0130st",
            "ma\u212Ae the app", "MA\u212AE THE APP", "run the \u212Aeep", "STRASSE run stra\u00DFe test",
            "\u00DF run test", "run te\u00DFt", "run te\u017Ft", "\u017Ftart the shell", "\uFB06art the shell",
            "\uFB05art the shell", "START THE \u1E9EHELL", "run the \uFB01le", "show the \uFB01le folder",
            "\u03A3\u03A3 run test \u03A3", "ru\u0149 test", "launc\u1E96 the shell", "run the tes\u1E97",
            // Letters beyond ASCII beside words; other separators.
            "\u00E9run test", "run\u00E9 test", "run test\u00E9", "\u65E5\u672Crun test", "run\u65E5\u672C test",
            "run \u65E5\u672Ctest", "\u65E5\u672C run \u65E5\u672C test", "run\u3002test",
            "\U0001F642run\U0001F642test\U0001F642", "run\ttest", "run\ntest", "run\r\ntest", "run\u00A0test",
            "run\u2028test",
            // Words of two parts.
            "set up the app", "SET UP THE APP", "set  up the app", "set-up the app", "setup the app",
            "set\u0301 up the app", "set \u0301up the app", "set\u00A0up the app", "\u0301set up", "set up\u0301 app",
            "look at the file", "look  at the file", "lookat the file", "LOOK AT the repo", "look at",
            "look\tat the file", "\u017Fet up the app", "look a\u0301t the file", "set up", "xset up", "set upx",
            // Bad bytes.
            "run \xFF test", "\xC3run test", "run\xC3 test", "run \xE2\x82 test", "run \xC0\xAF test",
            // Other kinds of work, where each is named, and the texts of a tool-result turn.
            "show the FILE", "show /tmp", "list ~", "check the Wor\u212Aspace", "open the proj\u0130ect",
            "find the \uFB01le", "LOCAL TOOL RESULT: x", "Local Tool Result: x",
            "the above tool calls HAVE been executed. continue your response based on these results.",
            "fix the bug", "FIX THE BUG", "build the app", "scaffold a vite project", "review where the repo is",
            "grep for todo in the file", "make a react component", "check the repo, then run the build",
            "Please RUN it in a Terminal", "LAUNCH the dev SERVER", "execute the command", "start the server",
        };
        // The 120 characters between a run verb and its object, at their edges, in fillers of
        // every kind: a character beyond the BMP, one that lower-cases to two, a letter that folds
        // to two, a combining mark before the object, bad bytes that stand for one or more
        // replacement characters.
        RELAYDEN_GCC12_STRING_INSERT_BEGIN
        for (std::size_t n : {117, 118, 119, 120, 121, 122}) {
            // Each `n` from 117 to 122 sets how many characters the filler counts between "run"
            // and "test". For example, " " + 116 "é" + " " is 118 characters but 234 bytes.
            t.push_back(spaced(std::string(n, ' ')));
            t.push_back(spaced(" " + times("\u00E9", n - 2) + " "));
            t.push_back(spaced(" " + times("\U0001F642", n - 2) + " "));
            t.push_back(spaced(" " + times("\u00DF", n - 2) + " "));
            t.push_back(spaced(" " + times("\u212A", n - 2) + " "));
            t.push_back(spaced(std::string(n - 1, ' ') + "\u0301"));
            t.push_back(spaced(std::string(n - 1, ' ') + "\xE2\x82"));
            t.push_back(spaced(std::string(n - 1, ' ') + "\xF0\x9F\x99"));
            t.push_back(spaced(std::string(n - 3, ' ') + "\xED\xA0\x80"));
            t.push_back(spaced(std::string(n - 2, ' ') + "\xC0\xAF"));
        }
        for (std::size_t k : {58, 59, 60, 61}) t.push_back(spaced(" " + times("\u0130", k) + " "));
        RELAYDEN_GCC12_STRING_INSERT_END
        t.push_back("run " + times("a ", 100) + "run test");
        // 130 spaces separate "run" from "start", while "start" and "shell" are only 5 apart.
        t.push_back("run" + std::string(130, ' ') + "start" + std::string(5, ' ') + "shell");
        t.push_back("run" + std::string(130, ' ') + "shell, then start the shell");
        return t;
    }();
    return table;
}

const std::vector<std::string>& capturedPromptsAndPieces() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> prompts;
        std::vector<std::string> files;
        // `directory_iterator` gives no fixed order, so the names are sorted to keep the corpus
        // the same from run to run.
        for (const auto& entry : std::filesystem::directory_iterator(fixturePath("captures")))
            if (entry.path().extension() == ".jsonl") files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        for (const auto& file : files)
            for (const auto& request : readCapture(file)) {
                const JSONValue* body = request.get("body");
                const std::string* path = request.getString("path");
                // A request without an object body or a string path is skipped.
                if (!body || !body->isObject() || !path) continue;
                // The body is written back out as compact JSON, because the preparation functions
                // parse request text.
                const std::string bodyText = *JSONWriter::write(*body, JSONStyle::compact());
                try {
                    namespace OC = OpenAICompatibility;
                    // Only these three paths produce prompts. A body that preparation throws on is
                    // caught below and adds nothing.
                    if (*path == "/v1/chat/completions") prompts.push_back(OC::prepareChatRequest(bodyText).prompt);
                    if (*path == "/v1/responses") prompts.push_back(OC::prepareResponsesRequest(bodyText).prompt);
                    if (*path == "/v1/completions") prompts.push_back(OC::prepareCompletionRequest(bodyText).prompt);
                } catch (...) {
                    // A body the server refuses has no prompt.
                }
            }
        std::vector<std::string> out;
        for (const auto& prompt : prompts) {
            out.push_back(prompt);
            out.push_back(text::upper(prompt));
            // A slice starts every 1500 bytes and is about 400 bytes long, with both ends moved
            // forward to character starts. For a 3200-byte prompt, the slices start at 0, 1500 and
            // 3000, and the last end (3400) is clamped to the prompt's size by `substr`.
            for (std::size_t at = 0; at < prompt.size(); at += 1500) {
                std::size_t begin = characterStart(prompt, at), end = characterStart(prompt, at + 400);
                out.push_back(prompt.substr(begin, end - begin));
            }
        }
        return out;
    }();
    return texts;
}

}  // namespace relayden::testing
