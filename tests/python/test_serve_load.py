"""Fifty clients at once against one `korvane serve run` process, some of them broken."""
from serve_load import run_load


def test_fifty_clients_at_once_all_answered_and_the_state_consistent(tmp_path):
    # Two bursts: the second shows that nothing the first left behind gets in its way.
    memory = run_load(tmp_path, rounds=2, writer_puts=3)
    assert memory[2] < memory[1] * 1.5 + 20_000, f"resident memory grew burst after burst: {memory} KiB"
