#pragma once
// Texts for the whole-word searches, shared by the tests that hold them against ICU's matcher:
// the edges of ICU's word boundaries and case mappings, and the prompts the server builds from
// every captured client request.

#include <string>
#include <vector>

namespace relayden::testing {

// Word boundaries beside letters beyond ASCII, digits, underscores, combining and format
// characters; case mappings that change lengths (U+0130, "ß", ligatures); the 120 characters
// between a run verb and its object at their edges; bad bytes.
const std::vector<std::string>& wordBoundaryTable();
// The prompt of every captured request, as it is and upper-cased, and pieces cut from it.
const std::vector<std::string>& capturedPromptsAndPieces();

}  // namespace relayden::testing
