"""Fifty clients at once against one `korvane serve run` process, some of them broken."""
import pytest

from serve_load import run_load

pytestmark = pytest.mark.programs


def test_fifty_clients_at_once_all_answered_and_the_state_consistent(tmp_path):
    # Many bursts, and the server's memory after each, are the long run: bench/serve_load.py.
    run_load(tmp_path, rounds=1, writer_puts=3)
