# shellcheck shell=sh disable=SC2034 # step_left is for the scripts that source this
# Sourced by release/signing.sh (for sign-image and make-release):
# steps that nothing started by them outlives, and interruptions that end them.
#
#   take_signals CLEANUP
#       From here on HUP, INT, QUIT and TERM end the running step's session, as below, then run
#       CLEANUP with the exit status as its argument and exit 129, 130, 131 or 143. Any other
#       exit runs CLEANUP with no argument. /bin/sh skips the EXIT trap when a signal ends it,
#       hence a trap for each signal; QUIT among them, so that Ctrl-\ cleans up as Ctrl-C does.
#
#   run_step [-t SECONDS] [-m KIB] [-o FILE | -O FILE] COMMAND [ARGUMENT...]
#       Runs COMMAND in a session of its own (setsid: nothing it starts joins ours), under
#       timeout(1) for at most SECONDS (0, the default: no limit; when the time is up timeout
#       ends the step's group and the status is 124), with at most KIB of data memory (ulimit
#       -d: the heap and every private writable mapping, which an answer without end would
#       fill), with standard input /dev/null, or $step_input and a newline when step_input
#       is set, and no descriptor but standard input, output and error (one the caller left
#       open, on a checkout for instance, would let the step write there). With -o its
#       standard output goes to FILE, with -O its standard error too: FILE is opened by the step itself, under its time limit, so that a FIFO or a file that never
#       opens cannot hold this shell. Both timeout and COMMAND are killed when the one that
#       started them dies (prctl's parent-death signal, setpriv --pdeathsig), so that a step
#       does not go on when the script running it is killed (SIGKILL, which no trap sees). A
#       parent that dies between the fork and the prctl sends no signal, so each of the two
#       then checks that its parent is still the one that started it, and exits 137 if not.
#       Waits for COMMAND; then ends what is left of its session (TERM, then KILL after five
#       seconds) and waits until none of it runs. Returns COMMAND's status, and sets step_left
#       to the processes of the session that still ran when COMMAND ended, one "PID COMMAND
#       LINE" a line, or to nothing when none did.
#
# The session id (field 6 of /proc/PID/stat) is kept by every process a step starts, in
# whatever process group (setpgid, job control); only a process that makes a session of its own
# (setsid, daemon) leaves it. The signing command, which may be hostile, runs in a PID namespace
# besides (release/signing.sh), which nothing leaves.

step_group=""
step_left=""
step_cleanup=:

take_signals() {
    step_cleanup=$1
    trap '"$step_cleanup"' EXIT
    trap 'step_interrupted 129' HUP
    trap 'step_interrupted 130' INT
    trap 'step_interrupted 131' QUIT
    trap 'step_interrupted 143' TERM
}

step_interrupted() {
    trap '' HUP INT QUIT TERM
    # set -e holds here too: the status of what is ended must not end this early.
    if [ -n "$step_group" ]; then
        # timeout drops a TERM that comes before it has started COMMAND: the TERM is sent again
        # until the session has ended (KILL after five seconds), and only then is it waited for.
        signal_session TERM "$step_group"
        end_group "$step_group" TERM
        wait "$step_group" 2>/dev/null || :
        step_group=""
    fi
    "$step_cleanup" "$1"
    trap - EXIT
    exit "$1"
}

run_step() {
    step_limit=0
    step_memory=""
    step_redirect=""
    step_redirect_file=""
    while :; do
        case ${1-} in
        -t) step_limit=$2; shift 2 ;;
        -m) step_memory=$2; shift 2 ;;
        -o | -O) step_redirect=$1 step_redirect_file=$2; shift 2 ;;
        *) break ;;
        esac
    done
    step_left=""
    # The process that starts the step: this shell, read from /proc/self by the shell itself ($$
    # would name the script even in a subshell).
    read -r step_parent _ </proc/self/stat
    # The last command of a pipeline started with & is $!: the subshell that becomes setpriv,
    # then setsid, then timeout, the leader of the new session, whose id is that same number.
    if [ -n "${step_input+set}" ]; then
        printf '%s\n' "$step_input" | start_group "$@" &
    else
        start_group "$@" </dev/null &
    fi
    step_group=$!
    step_status=0
    wait "$step_group" || step_status=$?
    step_left=$(group_processes "$step_group")
    if [ -n "$step_left" ]; then
        signal_session TERM "$step_group"
        end_group "$step_group"
    fi
    step_group=""
    return $step_status
}

start_group() {
    # shellcheck disable=SC3045 # dash, Debian's /bin/sh, has ulimit -d
    [ -z "$step_memory" ] || ulimit -d "$step_memory"
    # Under timeout, the command's parent must still be timeout, the leader of the step's session
    # (field 5 after the name's closing parenthesis, the name being sh's own); then its output is
    # opened, under the time limit.
    # shellcheck disable=SC2016 # expanded by that shell, from its arguments
    case $step_redirect in
    -o) open='exec >"$0" && ' ;;
    -O) open='exec >"$0" 2>&1 && ' ;;
    *) open='' ;;
    esac
    # shellcheck disable=SC2016 # expanded by that shell, from its arguments
    set -- setpriv --pdeathsig KILL sh -c \
        '[ "$PPID" = "$(cut -d ")" -f 2 </proc/$$/stat | cut -d " " -f 5)" ] || exit 137; '"$open"'exec "$@"' \
        "$step_redirect_file" "$@"
    # The subshell is no group leader, so setsid makes the session without a fork of its own;
    # its parent must still be the shell that started the step.
    # Nothing but standard input, output and error reaches the step: every other descriptor this
    # shell holds open across exec is closed here, and those above 9, which sh cannot name, by
    # python3 just before setsid.
    if open_descriptors; then
        set -- python3 -c 'import os, sys; os.closerange(3, os.sysconf("SC_OPEN_MAX")); os.execvp(sys.argv[1], sys.argv[1:])' \
            setsid timeout "$step_limit" "$@"
    else
        set -- setsid timeout "$step_limit" "$@"
    fi
    # shellcheck disable=SC2016 # expanded by that shell, from its arguments
    exec setpriv --pdeathsig KILL sh -c '[ "$PPID" = "$0" ] || exit 137; exec "$@"' "$step_parent" "$@"
}

# open_descriptors: closes each descriptor from 3 to 9 of this shell; succeeds when one above 9
# stays open across exec (sh's own, such as the script it reads, close on exec).
open_descriptors() {
    above=1
    # This shell's own id, read by the shell itself: $$ names the script even in a subshell.
    read -r shell _ </proc/self/stat
    for descriptor in /proc/"$shell"/fd/*; do
        descriptor=${descriptor##*/}
        case $descriptor in
        0 | 1 | 2 | '*') ;;
        [3-9]) eval "exec $descriptor>&-" ;;
        *)
            # The flags, in octal: O_CLOEXEC is 02000000.
            flags=$(sed -n 's/^flags:[[:space:]]*//p' "/proc/$shell/fdinfo/$descriptor" 2>/dev/null) || flags=""
            case $flags in
            '') ;;
            *) [ $((0$flags & 02000000)) -ne 0 ] || above=0 ;;
            esac
            ;;
        esac
    done
    return $above
}

# signal_session SIGNAL SESSION: sends SIGNAL to every process of SESSION, whatever its group.
signal_session() {
    for pid in $(group_processes "$2" | cut -d ' ' -f 1); do kill "-$1" "$pid" 2>/dev/null || :; done
}

# end_group SESSION [SIGNAL]: waits until no process of SESSION runs, sending SIGNAL again each
# half second when given; KILL after five seconds.
end_group() {
    tries=0
    while [ -n "$(group_processes "$1")" ]; do
        [ -z "${2-}" ] || [ $((tries % 5)) -ne 4 ] || signal_session "$2" "$1"
        [ $tries -ne 50 ] || signal_session KILL "$1"
        [ $tries -lt 200 ] || return 0 # a process that KILL cannot end (in an uninterruptible wait)
        sleep 0.1
        tries=$((tries + 1))
    done
}

# group_processes SESSION: "PID COMMAND LINE" of each running process of SESSION, from /proc; a
# process that has ended and not yet been reaped (a zombie, waiting for its new parent) runs
# nothing and is left out.
group_processes() {
    for stat in /proc/[0-9]*/stat; do
        # The command's name, in parentheses, may hold anything; the fields after it do not:
        # state, parent, process group, session.
        read -r line 2>/dev/null <"$stat" || continue
        fields=${line##*)}
        # shellcheck disable=SC2086 # split on purpose: numbers and a letter, nothing to expand
        set -- "$1" $fields
        if [ "$5" != "$1" ] || [ "$2" = Z ]; then continue; fi
        pid=${stat#/proc/}
        pid=${pid%/stat}
        command_line=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")
        printf '%s %s\n' "$pid" "${command_line% }"
    done
}
