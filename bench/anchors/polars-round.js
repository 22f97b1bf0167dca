// One round of Polars (nodejs-polars) for bench/compare.sh, in its own
// process: readCSV of a Delivery file into typed columns, argSort of the cost
// and of the name (byte order), and the lower-case `contains` over the three
// text columns, each timed here around the call alone. Prints the same JSON
// line as compare-round. The path must end in .csv: other paths are read as
// CSV text.
//   node polars-round.js FILE.csv NEEDLE
"use strict";
const pl = require("nodejs-polars");

const [file, needle] = process.argv.slice(2);
const timed = (work) => {
  const start = performance.now();
  const result = work();
  return [performance.now() - start, result];
};

const before = process.memoryUsage().rss;
const [load, frame] = timed(() => pl.readCSV(file, { sep: ";", hasHeader: false }));
const resident = process.memoryUsage().rss - before;
const [sortCost, byCost] = timed(() => frame.getColumn("column_1").argSort());
const [sortName, byName] = timed(() => frame.getColumn("column_4").argSort());
const lowered = needle.toLowerCase();
const [filter, matches] = timed(() =>
  frame
    .filter(
      pl
        .col("column_3").str.toLowerCase().str.contains(lowered, true)
        .or(pl.col("column_4").str.toLowerCase().str.contains(lowered, true))
        .or(pl.col("column_5").str.toLowerCase().str.contains(lowered, true)),
    )
    .height,
);
const records = frame.height;
console.log(JSON.stringify({
  load_ms: load,
  sort_cost_ms: sortCost,
  sort_name_ms: sortName,
  filter_ms: filter,
  records,
  cost_sum: Number(frame.getColumn("column_1").sum()),
  matches,
  bytes_per_record: resident / records,
  sorted: byCost.length === records && byName.length === records ? records : 0,
}));
