"""The smoke run, for the benchmarks written in Python: the same switch as
bench/support/bench_smoke.h reads, UVO_BENCH_SMOKE=1 from `scripts/bench
--smoke`, under which a benchmark does the least work that still reaches
every one of its rows."""
import os


def smoke_run():
    return os.environ.get("UVO_BENCH_SMOKE") == "1"


def sized(full, smoke):
    """The amount of work for a real run, or the smoke run's."""
    return smoke if smoke_run() else full
