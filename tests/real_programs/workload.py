"""Works through a slice of Python's standard library, allocating heavily,
and checks what it computes. Usage: python3.11 workload.py SCALE. Each check
prints "ok: ..." or "FAIL: ..."; the other lines are results that must not
change from one allocator to another (run with PYTHONHASHSEED fixed)."""

import collections
import concurrent.futures
import csv
import dataclasses
import datetime
import decimal
import difflib
import fractions
import heapq
import io
import itertools
import json
import random
import re
import statistics
import struct
import sys
import textwrap
import xml.etree.ElementTree as ET
import zlib

SCALE = int(sys.argv[1]) if len(sys.argv) > 1 else 1


def check(name, good):
    print(("ok: " if good else "FAIL: ") + name)


rng = random.Random(20261220)

# JSON: a document of nested records, written and read back.
records = [
    {
        "id": i,
        "name": f"item-{i}",
        "tags": [f"t{(i * j) % 17}" for j in range(i % 5)],
        "price": round(rng.uniform(1, 500), 2),
        "nested": {"a": i % 3, "b": [i, i * 2, {"c": str(i)}]},
    }
    for i in range(20000 * SCALE)
]
encoded = json.dumps(records, sort_keys=True)
decoded = json.loads(encoded)
check("json round trip", decoded == records)
print("json", len(encoded), zlib.crc32(encoded.encode()))

# Regular expressions over generated text.
words = ["".join(rng.choice("abcdefghij") for _ in range(rng.randint(2, 9))) for _ in range(40000 * SCALE)]
text = " ".join(words)
pattern = re.compile(r"\b([a-e]+)([f-j]*)\b")
matches = pattern.findall(text)
substituted = pattern.sub(lambda m: m.group(1).upper() + str(len(m.group(2))), text)
vocabulary = set(words)
check("regex matches are words", all(a + b in vocabulary for a, b in matches))
print("regex", len(matches), len(substituted), zlib.crc32(substituted.encode()))

# Counting, heaps, grouping and combinatorics.
counts = collections.Counter(words)
top = counts.most_common(5)
print("common", top)
check("counter totals", sum(counts.values()) == len(words))
heap = [(len(w), w) for w in words]
heapq.heapify(heap)
smallest = [heapq.heappop(heap) for _ in range(10)]
check("heap order", smallest == sorted(smallest))
grouped = {k: len(list(g)) for k, g in itertools.groupby(sorted(words, key=len), key=len)}
print("lengths", sorted(grouped.items()))
pairs = sum(1 for a, b in itertools.combinations(range(300 * SCALE), 2) if (a * b) % 7 == 3)
print("pairs", pairs)
dq = collections.deque(maxlen=1000)
for w in words:
    dq.append(w)
print("deque", len(dq), dq[0], dq[-1])

# Exact arithmetic.
harmonic = sum(fractions.Fraction(1, n) for n in range(1, 300 * SCALE))
print("harmonic", harmonic.numerator % 1000003, harmonic.denominator % 1000003)
decimal.getcontext().prec = 60
root2 = decimal.Decimal(2).sqrt()
check("decimal sqrt", abs(root2 * root2 - 2) < decimal.Decimal("1e-55"))
print("decimal", str(root2)[:40])
big = 1
for i in range(1, 2000 * SCALE):
    big *= i
print("factorial bits", big.bit_length(), big % 1000000007)
values = [rng.gauss(100, 15) for _ in range(50000 * SCALE)]
print("stats", round(statistics.mean(values), 6), round(statistics.pstdev(values), 6), round(statistics.median(values), 6))

# Text: wrapping, differences, CSV and binary packing.
paragraph = " ".join(words[:3000])
wrapped = textwrap.fill(paragraph, width=72)
print("wrapped", wrapped.count("\n"), zlib.crc32(wrapped.encode()))
left = words[:2000]
right = [w if i % 9 else w[::-1] for i, w in enumerate(left)]
diff = list(difflib.unified_diff(left, right, lineterm="", n=1))
print("diff", len(diff), diff[3] if len(diff) > 3 else "")
buffer = io.StringIO()
writer = csv.writer(buffer)
for r in records[:5000]:
    writer.writerow([r["id"], r["name"], r["price"], ";".join(r["tags"])])
rows = list(csv.reader(io.StringIO(buffer.getvalue())))
check("csv round trip", [int(r[0]) for r in rows] == [r["id"] for r in records[:5000]])
packed = b"".join(struct.pack("<IdH", r["id"], r["price"], len(r["tags"])) for r in records)
check("struct round trip", struct.unpack_from("<IdH", packed, 14 * 123)[0] == 123)
compressed = zlib.compress(packed, 6)
check("zlib round trip", zlib.decompress(compressed) == packed)
print("packed", len(packed), len(compressed))

# XML: a tree built, serialised and parsed again.
root = ET.Element("catalog")
for r in records[: 4000 * SCALE]:
    item = ET.SubElement(root, "item", id=str(r["id"]))
    ET.SubElement(item, "name").text = r["name"]
    ET.SubElement(item, "price").text = str(r["price"])
xml_bytes = ET.tostring(root)
parsed = ET.fromstring(xml_bytes)
check("xml round trip", len(parsed) == 4000 * SCALE and parsed[7].find("name").text == "item-7")
print("xml", len(xml_bytes), zlib.crc32(xml_bytes))


# Objects: dataclasses and dates, made and dropped in bulk.
@dataclasses.dataclass(order=True)
class Event:
    when: datetime.datetime
    title: str
    weight: int


start = datetime.datetime(2026, 1, 1)
events = [Event(start + datetime.timedelta(minutes=rng.randint(0, 500000)), f"event {i}", i % 11) for i in range(30000 * SCALE)]
events.sort()
check("events sorted", all(a <= b for a, b in zip(events, events[1:])))
print("events", events[0].when.isoformat(), events[-1].when.isoformat(), sum(e.weight for e in events))


# Threads: the same work in a pool, results taken in order.
def chunk_digest(n):
    data = [str(i * n) for i in range(5000)]
    return zlib.crc32(",".join(sorted(data)).encode())


with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
    digests = list(pool.map(chunk_digest, range(1, 40 * SCALE)))
check("threads agree with one thread", digests == [chunk_digest(n) for n in range(1, 40 * SCALE)])
print("threads", zlib.crc32(str(digests).encode()))
