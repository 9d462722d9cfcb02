# korvane.xml: the module korvane._korvane.xml under its short path.
from korvane._korvane.xml import *
from korvane._korvane.xml import __all__ as __all__
