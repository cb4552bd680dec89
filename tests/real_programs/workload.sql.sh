#!/usr/bin/env bash
# Prints the sqlite3 script for ROWS rows (at least 100,000 in every form of
# the test): two tables filled from deterministic formulas, three indexes,
# then queries, updates and deletes whose results are checked in SQL. Each
# check prints "ok: ..." or "FAIL: ...".
set -euo pipefail
rows=${1:?usage: workload.sql.sh ROWS}
half=$((rows / 2))
cat <<SQL
.bail on
PRAGMA cache_size = -32768;
CREATE TABLE customers(id INTEGER PRIMARY KEY, name TEXT NOT NULL, city TEXT NOT NULL, balance INTEGER NOT NULL);
CREATE TABLE orders(id INTEGER PRIMARY KEY, customer INTEGER NOT NULL, amount INTEGER NOT NULL, note TEXT);
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows)
INSERT INTO customers SELECT i, 'customer-' || i, 'city-' || (i * 7 % 97), (i * 7919) % 100003 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows)
INSERT INTO orders SELECT i, (i * 31337) % $rows + 1, (i * 104729) % 10007,
  printf('order %08d %s', i, substr('abcdefghijklmnopqrstuvwxyz', i % 26 + 1, i % 13 + 1)) FROM n;
COMMIT;
CREATE INDEX customers_city ON customers(city, balance);
CREATE INDEX orders_customer ON orders(customer);
CREATE INDEX orders_note ON orders(note);

SELECT CASE WHEN count(*) = $rows AND sum(id) = $rows * ($rows + 1) / 2
  THEN 'ok: customers inserted' ELSE 'FAIL: customers inserted' END FROM customers;
SELECT CASE WHEN (SELECT count(*) FROM customers INDEXED BY customers_city WHERE city >= '')
                = (SELECT count(*) FROM customers NOT INDEXED WHERE city >= '')
  THEN 'ok: city index covers every row' ELSE 'FAIL: city index covers every row' END;
SELECT CASE WHEN (SELECT sum(amount) FROM orders INDEXED BY orders_customer WHERE customer > 0)
                = (SELECT sum(amount) FROM orders NOT INDEXED)
  THEN 'ok: customer index sums match' ELSE 'FAIL: customer index sums match' END;
SELECT CASE WHEN (SELECT sum(n) FROM (SELECT count(*) AS n FROM customers GROUP BY city)) = $rows
  THEN 'ok: groups add up' ELSE 'FAIL: groups add up' END;

SELECT 'totals', count(*), sum(balance), min(balance), max(balance) FROM customers;
SELECT 'city', city, count(*), sum(balance) FROM customers GROUP BY city ORDER BY city LIMIT 5;
SELECT 'join', c.city, count(o.id), sum(o.amount)
  FROM customers c JOIN orders o ON o.customer = c.id WHERE c.city IN ('city-13', 'city-42')
  GROUP BY c.city ORDER BY c.city;
SELECT 'richest', name, balance FROM customers WHERE city = 'city-42' ORDER BY balance DESC, id LIMIT 3;
SELECT 'median note', note FROM orders ORDER BY note LIMIT 1 OFFSET $half;
SELECT 'sorted', id, amount FROM orders ORDER BY amount * 31 % 1000, id DESC LIMIT 3;
SELECT 'text', length(group_concat(name, ',')), count(DISTINCT substr(note, -3)) FROM (SELECT name, note FROM customers JOIN orders USING (id));

BEGIN;
UPDATE customers SET balance = balance + 1 WHERE id % 10 = 0;
DELETE FROM orders WHERE amount < 1000;
UPDATE orders SET note = note || ' (late)' WHERE id % 7 = 0;
COMMIT;
SELECT CASE WHEN (SELECT sum(balance) FROM customers) =
                 (SELECT sum((id * 7919) % 100003) FROM customers) + $rows / 10
  THEN 'ok: balances updated' ELSE 'FAIL: balances updated' END;
SELECT CASE WHEN (SELECT count(*) FROM orders WHERE amount < 1000) = 0
  THEN 'ok: orders deleted' ELSE 'FAIL: orders deleted' END;
SELECT 'after', count(*), sum(amount), sum(length(note)) FROM orders;
CREATE TABLE summary AS SELECT customer, count(*) AS n, sum(amount) AS total FROM orders GROUP BY customer;
SELECT 'summary', count(*), sum(n), max(total) FROM summary;
DROP INDEX orders_note;
VACUUM;
SELECT 'integrity', integrity_check FROM pragma_integrity_check;
SQL
