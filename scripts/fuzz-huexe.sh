#!/usr/bin/env bash
# Builds the HuEXE loader's libFuzzer target with clang and runs it for SECONDS (default 10),
# seeded with a few small images this script writes. Findings land in $TORVANE_FUZZ_DIR.
# Usage: scripts/fuzz-huexe.sh [SECONDS]
set -euo pipefail
source "$(dirname "$0")/fuzz-common.sh"
fuzz_begin huexe 10 "$@"
fuzz_build fuzz-huexe tools/fuzz-huexe/huexe_fuzz.cpp core/huexe.cpp
# Seeds: a bare header, one section, and sections with a symbol and a string table.
python3 - "$out/corpus" <<'PY'
import struct, sys, os
d = sys.argv[1]
def image(sections, symbols):
    head = bytearray(80 + 48 * len(sections))
    head[0:8] = b"HuEXE001"
    struct.pack_into(">I", head, 12, len(sections))
    body = bytearray()
    for i, (data, addr) in enumerate(sections):
        off = len(head) + len(body)
        struct.pack_into(">III", head, 80 + 48 * i, off, len(data), 0)
        struct.pack_into(">I", head, 80 + 48 * i + 20, addr)
        body += data
    sym_off = len(head) + len(body)
    words = b"".join(struct.pack(">I", a) for _, a in symbols)
    names = b"".join(n + b"\0" for n, _ in symbols)
    struct.pack_into(">III", head, 20, sym_off, len(words), len(names))
    out = bytes(head + body + words + names)
    return out + bytes(max(0, 64 - len(out)))
seeds = {
    "bare": image([], []),
    "one": image([(b"\x00\x68" * 8, 0x8000)], [(b"main", 0x8000)]),
    "pio": image([(bytes(64), 0x8000), (bytes(16), 0x1FFFF0)],
                 [(b"__start", 0x8000), (b"", 0), (b"pio_fopen", 0x8010), (b"pio_fread", 0x8020)]),
}
for name, data in seeds.items():
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)
PY
fuzz_run fuzz-huexe 65536
