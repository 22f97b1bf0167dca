"""One round of pandas or of sqlite3 (Python's module, an in-memory
database) for bench/compare.sh, in its own process: the load of a Delivery
file, the order by the cost and by the name (code-point order) and, for
pandas, the lower-case `contains` over the three text columns, each timed
here around the call alone. Prints the same JSON line as compare-round.

    python3 python_round.py pandas|sqlite FILE NEEDLE"""

import json
import os
import sys
import time


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGESIZE")


def timed(work):
    start = time.perf_counter()
    result = work()
    return (time.perf_counter() - start) * 1e3, result


def pandas_round(path, needle):
    import pandas
    before = resident_bytes()
    load, frame = timed(lambda: pandas.read_csv(path, sep=";", header=None))
    resident = resident_bytes() - before
    sort_cost, by_cost = timed(lambda: frame[0].argsort(kind="stable"))
    sort_name, by_name = timed(lambda: frame[3].argsort(kind="stable"))
    lowered = needle.lower()

    def matching():
        found = frame[2].str.lower().str.contains(lowered, regex=False)
        for column in (3, 4):
            found |= frame[column].str.lower().str.contains(lowered, regex=False)
        return int(found.sum())

    filtered, matches = timed(matching)
    records = len(frame)
    return {"load_ms": load, "sort_cost_ms": sort_cost, "sort_name_ms": sort_name,
            "filter_ms": filtered, "records": records, "cost_sum": int(frame[0].sum()),
            "matches": matches, "bytes_per_record": resident / records,
            "sorted": records if len(by_cost) == records == len(by_name) else 0}


def sqlite_round(path, _needle):
    import sqlite3
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE t(cost INTEGER, quantity INTEGER, color TEXT, name TEXT, "
               "mark TEXT, seller INTEGER, reward INTEGER, deliverycost INTEGER, "
               "deliverytime INTEGER)")

    def load():
        with open(path, encoding="utf-8", newline="") as lines:
            db.executemany("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           (line.split(";", 9)[:9] for line in lines if line.strip()))
        db.commit()

    before = resident_bytes()
    load_ms, _ = timed(load)
    resident = resident_bytes() - before
    sort_cost, by_cost = timed(lambda: db.execute("SELECT rowid FROM t ORDER BY cost").fetchall())
    sort_name, by_name = timed(lambda: db.execute("SELECT rowid FROM t ORDER BY name").fetchall())
    records, cost_sum = db.execute("SELECT count(*), sum(cost) FROM t").fetchone()
    # sqlite's lower() folds only ASCII letters: no filter to compare.
    return {"load_ms": load_ms, "sort_cost_ms": sort_cost, "sort_name_ms": sort_name,
            "filter_ms": None, "records": records, "cost_sum": cost_sum, "matches": None,
            "bytes_per_record": resident / records,
            "sorted": records if len(by_cost) == records == len(by_name) else 0}


if __name__ == "__main__":
    tool, path, needle = sys.argv[1:4]
    rounds = {"pandas": pandas_round, "sqlite": sqlite_round}
    print(json.dumps(rounds[tool](path, needle)))
