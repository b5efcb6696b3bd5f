#!/usr/bin/env bash
# An isql session against the driver: statements typed into isql's batch
# mode create a table, fill it, change it and query it; the results, the
# row counts and an error are checked in isql's output.
set -u
driver=$1
isql=$(command -v isql) || { echo "isql is missing (package unixodbc)"; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat >"$dir/odbcinst.ini" <<INI
[Vellum]
Description=Vellum ODBC driver
Driver=$driver
INI
cat >"$dir/odbc.ini" <<INI
[session]
Driver=Vellum
Path=$dir/session.vdb
INI
export ODBCSYSINI=$dir ODBCINI=$dir/odbc.ini ODBCINSTINI=odbcinst.ini
unset DISPLAY WAYLAND_DISPLAY
failed=0
check() {  # check NAME TEXT: the output holds TEXT
  if ! grep -qF -- "$2" "$dir/out"; then
    failed=$((failed + 1))
    echo "FAIL: $1: no '$2' in:"
    cat "$dir/out"
  fi
}

"$isql" -b -d'|' session >"$dir/out" 2>&1 <<'SQL'
CREATE TABLE city (id INTEGER, name VARCHAR(20), people INTEGER, PRIMARY KEY (id))
INSERT INTO city VALUES (1, 'Aarhus', 280000)
INSERT INTO city VALUES (2, 'Bergen', 285000)
INSERT INTO city VALUES (3, 'Cork', 210000)
UPDATE city SET people = people + 1000 WHERE id < 3
SELECT name, people FROM city ORDER BY people DESC
DELETE FROM city WHERE name = 'Cork'
SELECT COUNT(*) FROM city
SQL
check "query rows in order" "Bergen|286000"
check "second row" "Aarhus|281000"
check "count after the delete" "2"
check "the third row" "Cork|210000"
if [[ $(grep -c "|" "$dir/out") != 3 ]]; then
  failed=$((failed + 1)); echo "FAIL: the query did not give three rows"; cat "$dir/out"
fi

# Non-ASCII text goes in and comes back as the UTF-8 isql sent, narrow
# and wide columns alike; iusql speaks the wide calls.
iusql=$(command -v iusql) || { echo "iusql is missing (package unixodbc)"; exit 1; }
for client in "$isql" "$iusql"; do
  # iusql copies a buffer onto itself with strncpy: a sanitized run (the
  # runtime preloaded) must not check the string functions of the client.
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:replace_str=0" \
    "$client" -b -d'|' session >"$dir/out" 2>&1 <<'SQL'
CREATE TABLE IF NOT EXISTS städte (id INTEGER, straße VARCHAR(20), größe NVARCHAR(20))
DELETE FROM städte
INSERT INTO städte VALUES (1, 'Århus', 'Ærø €')
SELECT straße, größe FROM städte
SQL
  check "non-ASCII text ($(basename "$client"))" "Århus|Ærø €"
done

# An error is reported with the driver's text.
"$isql" -b -v session >"$dir/out" 2>&1 <<'SQL'
SELECT * FROM nowhere
SQL
check "the error names the driver" "[Vellum][velodbc]"
check "the error names the table" "nowhere"

echo "isql session: $failed failed"
((failed == 0))
