#!/usr/bin/python3
"""Runs a command on a pseudo-terminal of its own, as a person at a terminal would:

    with_terminal.py PROMPT ANSWER TRANSCRIPT COMMAND...

Each time the terminal shows PROMPT, ANSWER is typed: the first line of the file ANSWER, Ctrl-C
when ANSWER is "interrupt", or Ctrl-\\ when it is "quit". Everything the terminal shows goes to
TRANSCRIPT, followed by a line "[terminal echo on]" or "[terminal echo off]": the terminal's
state when COMMAND ended.
Exits with COMMAND's status (128 + N when signal N ended it); kills it after 120 s."""
import os
import pty
import select
import signal
import subprocess
import sys
import termios
import time

prompt, answer, transcript, command = sys.argv[1].encode(), sys.argv[2], sys.argv[3], sys.argv[4:]
if answer == "interrupt":
    typed = b"\x03"
elif answer == "quit":
    typed = b"\x1c"
else:
    with open(answer, "rb") as file:
        typed = file.readline().rstrip(b"\n") + b"\n"

pid, terminal = pty.fork()
if pid == 0:
    # This side only reports: Ctrl-C and Ctrl-\ are for COMMAND, which starts with the default
    # actions.
    signal.signal(signal.SIGINT, lambda *_: None)
    signal.signal(signal.SIGQUIT, lambda *_: None)
    status = subprocess.call(command)
    echo = termios.tcgetattr(0)[3] & termios.ECHO
    os.write(1, b"\n[terminal echo %s]\n" % (b"on" if echo else b"off"))
    os._exit(status if status >= 0 else 128 - status)

shown = b""
unanswered = b""
deadline = time.monotonic() + 120
while True:
    remaining = deadline - time.monotonic()
    if remaining <= 0:
        os.kill(pid, signal.SIGKILL)
        break
    if not select.select([terminal], [], [], remaining)[0]:
        continue
    try:
        data = os.read(terminal, 4096)
    except OSError:  # the other side of the terminal has closed
        break
    if not data:
        break
    shown += data
    unanswered += data
    if prompt in unanswered:
        unanswered = unanswered.split(prompt, 1)[1]
        os.write(terminal, typed)
_, status = os.waitpid(pid, 0)
with open(transcript, "wb") as file:
    file.write(shown)
sys.exit(os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))
