"""release/verify-release loaded as a Python module, for the tests that forge and mutate files with
its own readers: it has no .py name to be imported by."""
import importlib.machinery
import os
import types


def load():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "release", "verify-release")
    loader = importlib.machinery.SourceFileLoader("verify_release", path)
    module = types.ModuleType(loader.name)
    module.__file__ = path
    loader.exec_module(module)
    return module
