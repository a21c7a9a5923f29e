"""The one way the four commands end: each failure reported as its class says (errors.py), on
its stream, with its exit status; a signal's stop and an unreadable file reported alike."""
import sys

from .display import shown
from .errors import Failure, Interrupted


def report(failure, program, file, most):
    """Prints FAILURE's answer and returns its status, at most MOST. A command that answers about
    FILE gives the failure's own answer; one that makes something (FILE None) names itself."""
    if file is not None:
        text = failure.prefix.format(program=program, file=file) + str(failure)
    else:
        text = "%s: %s" % (program, failure)
    print(text, file=sys.stdout if file is not None and failure.answers else sys.stderr)
    return min(failure.status, most)


def run(program, work, file=None, stopped="", most=2, unforeseen=None):
    """WORK()'s exit status, or that of the failure it raises, once reported: a Failure as its
    class says; an OSError as the file it could not read; a signal as "stopped by signal N"
    followed by STOPPED; with UNFORESEEN, any other Exception as the Failure UNFORESEEN makes of
    it (what the verifier could not read is not accepted). MOST is the highest status a failure
    gives: 2 where 2 means that no answer was given, 1 for a command whose 2 means only a wrong
    command line."""
    try:
        try:
            return work()
        except Failure:
            raise
        except OSError as error:
            if unforeseen is not None:
                raise unforeseen(error)
            raise Failure("cannot read %s: %s" % (shown(str(error.filename)), error.strerror))
        except Exception as error:
            if unforeseen is None:
                raise
            raise unforeseen(error)
    except Failure as failure:
        return report(failure, program, file, most)
    except Interrupted as stop:
        print(stop.prefix.format(program=program) + str(stop) + stopped, file=sys.stderr)
        return min(stop.status, most)
    except KeyboardInterrupt:
        return most
