"""korvane: layered XML specifications and a history-keeping XML store."""

import sys as _sys

from korvane._korvane import *  # noqa: F401,F403
from korvane._korvane import __all__  # noqa: F401
from korvane._korvane import repo as _repo, xml as _xml

# The submodules by their short paths too (korvane.repo.aio, as the asyncio
# class's docstring gives it).
_sys.modules.setdefault("korvane.xml", _xml)
_sys.modules.setdefault("korvane.repo", _repo)
_sys.modules.setdefault("korvane.repo.aio", _repo.aio)
