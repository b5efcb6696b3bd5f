#!/usr/bin/env bash
# veltool must never destroy or silently change data: the command line, init,
# imports that would change values, round trips of every type, closed
# descriptors, full disks, read-only and busy databases, checks of tables.
set -u
veltool=$(realpath "$1")
dir=$(mktemp -d)
trap 'chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
cd "$dir" || exit 1
passed=0
failed=0
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*"
}
# check NAME STATUS PATTERN COMMAND...: exit status and a pattern (may be
# empty) in standard output and error.
check() {
  local name=$1 want=$2 pattern=$3
  shift 3
  "$@" >out 2>&1
  local got=$?
  if [[ $got != "$want" ]]; then
    fail "$name (status $got, expected $want)"
    cat out
  elif [[ -n $pattern ]] && ! grep -q -- "$pattern" out; then
    fail "$name: no '$pattern' in:"
    cat out
  else
    passed=$((passed + 1))
  fi
}
same() {  # same NAME FILE FILE
  if cmp -s "$2" "$3"; then passed=$((passed + 1)); else fail "$1: $2 and $3 differ"; fi
}
absent() {  # absent NAME PATH
  if [[ -e $2 ]]; then fail "$1: $2 exists"; else passed=$((passed + 1)); fi
}

# --- the command line: one line naming the problem, status 2; help per command
"$veltool" init db.vdb >/dev/null
while IFS='|' read -r status pattern args; do
  # shellcheck disable=SC2086
  check "veltool $args" "$status" "$pattern" "$veltool" $args
done <<'EOF'
2|unknown command frob (see veltool help)|frob
2|init takes 1 argument, not 0 (see veltool help init)|init
2|unknown option --bogus for create (see veltool help create)|create db.vdb T --field A:integer --bogus
2|--field does not apply to info (see veltool help info)|info db.vdb --field A:integer
2|option --field needs a value|create db.vdb T --field
2|--part-size takes a size such as|init p.vdb --part-size 1Q
2|unknown mode huge|init p.vdb --mode huge
0|usage: veltool create DB TABLE|create -h T --field A:integer
0|usage: veltool export DB TABLE|export --help
0|usage: veltool import DB TABLE FILE.csv|help import
0|import  *append CSV records|help
1|a table has at most one primary index|create db.vdb T --field A:integer --field B:integer --index P:A:primary --index Q:B:primary
1|field a is defined twice|create db.vdb T --field A:integer --field a:string:3
1|index I: table T has no field "Nope"|create db.vdb T --field A:integer --index I:Nope
1|table name is 275 bytes long, at most 251|create db.vdb AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA --field A:integer
0|created p.vdb|init p.vdb --mode=compact --part-size=64K
EOF
check "options after arguments, whatever POSIXLY_CORRECT says" 0 "" \
  env POSIXLY_CORRECT=1 "$veltool" ls db.vdb --password=unused
absent "help made no file" ./-h
absent "help made no container" ./T
check "no table after refused creates" 0 "" "$veltool" ls db.vdb
if [[ -s out ]]; then fail "refused creates left files:"; cat out; else passed=$((passed + 1)); fi
check "a failed create makes no container" 1 "unknown type" "$veltool" create new.vdb T --field A:huge
absent "no container after a failed create" new.vdb

# --- init never replaces a file without --force, and checks arguments first
echo "my notes" >notes.txt
cp notes.txt notes.keep
check "init on any file" 1 "exists already (give --force" "$veltool" init notes.txt
same "the file is untouched" notes.txt notes.keep
cp db.vdb db.keep
check "init on a container" 1 "exists already" "$veltool" init db.vdb
check "a long password is refused first" 2 "at most 32" "$veltool" init db.vdb --force \
  --password 0123456789012345678901234567890123456789
same "the container is untouched" db.vdb db.keep
echo part >chain.vdb1
check "init over a part of a chain" 1 "chain.vdb1 exists already" "$veltool" init chain.vdb
check "init --force" 0 "created" "$veltool" init notes.txt --force
check "replaced container checks" 0 ": ok" "$veltool" check notes.txt

# --- import refuses every value it would change; the table stays as it was
"$veltool" create db.vdb V --field ID:autoinc --field S:string:3 --field W:widestring:4 \
  --field B:bytes:2 --field F:float --field C:currency --field I:smallint --field U:word \
  --field N:integer --field D:datetime >/dev/null
printf 'S\nabc\n' >ok.csv
"$veltool" import db.vdb V ok.csv >/dev/null
"$veltool" export db.vdb V >v.before
while IFS='|' read -r column value pattern; do
  printf '%s\n%s\n' "$column" "$(printf -- "$value")" >bad.csv
  check "import $column=$value" 1 "line 2, column $column: .*$pattern" "$veltool" import db.vdb V bad.csv
done <<'EOF'
S|abcd|value "abcd" is 4 bytes long, the field holds 3 bytes
S|\xc3\xa5\xc3\xa5|is 4 bytes long, the field holds 3 bytes
S|\xff|not valid UTF-8
W|abc|3 UTF-16 units long, the field holds 2 (4 bytes)
B|AA==|value is 1 bytes, the field holds exactly 2
B|AAAA|value is 3 bytes, the field holds exactly 2
B|not base64|is not Base64 data
F|nan|is not a finite number
F|-Infinity|is not a finite number
C|inf|is not a finite number
I|40000|out of range (-32768 to 32767)
U|-1|out of range (0 to 65535)
N|2147483648|out of range
N|1.5|is not a whole number
ID|1|record identifier 1 exists already
D|2020-13-01|
EOF
printf 'ID,S\n7,a\n7,b\n' >bad.csv
check "an identifier given twice" 1 "line 3, column ID: record identifier 7 exists already" \
  "$veltool" import db.vdb V bad.csv
printf 'S\na\n"x\0y"\n' >bad.csv
check "a NUL in a text" 1 "line 3, column S: a NUL character" "$veltool" import db.vdb V bad.csv
"$veltool" export db.vdb V >v.after
same "refused imports change nothing" v.before v.after

# --- export then import gives the same values: every type, milliseconds, NULL rows
"$veltool" create db.vdb All --field ID:autoinc --field S:string:10 --field W:widestring:20 \
  --field SI:smallint --field I:integer --field U:word --field L:largeint --field BO:boolean \
  --field F:float --field C:currency --field D:date --field T:time --field DT:datetime \
  --field BY:bytes:3 --field BL:blob --field M:memo --field G:graphic --field FM:fmtmemo \
  --index ByDT:DT:unique >/dev/null
{
  printf 'S,W,SI,I,U,L,BO,F,C,D,T,DT,BY,BL,M,G,FM\n'
  printf 'abc,\xc3\xa5\xe2\x82\xac,-32768,-2147483648,65535,-9223372036854775808,True,0.1,12.5,0001-01-01,23:59:59.999,2024-02-29T12:34:56.789,AAEC,AP8=,"two\nlines",R0lG,x\n'
  printf ',,,,,,,,,,,,,,,,\n'
  printf '"a,b","""q""",32767,2147483647,0,9223372036854775807,False,-1e-300,-0.5,9999-12-31,00:00:00.001,1899-12-30 00:00:00,/wAA,,,,\n'
  printf ',,,,,,,,,,12:00:00,2000-01-01 00:00:00.500,,,,,\n'
} >all.csv
check "import every type" 0 "imported 4 records" "$veltool" import db.vdb All all.csv
"$veltool" export db.vdb All >all1.csv
check "milliseconds are exported" 0 "23:59:59.999,2024-02-29 12:34:56.789" cat all1.csv
"$veltool" create db.vdb All2 --field ID:autoinc --field S:string:10 --field W:widestring:20 \
  --field SI:smallint --field I:integer --field U:word --field L:largeint --field BO:boolean \
  --field F:float --field C:currency --field D:date --field T:time --field DT:datetime \
  --field BY:bytes:3 --field BL:blob --field M:memo --field G:graphic --field FM:fmtmemo \
  --index ByDT:DT:unique >/dev/null
check "re-import under a unique index" 0 "imported 4 records" "$veltool" import db.vdb All2 all1.csv
"$veltool" export db.vdb All2 >all2.csv
same "every type round-trips" all1.csv all2.csv
"$veltool" create db.vdb One --field A:integer >/dev/null
printf 'A\n1\n\n\n4\n' >one.csv
check "blank lines are NULL rows" 0 "imported 4 records" "$veltool" import db.vdb One one.csv
"$veltool" export db.vdb One >one1.csv
"$veltool" import db.vdb One2 one1.csv >/dev/null
"$veltool" export db.vdb One2 >one2.csv
same "NULL rows round-trip" one1.csv one2.csv
check "NULL rows counted" 0 "One2  *4" "$veltool" tables db.vdb

# --- CSV options: delimiters, CR line ends, NULL text
while IFS='|' read -r name options content expect; do
  printf "$content" >opt.csv
  # shellcheck disable=SC2086
  "$veltool" import db.vdb "O$name" opt.csv $options >/dev/null 2>&1
  check "csv $name" 0 "$expect" "$veltool" export db.vdb "O$name" --null '\N'
done <<'EOF'
semicolon||A;B\n1;x,y\n|^1,"x,y"
tab||A\tB\n1\tz\n|^1,z
cr||A,B\r1,2\r3,4\r|^3,4
given|--delimiter :|A:B\n1:2\n|^1,2
null|--null NULL|A,B\n1,NULL\n|^1,\\N
EOF

# --- descriptors 0-2 closed: never a database, never a silent success
cp db.vdb db.keep
check "export to a closed standard output" 1 "standard output is closed" \
  bash -c "'$veltool' export db.vdb One >&-"
"$veltool" tables db.vdb <&- >&- 2>&-
same "closed descriptors leave the database alone" db.vdb db.keep
check "export to a full disk" 1 "disk full while writing standard output" \
  bash -c "'$veltool' export db.vdb All >/dev/full"
check "cat to a full disk" 1 "disk full" bash -c "'$veltool' cat db.vdb All.dat >/dev/full"

# --- a read-only database: every reading command works and changes nothing
cp db.vdb ro.vdb
chmod 444 ro.vdb
touch -d '2020-01-01 00:00:00' ro.vdb
cp -p ro.vdb ro.keep
for c in "tables ro.vdb" "describe ro.vdb All" "export ro.vdb All" "check ro.vdb" "info ro.vdb" \
  "ls ro.vdb"; do
  # shellcheck disable=SC2086
  check "read-only: $c" 0 "" "$veltool" $c
done
same "read-only database unchanged" ro.vdb ro.keep
if [[ $(stat -c %Y ro.vdb) != $(stat -c %Y ro.keep) ]]; then fail "read-only: time changed"; fi
if [[ $(id -u) != 0 ]]; then
  check "changing a read-only database" 1 "permission denied: ro.vdb" "$veltool" empty ro.vdb One
fi

# --- a second process: a writer holds the database while it imports
mkfifo slow
("$veltool" import db.vdb One slow >/dev/null 2>&1 &)
exec 7<>slow  # read-write: never blocks, even if the import has gone
printf 'A\n5\n' >&7
sleep 1
check "a second writer" 1 "database db.vdb is in use by another process" "$veltool" empty db.vdb One
check "a reader next to the writer" 0 "" "$veltool" export db.vdb One
exec 7>&-
sleep 1
check "a FIFO is no database" 1 "slow is not a regular file or directory" "$veltool" info slow

# --- encrypted tables: plain messages, table passwords of their own
mkdir d
"$veltool" create d S --field A:integer --encrypted --table-password tpw >/dev/null
"$veltool" import d S ok.csv --table-password tpw >/dev/null 2>&1 || printf 'A\n1\n' |
  "$veltool" import d S - --table-password tpw >/dev/null
check "wrong table password" 1 "wrong password for table S" "$veltool" empty d S --password bad
check "table password" 0 "emptied" "$veltool" empty d S --table-password tpw
check "index on a missing field" 1 "table S has no field \"Nope\"" \
  "$veltool" add-index d S I Nope --table-password tpw
check "check an encrypted table" 0 "table S: 0 records" "$veltool" check d --table-password tpw
printf 'A\n1\n2\n' | "$veltool" import d S - --table-password tpw >/dev/null
check "check an encrypted table's records" 0 "table S: 2 records, 1 indexes, 0 BLOB values: ok" \
  "$veltool" check d --table-password tpw
check "check with a wrong table password" 1 "table S: record 0 does not decipher" \
  "$veltool" check d --table-password bad
check "a listing to a full disk" 1 "cannot write standard output" \
  bash -c "'$veltool' tables d --table-password tpw >/dev/full"

# --- checks: every table of a directory or container, damage found
"$veltool" import d P one.csv >/dev/null
check "check a directory" 0 "table P: 4 records, 1 indexes, 0 BLOB values: ok" "$veltool" check d
check "check a container deeply" 0 "table All: 4 records" "$veltool" check db.vdb --deep
printf '\x09' | dd of=d/P.dat bs=1 seek=264 conv=notrunc status=none
check "a damaged table" 1 "error: table P: P.dat: the header counts 9 records, the file holds 4" \
  "$veltool" check d
check "directory info" 0 "tables          2" "$veltool" info d
check "directory ls" 0 "P.dat" "$veltool" ls d

# --- Ctrl-C at the password prompt gives the terminal its echo back
"$veltool" init enc.vdb --password pw >/dev/null
if command -v script >/dev/null; then
  (sleep 1; printf '\003'; sleep 1) |
    script -qec "trap true INT; '$veltool' info enc.vdb; stty -a" /dev/null >tty.out 2>&1
  if grep -q -- ' -echo ' tty.out; then fail "echo stays off after Ctrl-C"; cat tty.out; else passed=$((passed + 1)); fi
fi

echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
