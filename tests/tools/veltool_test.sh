#!/usr/bin/env bash
# veltool against real container files: creation, inspection, damage, passwords.
set -u
veltool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
passed=0
failed=0
expect() {  # expect NAME EXPECTED-STATUS COMMAND...
  local name=$1 want=$2
  shift 2
  "$@" >"$dir/out" 2>&1
  local got=$?
  if [[ $got == "$want" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $name (status $got, expected $want)"
    cat "$dir/out"
  fi
}
expect_output() {  # expect_output NAME PATTERN
  if grep -q -- "$2" "$dir/out"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $1: no '$2' in:"
    cat "$dir/out"
  fi
}

expect "init" 0 "$veltool" init "$dir/a.vdb"
expect "info" 0 "$veltool" info "$dir/a.vdb"
expect_output "info shows the geometry" "page size       4096"
expect "check new" 0 "$veltool" check "$dir/a.vdb"
expect_output "check says ok" ": ok"
expect "ls" 0 "$veltool" ls "$dir/a.vdb"
expect "cat missing" 1 "$veltool" cat "$dir/a.vdb" nothing.dat
expect "missing container" 1 "$veltool" info "$dir/none.vdb"
expect "not a container" 1 "$veltool" info "$0"
expect "bad mode" 2 "$veltool" init "$dir/b.vdb" --mode huge

expect "init encrypted" 0 "$veltool" init "$dir/e.vdb" --password 's3cret' --mode compact
expect "wrong password" 1 "$veltool" check "$dir/e.vdb" --password nope
expect_output "wrong password message" "wrong password for"
expect "password from stdin" 0 bash -c "echo s3cret | '$veltool' check '$dir/e.vdb' --password -"
if grep -q s3cret "$dir/out"; then
  failed=$((failed + 1))
  echo "FAIL: the password was printed"
else
  passed=$((passed + 1))
fi
expect "no password, no terminal" 1 setsid -w "$veltool" info "$dir/e.vdb" </dev/null

# A damaged header byte: a clear error and a non-zero status.
printf '\xff' | dd of="$dir/a.vdb" bs=1 seek=$((280 + 20)) conv=notrunc status=none
expect "damaged header" 1 "$veltool" check "$dir/a.vdb"
expect_output "damage reported" "DAMAGED"

# --- table commands, on a container and on a directory
db="$dir/t.vdb"
expect "create table" 0 "$veltool" create "$db" People --field ID:autoinc \
  --field Name:string:20:required --field Age:integer --field Note:memo --field Pic:blob \
  --field Score:float --field Born:date --index ByName:Name:case-insensitive
expect "create again" 1 "$veltool" create "$db" People --field A:integer
expect_output "exists message" "exists already"
expect "bad type" 1 "$veltool" create "$db" X --field A:huge
expect_output "bad type message" "unknown type huge"
expect "describe" 0 "$veltool" describe "$db" People
expect_output "describe field" "Name  *string(20)  *required"
expect_output "describe index" "ByName  *Name  *case-insensitive Name"

# Quotes, commas, line breaks, NULLs (empty fields), non-ASCII, binary BLOBs.
printf 'Name,Age,Note,Score,Born,Pic\r\n"Smith, J",42,"line1\nline2 ""q""",1.5,2001-02-03,AAEC/w==\r\n\xc3\x85sa \xe2\x82\xac,,,0.1,,\r\nBob,7,x,-2.5e-07,1999-12-31,\r\n' >"$dir/p.csv"
expect "import" 0 "$veltool" import "$db" People "$dir/p.csv"
expect_output "import count" "imported 3 records into People"
if [[ $(wc -c <"$dir/out") -gt 40 ]]; then
  failed=$((failed + 1)); echo "FAIL: progress shown without a terminal"; cat "$dir/out"
else
  passed=$((passed + 1))
fi
"$veltool" export "$db" People >"$dir/e1.csv" 2>&1
expect "export" 0 "$veltool" export "$db" People
expect_output "export keeps quotes" '^"Smith, J",42,"line1$'
expect_output "export keeps NULLs" ',0.1,,2'
expect "create copy" 0 "$veltool" create "$db" Copy --field ID:autoinc \
  --field Name:string:20:required --field Age:integer --field Note:memo --field Pic:blob \
  --field Score:float --field Born:date
expect "import export" 0 "$veltool" import "$db" Copy "$dir/e1.csv"
expect "round trip" 0 bash -c "'$veltool' export '$db' Copy | cmp - '$dir/e1.csv'"
expect "import into a new table" 0 "$veltool" import "$db" Fresh "$dir/e1.csv"
expect_output "new table" "(new table)"
expect "new table round trip" 0 bash -c "'$veltool' export '$db' Fresh | cmp - '$dir/e1.csv'"
expect "new table types" 0 "$veltool" describe "$db" Fresh
expect_output "strings wide enough (bytes)" "Name  *string(8)$"

# A failed import leaves an old table unchanged and makes no new one.
printf 'Name,Age\nA,1\nB,x\n' >"$dir/bad.csv"
expect "bad value" 1 "$veltool" import "$db" People "$dir/bad.csv"
expect_output "bad value names the line" "line 3, column Age"
printf 'Name,Age\nA,1\n,2\n' >"$dir/bad.csv"
expect "required missing" 1 "$veltool" import "$db" People "$dir/bad.csv"
expect_output "required names the line" "line 3"
expect "unchanged after failures" 0 bash -c "'$veltool' export '$db' People | cmp - '$dir/e1.csv'"
printf 'A,B\n1,2\n"3\n' >"$dir/bad.csv"
expect "unclosed quote" 1 "$veltool" import "$db" Never "$dir/bad.csv"
expect_output "unclosed quote line" "line 3: a quoted field is not closed"
printf 'A,B\n1,2\n3\n' >"$dir/bad.csv"
expect "short record" 1 "$veltool" import "$db" Never "$dir/bad.csv"
expect_output "short record line" "line 3: 1 values"
printf 'Name,Nope\nA,1\n' >"$dir/bad.csv"
expect "unknown column" 1 "$veltool" import "$db" People "$dir/bad.csv"
expect "tables" 0 "$veltool" tables "$db"
expect_output "tables counts" "People  *3"
if grep -q Never "$dir/out"; then
  failed=$((failed + 1)); echo "FAIL: a failed import left a table"
else
  passed=$((passed + 1))
fi

# Indexes, empty, drop; unsafe names refused.
expect "add index" 0 "$veltool" add-index "$db" People ByAge Age --descending
expect "describe index added" 0 "$veltool" describe "$db" People
expect_output "descending index" "ByAge  *Age  *descending Age"
printf 'K\n1\n1\n' >"$dir/dup.csv"
expect "import duplicates" 0 "$veltool" import "$db" Dup "$dir/dup.csv"
expect "unique index on duplicates" 1 "$veltool" add-index "$db" Dup U K --unique
expect "drop index" 0 "$veltool" drop-index "$db" People ByAge
expect "drop missing index" 1 "$veltool" drop-index "$db" People ByAge
expect "empty" 0 "$veltool" empty "$db" Copy
expect "tables after empty" 0 "$veltool" tables "$db"
expect_output "empty table" "Copy  *0"
expect "drop" 0 "$veltool" drop "$db" Copy
expect "drop missing" 1 "$veltool" drop "$db" Copy
expect "path in a table name" 1 "$veltool" describe "$db" ../x
expect_output "invalid name" "invalid table name"
expect "usage" 2 "$veltool" describe "$db"

# A directory, an encrypted table, and a terminal progress bar.
mkdir "$dir/d"
expect "encrypted table" 0 "$veltool" create "$dir/d" S --field A:integer --field B:string:5 \
  --encrypted --password pw
printf 'A,B\n1,x\n2,\n' >"$dir/s.csv"
expect "import encrypted" 0 "$veltool" import "$dir/d" S "$dir/s.csv" --password pw
expect "no password" 1 "$veltool" export "$dir/d" S
expect "with password" 0 "$veltool" export "$dir/d" S --password pw
expect_output "encrypted values" "^2,"
expect "encrypted container" 0 "$veltool" init "$dir/enc.vdb" --password pw2
expect "table in encrypted container" 0 "$veltool" create "$dir/enc.vdb" T --field A:integer \
  --password pw2
expect "wrong container password" 1 "$veltool" tables "$dir/enc.vdb" --password bad
awk 'BEGIN { print "N,Name"; for (i = 1; i <= 5000; i++) print i ",n" i }' >"$dir/big.csv"
expect "progress on a terminal" 0 script -qec "'$veltool' import '$dir/d' Big '$dir/big.csv'" /dev/null
expect_output "progress bar" "importing Big \[###"

echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
