"""What can go wrong, as one family: each failure knows the exit status it gives and how its
answer begins, so that the four commands report every failure the same way (command.py)."""


class Failure(Exception):
    """A failure a command reports: its message completes the answer that PREFIX begins (with
    the command's name as {program} and the file in question as {file}), printed on standard
    output when ANSWERS (it is the answer about the file), else on standard error; STATUS is the
    exit status (2: the file could not be checked, no answer given). Raised as it is for a
    failure of the command's own work, such as an output it cannot write."""
    status = 1
    prefix = "{program}: "
    answers = False


class Refused(Failure):
    """The file is not what this tree builds: the reason, completing "No: FILE ..."."""
    prefix = "No: {file} "
    answers = True


class Malformed(Failure):
    """A structure that does not follow its format: the file is refused as malformed."""
    prefix = "No: {file} is malformed: "
    answers = True


class UnreadableTable(Malformed):
    """An MSI table or the summary cannot be read, or does not have the form the build writes."""


class TimedOut(Refused):
    """A child reading the file ran past its time limit and was ended: the file is refused, since
    what it holds could not be read in bounded time."""


class CannotCheck(Failure):
    """The file could not be checked at all: no answer, status 2."""
    status = 2


class BadSettings(Failure):
    """The build tree's package-settings.sh cannot be read, or lacks a setting: nothing can be
    checked against it."""
    status = 2


class CannotDescribe(Failure):
    """No SBOM can be written: the message says what to fix."""


class NoFacts(Failure):
    """The deployment facts cannot be stated: the message says which file and why."""


class Interrupted(BaseException):
    """A signal asked to stop: every child is ended and the work folder removed on the way out.
    Not an Exception (nor a Failure), so that no handler of a reading's failures takes it for
    one; the command reports it as "{program}: stopped by signal N", with no answer (status 2)."""
    status = 2
    prefix = "{program}: stopped by signal "

    def __init__(self, number):
        super().__init__(number)
        self.number = number

    def __str__(self):
        return str(self.number)


class NoCommitTime(Failure):
    """The sources carry no commit time (no archival file from git archive, no git checkout):
    status 3, so that a caller that accepts SOURCE_DATE_EPOCH instead can tell this apart."""
    status = 3
    remedy = ("Give the time of the commit these sources come from, in seconds since 1970, as SOURCE_DATE_EPOCH "
              "(docs/building.md, \"Building from a source archive\").")
