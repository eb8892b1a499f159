"""The independent side of the CBOR interop tests, on Debian's python3-cbor2.

Reads one request per line from stdin and answers one line per request:
  E <tab> python-expression          -> hex of cbor2.dumps(value)
  D <tab> hex <tab> python-expression -> "ok" when cbor2.loads(bytes) equals the
                                         value in type and content, else its repr
"""
import math
import sys

import cbor2
from cbor2 import CBORSimpleValue, CBORTag, undefined  # noqa: F401 (used by eval)


def same(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return (math.isnan(a) and math.isnan(b)) or a == b
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a.keys()) == list(b.keys()) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, CBORTag):
        return a.tag == b.tag and same(a.value, b.value)
    return a == b


for line in sys.stdin:
    parts = line.rstrip("\n").split("\t")
    if parts[0] == "E":
        print(cbor2.dumps(eval(parts[1])).hex())
    elif parts[0] == "D":
        decoded = cbor2.loads(bytes.fromhex(parts[1]))
        print("ok" if same(decoded, eval(parts[2])) else repr(decoded))
    else:
        print("bad request")
    sys.stdout.flush()
