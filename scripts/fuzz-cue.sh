#!/usr/bin/env bash
# Builds the cue sheet and WAVE reader's libFuzzer target with clang and runs it for SECONDS
# (default 10), seeded with small sheets and track files this script writes. Findings land in
# $TORVANE_FUZZ_DIR (default build-fuzz-cue). Usage: scripts/fuzz-cue.sh [SECONDS]
set -euo pipefail
source "$(dirname "$0")/fuzz-common.sh"
fuzz_begin cue 10 "$@"
fuzz_build fuzz-cue tools/fuzz-cue/cue_fuzz.cpp core/memfile.cpp disc/*.cpp disc/chd/*.cpp
python3 - "$out/corpus" <<'PY'
import os, struct, sys
d = sys.argv[1]
def raw_sectors(n):
    out = bytearray()
    for i in range(n):
        s = bytearray(2352)
        s[1:11] = b"\xff" * 10
        s[15] = 1
        s[16:32] = bytes(range(16))
        out += s
    return bytes(out)
def wave(frames, channels=2, rate=44100, bits=16):
    data = bytes((i * 7) & 0xFF for i in range(frames * channels * bits // 8))
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * bits // 8, channels * bits // 8, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body
sep = b"\n===\n"
seeds = {
    "data": b'FILE "a.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n' + sep + raw_sectors(4),
    "wave": b'FILE "b.wav" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n' + sep + sep + wave(2352),
    "mixed": b'FILE "a.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n'
             b'    INDEX 00 00:00:02\n    INDEX 01 00:00:03\nFILE "b.wav" WAVE\n  TRACK 03 AUDIO\n'
             b'    PREGAP 00:00:05\n    INDEX 01 00:00:00\n    POSTGAP 00:00:02\n' + sep + raw_sectors(6) + sep + wave(2352 * 2),
    "mode2": b'FILE "a.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' + sep + raw_sectors(3),
    "user": b'FILE "a.bin" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n' + sep + bytes(2048 * 3),
}
for name, data in seeds.items():
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)
PY
fuzz_run fuzz-cue 65536
