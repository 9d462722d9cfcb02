"""korvane: layered XML specifications and a history-keeping XML store."""

from korvane._korvane import *  # noqa: F401,F403
from korvane._korvane import __all__  # noqa: F401
