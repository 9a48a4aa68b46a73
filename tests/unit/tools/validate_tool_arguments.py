"""Checks tool-call arguments against the client's own JSON schema.

Reads a JSON file holding [{"label", "schema", "instance"}, ...] and prints one
line per argument object that the schema rejects; prints nothing when all pass.
"""
import json
import sys

import jsonschema


def main(path):
    with open(path, encoding="utf-8") as handle:
        items = json.load(handle)
    for item in items:
        schema = item["schema"]
        validator = jsonschema.validators.validator_for(schema, default=jsonschema.Draft202012Validator)
        errors = sorted(validator(schema).iter_errors(item["instance"]), key=lambda e: list(e.path))
        for error in errors:
            print(f"{item['label']}: {error.message}")
    print(f"checked {len(items)}")


if __name__ == "__main__":
    main(sys.argv[1])
