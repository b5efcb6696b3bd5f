#!/bin/sh
# Long kill trials: a child process changes a table (directory and
# container, plain and encrypted) and is killed with SIGKILL at random
# moments; each time the database is reopened, checked and compared with
# what was acknowledged. Usage: scripts/kill-trials.sh [TRIALS] [extra options]
set -eu
cd "$(dirname "$0")/.."
trials=${1:-1000}
[ $# -gt 0 ] && shift
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target vel_kill_trials vel_statement_kill_trials >/dev/null
"$build/tests/vel_kill_trials" --trials "$trials" "$@"
# SQL statements through the query component: each returned statement
# survives, none is kept in part.
exec "$build/tests/vel_statement_kill_trials" --trials "$((trials / 10 + 1))" --max-delay-ms 3000
