// One round of DuckDB (@duckdb/node-api) for bench/compare.sh, in its own
// process: read_csv of a Delivery file into a typed in-memory table, the
// rows ordered by the cost and by the name in Russian collation (COLLATE ru)
// into a table of row ids, and the lower-case `contains` over the three
// text columns, each timed here around the statement alone. Prints the same
// JSON line as compare-round.
//   node duckdb-round.js FILE NEEDLE
"use strict";
const { DuckDBInstance } = require("@duckdb/node-api");

const [file, needle] = process.argv.slice(2);
const timed = async (work) => {
  const start = performance.now();
  const result = await work();
  return [performance.now() - start, result];
};
const literal = (text) => "'" + text.replaceAll("'", "''") + "'";

(async () => {
  const instance = await DuckDBInstance.create(":memory:");
  const db = await instance.connect();
  const columns = [
    "cost INTEGER", "quantity INTEGER", "color VARCHAR", "name VARCHAR", "mark VARCHAR",
    "seller INTEGER", "reward INTEGER", "deliverycost INTEGER", "deliverytime INTEGER",
    "rest VARCHAR",
  ].map((c) => c.split(" ")).map(([n, t]) => `'${n}': '${t}'`).join(", ");
  const before = process.memoryUsage().rss;
  const [load] = await timed(() => db.run(
    `CREATE TABLE t AS SELECT * FROM read_csv(${literal(file)}, delim=';', header=false, ` +
    `quote='', escape='', null_padding=true, columns={${columns}})`));
  const resident = process.memoryUsage().rss - before;
  const [sortCost] = await timed(() =>
    db.run("CREATE TEMP TABLE by_cost AS SELECT rowid FROM t ORDER BY cost"));
  const [sortName] = await timed(() =>
    db.run("CREATE TEMP TABLE by_name AS SELECT rowid FROM t ORDER BY name COLLATE ru"));
  const lowered = literal(needle.toLowerCase());
  const [filter, found] = await timed(() => db.runAndReadAll(
    `SELECT count(*) FROM t WHERE contains(lower(color), ${lowered}) ` +
    `OR contains(lower(name), ${lowered}) OR contains(lower(mark), ${lowered})`));
  const totals = (await db.runAndReadAll(
    "SELECT count(*), sum(cost), (SELECT count(*) FROM by_cost), (SELECT count(*) FROM by_name) FROM t",
  )).getRows()[0].map(Number);
  const records = totals[0];
  console.log(JSON.stringify({
    load_ms: load,
    sort_cost_ms: sortCost,
    sort_name_ms: sortName,
    filter_ms: filter,
    records,
    cost_sum: totals[1],
    matches: Number(found.getRows()[0][0]),
    bytes_per_record: resident / records,
    sorted: totals[2] === records && totals[3] === records ? records : 0,
  }));
})().catch((error) => {
  console.error("duckdb-round:", error.message);
  process.exit(1);
});
