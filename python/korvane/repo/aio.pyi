# korvane.repo.aio: the module korvane._korvane.repo.aio under its short path.
from korvane._korvane.repo.aio import *
from korvane._korvane.repo.aio import __all__ as __all__
