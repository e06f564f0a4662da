# shellcheck shell=bash disable=SC2034  # sourced: the variables are the caller's
# Helpers of the shell tests, sourced: a work folder removed at exit, bounded polls and
# the failure report of a scenario. Needs bash 5 (EPOCHREALTIME).

# at_exit COMMAND: runs COMMAND (a text, evaluated) when the script ends, the last one
# registered first. The script's exit status stays what it was.
_exit_actions=()
at_exit() {
  _exit_actions=("$1" "${_exit_actions[@]}")
  trap _run_exit_actions EXIT
}
_run_exit_actions() {
  local action
  for action in "${_exit_actions[@]}"; do eval "$action"; done
}

# make_work_folder: sets $work to a fresh temporary folder, removed with all it holds when
# the script ends.
make_work_folder() {
  work=$(mktemp -d) || exit 1
  at_exit 'rm -rf "$work"'
}

# Microseconds: of the clock now, and of SECONDS given with or without a fraction.
_clock_us() { echo "${EPOCHREALTIME//[!0-9]/}"; }
_us_of() {
  local whole=${1%%.*} frac=000000
  [[ $1 == *.* ]] && frac="${1#*.}000000"
  echo $((10#${whole:-0} * 1000000 + 10#${frac:0:6}))
}

# How long a poll sleeps between two tries; a script whose tries are costly raises it.
poll_every=0.05

# wait_until SECONDS COMMAND...: tries COMMAND until it succeeds (true) or SECONDS of wall
# time have passed (false). It is tried at least once.
wait_until() {
  local end
  end=$(($(_clock_us) + $(_us_of "$1")))
  shift
  while :; do
    "$@" && return 0
    (($(_clock_us) < end)) || return 1
    sleep "$poll_every"
  done
}

# never_within SECONDS COMMAND...: true when COMMAND, tried all the while, never succeeds
# within SECONDS; for what must not happen, such as a line that must not show.
never_within() { ! wait_until "$@"; }

# bad MESSAGE...: reports a failure of the scenario named in $scenario; the script goes
# on with the next check and ends with `exit $failed`.
failed=0
bad() {
  echo "FAIL (${scenario:-}): $*"
  failed=1
}

# The data file that the long runs of the signal tests write (write(_T_, x): "out.dat":
# 1000, x = 2 * _T_), cut after its first N rows: write_whole_rows N FILE.
write_whole_rows() {
  awk -v n="$1" 'BEGIN {
      printf "Kelvor v1.1\n\n%-19s%-19s\n", "_T_", "x"
      for (k = 0; k < n; k++) printf "%- 17.9E  %- 17.9E  \n", 1000 * k, 2000 * k
    }' >"$2"
}
