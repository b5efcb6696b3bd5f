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
# A transaction whose statements fail part-way, killed before each of its
# writes in turn: the whole transaction is rolled back at the next open.
cmake --build "$build" --target vel_exec_tests >/dev/null
VEL_SAVEPOINT_KILLS=0 "$build/tests/vel_exec_tests" \
  --gtest_filter='Stores/SavepointTest.AKillAtAnyWrite*'
# SQL statements through the query component: each returned statement
# survives, none is kept in part.
exec "$build/tests/vel_statement_kill_trials" --trials "$((trials / 10 + 1))" --max-delay-ms 3000
