"""The one way the release tools start other programs: each child in a process group of its own,
so that ending the group ends all it started (build-package's wixl and msibuild too), and every
group still running ended when INT, TERM or HUP asks to stop."""
import contextlib
import os
import signal
import subprocess

from .errors import Interrupted, TimedOut

STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# The most a child that reads a file under check (msiinfo, msiextract, openssl) may take: each
# takes well under a second on the launcher's files, and one that runs on is ended.
CHILD_TIME_LIMIT = 30


class Runner:
    """Runs commands and knows which are running, so that a signal can end them."""

    def __init__(self):
        self.running = set()

    def run(self, command, cwd=None, env=None, preexec_fn=None, time_limit=None):
        """COMMAND's CompletedProcess, its output captured as bytes; it reads nothing. After
        TIME_LIMIT seconds (None: no limit) its whole group is ended and TimedOut raised."""
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, cwd=cwd, env=env, start_new_session=True,
                                   preexec_fn=preexec_fn)
        self.running.add(process)
        try:
            stdout, stderr = process.communicate(timeout=time_limit)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except OSError:
                pass
            process.communicate()
            raise TimedOut("cannot be read in bounded time: %s did not finish within the %d seconds it is given"
                           % (os.path.basename(command[0]), time_limit))
        except BaseException:
            # Its group had SIGTERM: let it clean up after itself (build-package removes its own
            # folder), then end whatever of the group is left.
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except OSError:
                pass
            process.wait()
            raise
        finally:
            self.running.discard(process)
        return subprocess.CompletedProcess(command, process.returncode, stdout, stderr)

    def stop(self, number, frame):
        """The signal handler: ends every running group, then raises Interrupted."""
        for process in list(self.running):
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except OSError:
                pass
        raise Interrupted(number)

    @contextlib.contextmanager
    def stopping_on_signals(self):
        """While it holds, INT, TERM and HUP stop the work; afterwards they are ignored, so that
        none cuts short the cleanup that follows."""
        for number in STOP_SIGNALS:
            signal.signal(number, self.stop)
        try:
            yield self
        finally:
            for number in STOP_SIGNALS:
                signal.signal(number, signal.SIG_IGN)
