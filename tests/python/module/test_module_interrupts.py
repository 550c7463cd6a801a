"""A request to stop the interpreter is never taken for a bad spill.

Behaviours covered:
- a KeyboardInterrupt (a real SIGINT, or one raised by Python code) or a SystemExit
  raised by Python code that process() runs, inside json.dumps of a dict or inside a
  proxy's Class_Name, propagates out of process() as it was raised, exit code
  included;
- every other exception raised in the same places is recorded in the spill, with the
  converter's or the unwrapper's text, as before;
- the mapper keeps working after an interrupt, and nothing is left pending.

A SIGINT becomes a KeyboardInterrupt at once only in the main thread, with SIGINT not
blocked there, Python's default handler set and Python's C-level handler installed;
the SIGINT cases check that first, so that a failure names what took the signal away.
"""

import copy
import ctypes
import signal
import sys
import threading

import pytest

DUMPS_FAILED = "PyDictStringConverter::_convert: Failed to extract string from dumps output"
NOTHING_UNWRAPPED = "PyObjectWrapper::unwrap_pyobject: Failed to do the lazy conversion"


def raise_sigint():
    # As Ctrl-C does: the signal handler turns it into a KeyboardInterrupt.
    signal.raise_signal(signal.SIGINT)


class _SigAction(ctypes.Structure):
    """struct sigaction of glibc on Linux: handler, mask, flags, restorer."""
    _fields_ = [("handler", ctypes.c_void_p), ("mask", ctypes.c_ulong * 16),
                ("flags", ctypes.c_int), ("restorer", ctypes.c_void_p)]


def _c_level_sigint_handler():
    """The address of the C-level SIGINT handler, or None where it cannot be read."""
    if not sys.platform.startswith("linux"):
        return None
    action = _SigAction()
    if ctypes.CDLL(None).sigaction(signal.SIGINT, None, ctypes.byref(action)) != 0:
        return None
    return action.handler


#: Python's own C-level handler, read while Python's default handler is set.
_PYTHON_C_HANDLER = (_c_level_sigint_handler()
                     if signal.getsignal(signal.SIGINT) is signal.default_int_handler else None)


def why_sigint_would_not_interrupt():
    """What would keep a SIGINT raised here from becoming a KeyboardInterrupt, or None."""
    if threading.current_thread() is not threading.main_thread():
        return "this is not the main thread"
    handler = signal.getsignal(signal.SIGINT)
    if handler is not signal.default_int_handler:
        return f"Python's SIGINT handler is {handler!r}"
    if signal.SIGINT in signal.pthread_sigmask(signal.SIG_BLOCK, []):
        return "SIGINT is blocked in this thread"
    if signal.SIGINT in signal.sigpending():
        return "a SIGINT is already pending"
    c_handler = _c_level_sigint_handler()
    if _PYTHON_C_HANDLER is not None and c_handler != _PYTHON_C_HANDLER:
        return f"native code replaced Python's C-level SIGINT handler with {_c_action(c_handler)}"
    return None


def _c_action(handler):
    """A C-level handler as sigaction gives it: SIG_DFL, SIG_IGN or an address.

    ROOT sets SIG_IGN around every write of a TFile (and its bookkeeping of the handler
    to put back is not safe when two threads write at once), so SIG_IGN points there.
    """
    if not handler:
        return "SIG_DFL"
    return "SIG_IGN" if handler == 1 else f"{handler:#x}"


def raising(error):
    def raise_it():
        raise error

    return raise_it


class IteratedList(list):
    """A list subclass: json.dumps iterates it through __iter__, in Python."""

    def __init__(self, action):
        super().__init__([1])
        self.action = action

    def __iter__(self):
        self.action()
        return iter([1])


class ItemsDict(dict):
    """A dict subclass: json.dumps takes its items through items(), in Python."""

    def __init__(self, action):
        super().__init__(a=1)
        self.action = action

    def items(self):
        self.action()
        return super().items()


def in_dumps_of_a_list(ROOT, spill, action):
    spill["daq_data"]["extra"] = IteratedList(action)
    return spill


def in_dumps_of_a_dict(ROOT, spill, action):
    spill["recon_events"][0]["extra"] = ItemsDict(action)
    return spill


def in_class_name(ROOT, spill, action):
    class Named(ROOT.VORN.Data):
        def Class_Name(self):
            action()
            return "VORN::Data"

    return Named()


PLACES = [in_dumps_of_a_list, in_dumps_of_a_dict, in_class_name]
PLACE_IDS = ["json.dumps of a list", "json.dumps of a dict", "Class_Name"]


@pytest.mark.parametrize("place", PLACES, ids=PLACE_IDS)
@pytest.mark.parametrize("action, expected", [
    (raise_sigint, KeyboardInterrupt),
    (raising(KeyboardInterrupt("stop")), KeyboardInterrupt),
    (raising(SystemExit(3)), SystemExit),
], ids=["SIGINT", "KeyboardInterrupt", "SystemExit"])
def test_interrupt_propagates_out_of_process(place, action, expected, ROOT, mapper, spill,
                                             as_doc, recorded_errors):
    if action is raise_sigint:
        assert why_sigint_would_not_interrupt() is None, why_sigint_would_not_interrupt()
    good = copy.deepcopy(spill)
    given = place(ROOT, spill, action)
    try:
        mapper.process(given)
    except expected as error:
        raised = error
    else:
        # A SIGINT taken away while process() ran is lost: say what took it, if it stays.
        after = (f"; after process(): {why_sigint_would_not_interrupt() or 'nothing amiss'}"
                 if action is raise_sigint else "")
        pytest.fail(f"DID NOT RAISE {expected.__name__}{after}")
    if expected is SystemExit:
        assert raised.code == 3
    assert sys.exc_info() == (None, None, None)
    again = mapper.process(good)
    assert recorded_errors(again) == []
    assert len(as_doc(again)["recon_events"][0]["cuts"]) == 12


@pytest.mark.parametrize("place, message", [
    (in_dumps_of_a_list, DUMPS_FAILED),
    (in_dumps_of_a_dict, DUMPS_FAILED),
    (in_class_name, NOTHING_UNWRAPPED),
], ids=PLACE_IDS)
@pytest.mark.parametrize("error", [RuntimeError("no"), MemoryError(), GeneratorExit()],
                         ids=["RuntimeError", "MemoryError", "GeneratorExit"])
def test_other_errors_keep_the_recorded_text(place, message, error, ROOT, mapper, spill,
                                             recorded_errors):
    result = mapper.process(place(ROOT, spill, raising(error)))
    assert sys.exc_info() == (None, None, None)
    assert recorded_errors(result) == [message]

