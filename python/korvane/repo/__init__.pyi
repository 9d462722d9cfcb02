# korvane.repo: the module korvane._korvane.repo under its short path.
from korvane._korvane.repo import *
from korvane._korvane.repo import __all__ as __all__
from korvane._korvane.repo import aio as aio
