/*
 * Runs libyaml's event parser over the whole text and returns true only when it reaches the
 * stream-end event without an error. Each event is freed as it arrives, and the parser is deleted
 * once it has been initialized.
 */
#include "provisioning/YAMLSyntax.h"

#include <yaml.h>

namespace relayden {

bool yamlParses(std::string_view text) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return false;
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    bool ok = true;
    for (;;) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event)) {
            ok = false;
            break;
        }
        const bool done = event.type == YAML_STREAM_END_EVENT;
        yaml_event_delete(&event);
        if (done) break;
    }
    yaml_parser_delete(&parser);
    return ok;
}

}  // namespace relayden
