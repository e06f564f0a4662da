# shellcheck shell=bash
# Helpers of the tests that run the program in a real terminal, a tmux pane, sourced:
# a tmux server of the script's own, the pane's text, keys, the terminal's mode, and the
# program run in a pane with its output, status and terminal modes kept in files.
# Scripts that source this one also have everything of common.sh.
tests_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=common.sh
. "$tests_lib/common.sh"

# tmux_server WHAT: ends the script as skipped (status 77) when tmux is missing; otherwise
# starts using a tmux server on a socket of this script's own, killed when the script ends.
# WHAT names the test in the message of a skip.
tmux_server() {
  if ! command -v tmux >/dev/null 2>&1; then
    echo "tmux is not installed: the $1 test is skipped (install tmux to run it)"
    exit 77
  fi
  tmux_socket="kelvor-${1// /-}-test-$$"
  at_exit 'tmx kill-server 2>/dev/null'
}

# tmx ARGS...: a tmux command to the script's own server, with no configuration file.
tmx() { tmux -L "$tmux_socket" -f /dev/null "$@"; }

# pane_open SESSION COMMAND: a detached session of one 100 x 30 pane running COMMAND.
pane_open() { tmx new-session -d -s "$1" -x 100 -y 30 "$2"; }
# pane_text SESSION: what the pane shows now.
pane_text() { tmx capture-pane -p -t "$1"; }
# pane_shows SESSION REGEX: true when the pane shows a line matching REGEX (grep -E).
pane_shows() { pane_text "$1" | grep -Eq -- "$2"; }
# pane_keys SESSION KEY...: presses keys in the pane (tmux key names: x, Up, Escape, C-c).
pane_keys() {
  local session=$1
  shift
  tmx send-keys -t "$session" "$@"
}
# pane_tty SESSION: the pane's terminal device.
pane_tty() { tmx display-message -p -t "$1" '#{pane_tty}'; }
# pane_mode SESSION: the pane terminal's mode, as stty -a shows it.
pane_mode() { stty -a <"$(pane_tty "$1")"; }

# unread_bytes FILE: how many bytes wait unread in FILE, a terminal or a FIFO (Linux's
# FIONREAD); empty when that cannot be told.
unread_bytes() {
  perl -e 'use Fcntl;
    sysopen(my $f, $ARGV[0], O_RDONLY | O_NONBLOCK | O_NOCTTY) or exit 1;
    my $n = pack("i", 0);
    ioctl($f, 0x541B, $n) or exit 1;
    print unpack("i", $n), "\n";' "$1" 2>/dev/null
}
# key_arrived SESSION: true once the keys pressed in the pane wait in its terminal for
# the program to read them (or when that cannot be told).
key_arrived() {
  local n
  n=$(unread_bytes "$(pane_tty "$1")")
  [ -z "$n" ] || [ "$n" -gt 0 ]
}

# pane_run SESSION DIR KELVOR [CONSOLE [OPTION...]]: runs KELVOR [OPTION...] on
# DIR/model.kel in a new pane, in DIR, through pane_program.sh: before.txt and after.txt
# hold the terminal's mode before and after, err.txt standard error, pid.txt the process
# number, rc.txt (which appears last) the exit status. CONSOLE is where standard output
# goes: "file" (the default: out.txt), "terminal" (the pane; program_said gives what it
# wrote) or "pipe" (into out.txt through a pipe whose reader closes it after 100 bytes).
pane_run() {
  local session=$1 run_dir=$2 program=$3 console=${4:-file}
  shift $(($# < 4 ? $# : 4))
  pane_open "$session" "exec bash $(printf '%q ' "$tests_lib/pane_program.sh" "$run_dir" "$program" "$console" "$@")"
  if [ "$console" = terminal ]; then
    # The copy of what the pane shows begins before the program starts.
    tmx pipe-pane -t "$session" "exec cat >>$(printf '%q' "$run_dir/term.txt")"
    touch "$run_dir/go"
  fi
}

# The program of the pane that pane_run opened with DIR as $dir.
# program_said: brings $dir/out.txt up to what the program has written so far; where its
# console is the terminal, that is the copy of the pane without the carriage returns the
# terminal puts before each line end.
program_said() {
  if [ -e "$dir/go" ]; then tr -d '\r' <"$dir/term.txt" >"$dir/out.txt" 2>/dev/null; fi
  return 0
}
# has_said TEXT: the program has written TEXT (a fixed string) so far.
has_said() { program_said && grep -qF -- "$1" "$dir/out.txt" 2>/dev/null; }
# has_ended: its status is in rc.txt.
has_ended() { [ -e "$dir/rc.txt" ]; }
# is_waiting: it has taken the stop signals for itself and sleeps, waiting for input: a
# key, more of a FIFO or the other end of one.
is_waiting() {
  local pid
  pid=$(cat "$dir/pid.txt" 2>/dev/null) && [ -n "$pid" ] && process_waits "$pid"
}
# process_waits PID: the process has taken the stop signals for itself (SIGTERM is
# caught) and sleeps.
process_waits() {
  local state caught
  read -r _ _ state _ 2>/dev/null <"/proc/$1/stat" && [ "$state" = S ] || return 1
  caught=$(awk '/^SigCgt:/ { print $2 }' "/proc/$1/status" 2>/dev/null) && [ -n "$caught" ] || return 1
  ((0x$caught & (1 << ($(kill -l TERM) - 1))))
}
# has_taken FIFO: it has read all that was written into FIFO and waits for more.
has_taken() { [ "$(unread_bytes "$1")" = 0 ] && is_waiting; }

# pane_ended STATUS [EXPECTED-OUTPUT]: the program ended within 10 seconds with STATUS,
# said exactly EXPECTED-OUTPUT (when given), kept standard error silent and left the
# terminal in the mode it found. False when it did not end; each difference is reported
# through bad.
pane_ended() {
  wait_until 10 has_ended || { bad "the program did not end"; return 1; }
  local rc
  rc=$(cat "$dir/rc.txt")
  [ "$rc" = "$1" ] || bad "exit status $rc, expected $1"
  if [ $# -gt 1 ]; then
    printf '%s' "$2" >"$dir/expected.txt"
    # The copy of the pane may come a little after the end.
    said_as_expected() { program_said && cmp -s "$dir/expected.txt" "$dir/out.txt"; }
    local copy_seconds=0
    [ -e "$dir/go" ] && copy_seconds=5
    wait_until "$copy_seconds" said_as_expected || {
      bad "console output differs (- expected, + actual):"
      diff -u "$dir/expected.txt" "$dir/out.txt" | cat -A
    }
  fi
  [ -s "$dir/err.txt" ] && bad "standard error is not silent: $(head -c 300 "$dir/err.txt")"
  cmp -s "$dir/before.txt" "$dir/after.txt" || {
    bad "the terminal mode was not restored:"
    diff "$dir/before.txt" "$dir/after.txt"
  }
  return 0
}
