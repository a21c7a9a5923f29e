"""What can go wrong, by what it means for the answer."""


class Refused(Exception):
    """The file is not what this tree builds: the reason, completing "No: FILE ..."."""


class Malformed(Exception):
    """A structure that does not follow its format: the file is refused as malformed."""


class TimedOut(Refused):
    """A child reading the file ran past its time limit and was ended: the file is refused, since
    what it holds could not be read in bounded time."""


class CannotCheck(Exception):
    """The file could not be checked at all: no answer, status 2."""


class BadSettings(Exception):
    """The build tree's package-settings.sh cannot be read, or lacks a setting."""


class UnreadableTable(Exception):
    """An MSI table or the summary cannot be read, or does not have the form the build writes."""


class CannotDescribe(Exception):
    """No SBOM can be written: the message says what to fix."""


class Interrupted(BaseException):
    """A signal asked to stop: every child is ended and the work folder removed on the way out.
    Not an Exception, so that no handler of a reading's failures takes it for one."""

    def __init__(self, number):
        super().__init__(number)
        self.number = number

    def __str__(self):
        return str(self.number)


class NoFacts(Exception):
    """The deployment facts cannot be stated: the message says which file and why."""
