#!/usr/bin/env bash
# Builds the HuEXE loader's libFuzzer target with clang and runs it for SECONDS (default 10),
# seeded with a few small images this script writes. Findings land in $TORVANE_FUZZ_DIR.
# Usage: scripts/fuzz-huexe.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
out=${TORVANE_FUZZ_DIR:-build-fuzz-huexe}
if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ not found: HuEXE fuzzing skipped"
  exit 0
fi
mkdir -p "$out/corpus" "$out/findings"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I. \
  tools/fuzz-huexe/huexe_fuzz.cpp core/huexe.cpp -o "$out/fuzz-huexe"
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
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1}:detect_leaks=1
"$out/fuzz-huexe" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
  -artifact_prefix="$out/findings/" -print_final_stats=1 "$out/corpus"
