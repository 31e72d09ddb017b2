#!/usr/bin/env python3
"""A zv~ engine: output channel c is input channel c times the gain "gain X" sets (silence
past the inputs); "ping ..." is answered with "pong ...", anything else with "error unknown"."""
import sys
import zvengine

opts = zvengine.parse_args()
stream = zvengine.stdio_stream(opts)
stream.write_opening([["ready", opts.in_channels, opts.out_channels, opts.sample_rate]])
gain = 1.0
while (block := stream.read_block()) is not None:
    messages, frame = block
    answers = []
    for m in messages:
        if m[0] == "gain" and len(m) == 2 and isinstance(m[1], float):
            gain = m[1]
        else:
            answers.append(["pong"] + m[1:] if m[0] == "ping" else ["error", "unknown", m[0]])
    stream.write_block([[float(x) * gain for x in frame[c]] if c < len(frame) else [0.0] * 64
                        for c in range(opts.out_channels)], answers)
sys.exit(1 if stream.malformed else 0)
