"""The one runner: a signal while a child runs ends the child's whole process group (what the
child started too) before the caller hears of it, and the signals are ignored once the work is
over, so that no late one cuts the cleanup short."""
import os
import signal
import tempfile
import threading
import time
import unittest

from launcher_release.errors import Interrupted
from launcher_release.runner import STOP_SIGNALS, Runner


def gone(pid):
    """Whether PID has ended: no such process, or a zombie waiting for its reaper."""
    try:
        with open("/proc/%d/stat" % pid) as file:
            return file.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


class RunnerTest(unittest.TestCase):
    def setUp(self):
        saved = {number: signal.getsignal(number) for number in STOP_SIGNALS}
        self.addCleanup(lambda: [signal.signal(number, handler) for number, handler in saved.items()])

    def test_captures_output_and_status(self):
        result = Runner().run(["sh", "-c", "printf out; printf err >&2; exit 3"])
        self.assertEqual((result.returncode, result.stdout, result.stderr), (3, b"out", b"err"))

    def test_a_signal_ends_the_child_and_what_it_started(self):
        with tempfile.TemporaryDirectory() as work:
            pid_file = os.path.join(work, "grandchild")
            # The grandchild ignores SIGTERM, as a stuck tool might: only the group's SIGKILL, once
            # the child has ended, ends it.
            script = "(trap '' TERM; exec sleep 60) & echo $! >%s; wait" % pid_file
            runner = Runner()
            for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
                with self.subTest(signal=number):
                    stopper = threading.Thread(target=self.signal_once_started, args=(pid_file, number))
                    stopper.start()
                    with self.assertRaises(Interrupted) as caught:
                        with runner.stopping_on_signals():
                            runner.run(["sh", "-c", script])
                    stopper.join()
                    self.assertEqual(caught.exception.number, number)
                    with open(pid_file) as file:
                        grandchild = int(file.read())
                    os.remove(pid_file)
                    for _ in range(100):
                        if gone(grandchild):
                            break
                        time.sleep(0.05)
                    self.assertTrue(gone(grandchild), "the child's child %d still runs" % grandchild)
                    self.assertEqual(runner.running, set())
                    self.assertEqual(signal.getsignal(number), signal.SIG_IGN)

    def signal_once_started(self, pid_file, number):
        for _ in range(200):
            if os.path.exists(pid_file) and os.path.getsize(pid_file):
                break
            time.sleep(0.05)
        os.kill(os.getpid(), number)


if __name__ == "__main__":
    unittest.main()
