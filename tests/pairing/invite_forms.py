"""Invite texts built by an independent CBOR implementation (cbor2).

`forms` prints one "name<TAB>invite text" line per form of the fixed invite.
`write HEX` prints the invite text of the fixed invite with the fields of the
JSON object that HEX spells (hex digits of its UTF-8) put in place.
`read TEXT` prints the map that TEXT carries as JSON (byte strings as hex) and
whether cbor2 writes that map back to the very same bytes.
"""
import base64
import json
import sys

import cbor2

FIELDS = ["schema", "version", "static_pk", "name", "device", "addrs", "created_at", "expires_at"]
VALUES = {
    "schema": "UVO-PAIRING-V1",
    "version": "0.29.0",
    "static_pk": bytes(range(0xA0, 0xC0)),
    "name": "Alice's laptop",
    "device": "ThinkPad X1",
    "addrs": ["192.168.1.20:41234", "[2001:db8::5]:41234"],
    "created_at": "2026-01-01T00:00:00.123456789Z",
    "expires_at": "2026-01-01T01:00:00.123456789Z",
}


def text_of(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def head(major, length):
    if length < 24:
        return bytes([major << 5 | length])
    for extra, size in ((24, 1), (25, 2), (26, 4), (27, 8)):
        if length < 1 << (8 * size):
            return bytes([major << 5 | extra]) + length.to_bytes(size, "big")
    raise ValueError(length)


def raw_map(pairs, indefinite=False):
    body = b"".join(cbor2.dumps(k) + (v if isinstance(v, Raw) else cbor2.dumps(v)) for k, v in pairs)
    if indefinite:
        return b"\xbf" + body + b"\xff"
    return head(5, len(pairs)) + body


class Raw(bytes):
    """An item already encoded."""


def indefinite_text(text):
    data = text.encode()
    return Raw(b"\x7f" + cbor2.dumps(data[:3].decode()) + cbor2.dumps(data[3:].decode()) + b"\xff")


def pairs(**changes):
    out = [(k, VALUES[k]) for k in FIELDS]
    return [(k, changes.get(k, v)) for k, v in out]


def forms():
    shuffled = list(reversed(pairs()))
    with_type = pairs()
    with_type.insert(3, ("type", "pairing-invite"))
    extra = pairs() + [("extra", {"deep": [1, [2, [3]], {"x": None}]}), (b"raw", 1.5), (99, "skip")]
    yield "map", cbor2.dumps(dict(pairs()))
    yield "reordered", raw_map(shuffled)
    yield "indefinite_map", raw_map(pairs(), indefinite=True)
    yield "array", cbor2.dumps([VALUES[k] for k in FIELDS])
    yield "positional_keys", raw_map([(i, VALUES[k]) for i, k in enumerate(FIELDS)])
    yield "mixed_keys", raw_map([(i if i % 2 else k, VALUES[k]) for i, k in enumerate(FIELDS)])
    yield "byte_string_keys", raw_map([(k.encode(), v) for k, v in pairs()])
    yield "type_out_of_place", raw_map(with_type)
    yield "extra_keys", raw_map(extra)
    yield "trailing_bytes", cbor2.dumps(dict(pairs())) + b"\x00\xff\xfe garbage"
    yield "tagged", cbor2.dumps(cbor2.CBORTag(55799, cbor2.CBORTag(1234, dict(pairs()))))
    yield "tagged_values", raw_map([(k, cbor2.CBORTag(24 + i, v)) for i, (k, v) in enumerate(pairs())])
    yield "key_as_int_array", raw_map(pairs(static_pk=list(VALUES["static_pk"])))
    yield "indefinite_texts", raw_map(pairs(name=indefinite_text(VALUES["name"]),
                                            schema=indefinite_text(VALUES["schema"])))
    yield "indefinite_addrs", raw_map(pairs(addrs=Raw(
        b"\x9f" + b"".join(cbor2.dumps(a) for a in VALUES["addrs"]) + b"\xff")))
    # Refused forms.
    yield "name_twice", raw_map(pairs() + [("name", "Mallory")])
    yield "name_twice_positional", raw_map(pairs() + [(3, "Mallory")])
    yield "no_addrs", raw_map([p for p in pairs() if p[0] != "addrs"])
    yield "short_array", cbor2.dumps([VALUES[k] for k in FIELDS[:7]])
    yield "long_array", cbor2.dumps([VALUES[k] for k in FIELDS] + [1])
    yield "not_a_map", cbor2.dumps("UVO-PAIRING-V1")
    yield "schema_as_bytes", raw_map(pairs(schema=b"UVO-PAIRING-V1"))
    yield "key_31", raw_map(pairs(static_pk=VALUES["static_pk"][:31]))
    yield "key_byte_256", raw_map(pairs(static_pk=[256] + list(VALUES["static_pk"][1:])))
    yield "addr_as_int", raw_map(pairs(addrs=["10.0.0.1:1", 5]))
    yield "negative_key", raw_map(pairs() + [(-1, 0)])
    yield "bad_expires", raw_map(pairs(expires_at="tomorrow"))
    yield "truncated", cbor2.dumps(dict(pairs()))[:-5]
    yield "empty", b""


def read(text):
    data = base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
    item = cbor2.loads(data)
    shown = {k: (v.hex() if isinstance(v, bytes) else v) for k, v in item.items()}
    print(json.dumps({"map": shown, "keys": list(item.keys()),
                      "same_bytes": cbor2.dumps(item) == data}))


def write(hex_json):
    changes = json.loads(bytes.fromhex(hex_json).decode())
    print(text_of(raw_map(pairs(**changes))))


if __name__ == "__main__":
    if sys.argv[1] == "forms":
        for name, data in forms():
            print(name + "\t" + text_of(data))
    elif sys.argv[1] == "write":
        write(sys.argv[2])
    else:
        read(sys.argv[2])
