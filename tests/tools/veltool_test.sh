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
expect_output "wrong password message" "wrong or missing password"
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
expect_output "damage reported" "damaged"

echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
