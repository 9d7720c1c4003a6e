"""The extension modules. Each public module becomes its extension module, so that a
caller setting a module attribute changes what the module's own code reads."""

import importlib
import sys


def expose(public_name, extension_name):
    """Make the public module `public_name` the extension module itself.

    Returns the extension module. When the public module runs as a script
    (``python -m``), the caller runs ``main`` instead of being replaced.
    """
    try:
        module = importlib.import_module(f"{__name__}.{extension_name}")
    except ImportError as error:
        # An extension module's initialisation wraps what it raised in "initialization
        # failed"; the importer gets the error itself (an ImportError of a library the module
        # imports included), as a failing import inside a Python module would give it.
        cause = error.__cause__
        if cause is not None:
            raise cause from None
        raise
    if public_name != "__main__":
        _take_public_name(module, public_name)
        sys.modules[public_name] = module
        parent_name, _, child = public_name.rpartition(".")
        parent = sys.modules.get(parent_name)
        if parent is not None:
            setattr(parent, child, module)
    return module


def _take_public_name(module, public_name):
    """The module, and the functions and classes it defines, answer to the public name (in
    ``help()``, ``repr`` and ``__module__``); what it holds of its neighbours keeps theirs."""
    internal_name = module.__name__
    module.__name__ = public_name
    # The module's repr reads its spec.
    module.__spec__.name = public_name
    for value in vars(module).values():
        _rename(value, internal_name, public_name)
        if isinstance(value, type) and value.__module__ == public_name:
            # A class of C++ state carries its dotted path in the name that the interpreter's
            # errors print ("'HTTPClient' object is not subscriptable"); setting the name
            # replaces it with the plain one, as a class statement has.
            value.__name__ = value.__name__
            for member in vars(value).values():
                # The native methods stand in the class wrapped (instance or static method).
                _rename(getattr(member, "__func__", member), internal_name, public_name)


def _rename(value, internal_name, public_name):
    if getattr(value, "__module__", None) == internal_name:
        value.__module__ = public_name
