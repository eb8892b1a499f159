"""Checks relay messages against cbor2, an independent CBOR implementation.

Reads lines "HEX<TAB>JSON" from the file named on the command line: our
encoding of a message and the value cbor2 should decode it to, as JSON with
byte strings written {"$bytes": HEX} and maps in field order, "type" first.
Writes one line per case: "ok" or what cbor2 decoded instead, then the value
encoded by cbor2 in the map form, the array form and with positional keys.
"""

import json
import sys

import cbor2


def from_json(pairs):
    if len(pairs) == 1 and pairs[0][0] == "$bytes":
        return bytes.fromhex(pairs[0][1])
    return dict(pairs)


def array_form(value):
    """A record as the list of its field values; nested records alike."""
    if isinstance(value, dict):
        return [array_form(v) for v in value.values()]
    if isinstance(value, list):
        return [array_form(v) for v in value]
    return value


def same(a, b):
    """Equal in value and in type all the way down, so True is not 1."""
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a.keys()) == list(b.keys()) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b


def positional_message(message):
    fields = [(k, v) for k, v in message.items() if k != "type"]
    out = {i: positional_nested(v) for i, (_, v) in enumerate(fields)}
    out["type"] = message["type"]
    return out


def positional_nested(value):
    if isinstance(value, list):
        return [positional_record(v) if isinstance(v, dict) else positional_nested(v)
                for v in value]
    return value


def positional_record(record):
    return {i: v for i, v in enumerate(record.values())}


def main():
    with open(sys.argv[1]) as cases:
        for line in cases:
            encoded, expected_json = line.rstrip("\n").split("\t")
            expected = json.loads(expected_json, object_pairs_hook=from_json)
            decoded = cbor2.loads(bytes.fromhex(encoded))
            verdict = "ok" if same(decoded, expected) else repr(decoded).replace(" ", "")
            forms = [expected, array_form(expected), positional_message(expected)]
            print(verdict, *(cbor2.dumps(form).hex() for form in forms))


if __name__ == "__main__":
    main()
