#!/bin/sh
# Long fuzz runs with libFuzzer (clang, sanitizers): builds the libFuzzer
# targets in build/fuzz and runs one for the given number of seconds, keeping
# its corpus in build/fuzz/corpus-TARGET (the statement target's is seeded
# from the SQL script tests). Usage:
#   scripts/fuzz.sh TARGET [SECONDS] [extra libFuzzer options]
# TARGET: vel_sql_statement_fuzz, vel_sql_expr_fuzz, vel_sql_lexer_fuzz, vel_table_fuzz,
# vel_container_fuzz or vel_ppmd_fuzz.
set -eu
cd "$(dirname "$0")/.."
target=${1:?target}
seconds=${2:-300}
[ $# -gt 1 ] && shift 2 || shift 1
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEL_FUZZ=ON -DVEL_SANITIZE=ON >/dev/null
cmake --build "$build" --target "$target" >/dev/null
corpus=$build/corpus-$target
mkdir -p "$corpus"
# The statement target starts from the statements of the SQL script tests
# (a first byte 1 makes an input plain SQL text).
if [ "$target" = vel_sql_statement_fuzz ] && [ -z "$(ls -A "$corpus")" ]; then
  awk -v dir="$corpus" '
    function flush() { if (sql != "") { n++; f = dir "/seed-" n; printf "\001%s", sql > f; close(f) } sql = ""; on = 0 }
    /^(query|error |statement )/ { flush(); on = 1; next }
    on && (/^$/ || /^----$/) { flush(); next }
    on { sql = sql (sql == "" ? "" : "\n") $0 }
    END { flush() }' tests/sql/*/*.test
fi
exec "$build/tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 "$@" \
  "$corpus"
