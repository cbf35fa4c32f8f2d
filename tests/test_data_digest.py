#!/usr/bin/env python3
"""Recomputes the digest of idbench's whole test data, independently of the C++ code.

MT19937 is written out here from its published definition (Matsumoto and Nishimura,
1998), not taken from a library. The data follow the draw order the program uses:
per string one draw for the length (r % 118 + 10) and one per letter ('a' + r % 25),
1000 strings, then 1,000,000 indices (r % 1000).

The digest is 64-bit FNV-1a over the pool strings in order, each followed by a line
feed, then the indices in order, each in decimal followed by a line feed. The ID run's
first pass is that last part alone: a string's ID is its position in the pool, so each
item's line is its index.

    tests/test_data_digest.py                    prints both digests
    tests/test_data_digest.py --check FILE...    checks that FILEs pin them, each once
"""

import re
import sys


def mt19937(seed):
    """Yields the generator's 32-bit outputs."""
    state = [seed & 0xFFFFFFFF]
    for i in range(1, 624):
        state.append((1812433253 * (state[-1] ^ (state[-1] >> 30)) + i) & 0xFFFFFFFF)
    index = 624
    while True:
        if index == 624:
            for i in range(624):
                y = (state[i] & 0x80000000) | (state[(i + 1) % 624] & 0x7FFFFFFF)
                state[i] = state[(i + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
            index = 0
        y = state[index]
        index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        yield y


def test_data():
    draws = mt19937(5489)
    pool = []
    for _ in range(1000):
        length = next(draws) % 118 + 10
        pool.append(bytes(0x61 + next(draws) % 25 for _ in range(length)))
    indices = [next(draws) % 1000 for _ in range(1_000_000)]
    return pool, indices


def fnv1a64(chunks):
    digest = 0xCBF29CE484222325
    for chunk in chunks:
        for byte in chunk:
            digest = ((digest ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return digest


def digests():
    """Each pinned constant's name and its digest, computed here."""
    pool, indices = test_data()
    id_pass = "".join(f"{index}\n" for index in indices).encode()
    return {
        "kTestDataDigest": fnv1a64([b"".join(text + b"\n" for text in pool), id_pass]),
        "kFirstIdPassDigest": fnv1a64([id_pass]),
    }


def main(argv):
    computed = {name: f"0x{digest:016x}" for name, digest in digests().items()}
    if len(argv) == 1:
        for name, digest in computed.items():
            print(name, digest)
        return 0
    if len(argv) >= 3 and argv[1] == "--check":
        sources = ""
        for path in argv[2:]:
            with open(path, encoding="utf-8") as source:
                sources += source.read()
        wrong = 0
        for name, digest in computed.items():
            pinned = re.findall(rf"\b{name}\s*=\s*(0x[0-9a-fA-F]+)", sources)
            if [value.lower() for value in pinned] == [digest]:
                print(f"{name} pinned as {digest}, as computed here")
            else:
                print(
                    f"{name} pinned as {pinned or 'nothing'}, computed here: {digest}",
                    file=sys.stderr,
                )
                wrong += 1
        return 1 if wrong else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
