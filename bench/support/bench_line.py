"""The machine-readable line of a benchmark's row, for the benchmarks written
in Python: the same format as bench/support/bench_line.h writes for the C++
ones, "BENCH " and one JSON object on standard output."""
import json
import math


def print_bench_row(row, figure, baseline, ratio, unit, ratio_unit):
    """ratio as the human-readable text gives it, in "%" or as a factor ("x")."""
    def number(value):
        # As the C++ writer does: what is not a finite number is null.
        return value if math.isfinite(value) else None
    line = {"row": row, "figure": number(figure), "baseline": number(baseline),
            "ratio": number(ratio), "unit": unit, "ratio_unit": ratio_unit}
    print("BENCH " + json.dumps(line, separators=(",", ":")))
