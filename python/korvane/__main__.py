"""python3 -m korvane ARGS: the korvane command line."""

import sys

from korvane._korvane import cli_main

sys.argv[0] = "korvane"
cli_main()
