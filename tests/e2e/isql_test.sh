#!/usr/bin/env bash
# isql in batch mode against the driver, with a private ODBC configuration:
# connecting by data source and by connection string, the driver's
# diagnostics shown for refused connections, and isql's table and column
# listings (help) of a database made by veltool.
# Usage: isql_test.sh /path/to/libvelodbc.so /path/to/veltool
set -u
driver=$1
veltool=$2
isql=$(command -v isql) || { echo "isql is missing (package unixodbc)"; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat >"$dir/odbcinst.ini" <<INI
[Vellum]
Description=Vellum ODBC driver
Driver=$driver
INI
cat >"$dir/odbc.ini" <<INI
[good]
Driver=Vellum
Path=$dir/good.vdb
[nopath]
Driver=Vellum
INI
export ODBCSYSINI=$dir ODBCINI=$dir/odbc.ini ODBCINSTINI=odbcinst.ini
unset DISPLAY WAYLAND_DISPLAY
passed=0
failed=0
expect() {  # expect NAME EXPECTED-STATUS COMMAND... (stdin empty)
  local name=$1 want=$2
  shift 2
  "$@" </dev/null >"$dir/out" 2>&1
  local got=$?
  if [[ $got == "$want" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $name (status $got, expected $want)"
    cat "$dir/out"
  fi
}
expect_output() {  # expect_output NAME TEXT
  if grep -qF -- "$2" "$dir/out"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $1: no '$2' in:"
    cat "$dir/out"
  fi
}
expect_file() {  # expect_file NAME PATH
  if [[ -f $2 ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $1"; fi
}

expect "connect by data source" 0 "$isql" -b -v good
expect_file "the database was created" "$dir/good.vdb"
expect "data source without a path" 1 "$isql" -b -v nopath
expect_output "the driver's text" "[Vellum][velodbc] Data source 'nopath' has no Path"
expect "connect by string" 0 "$isql" -b -v -k "DRIVER=$driver;DATABASE=$dir/k.vdb"
expect_file "the string's database was created" "$dir/k.vdb"
expect "Create=0 refuses a missing file" 1 "$isql" -b -v -k \
  "DRIVER=$driver;DATABASE=$dir/none.vdb;Create=0"
expect_output "the refusal names the file" "[Vellum][velodbc] The database \"$dir/none.vdb\" does not exist"
if [[ -e $dir/none.vdb ]]; then failed=$((failed + 1)); echo "FAIL: Create=0 created"; fi

"$veltool" create "$dir/cat.vdb" "Order Details" --field OrderID:integer:required \
  --field Note:string:20 >/dev/null
"$veltool" create "$dir/cat.vdb" People --field ID:autoinc --field Name:string:40 >/dev/null
catalog="DRIVER=$driver;DATABASE=$dir/cat.vdb;Create=0"
expect "help lists the tables" 0 bash -c 'echo help | "$0" -b -v -k "$1"' "$isql" "$catalog"
expect_output "first table" "| Order Details"
expect_output "second table" "| People"
expect "help TABLE lists its columns" 0 bash -c 'echo "help People" | "$0" -b -v -k "$1"' \
  "$isql" "$catalog"
expect_output "a column with its type" "| Name"
expect_output "the type name" "STRING"

echo "isql: $passed passed, $failed failed"
((failed == 0))
