"""The compliance runner over good, broken and failing stores, and ComplianceMemoryStore."""

import inspect
import re
import signal
import subprocess
import sys
import threading
import time

import pytest

from korvane._korvane import QueryResult, repo
from korvane._korvane.repo import (
    ComplianceMemoryStore,
    ComplianceResult,
    ComplianceTransaction,
    run_store_compliance,
)
from korvane._korvane.xml import ContentHash

from conftest import python_env
from dict_store import DictStore, DictTransaction

DETERMINISTIC = [
    "test_put_and_get", "test_contains_after_commit", "test_rollback_discards",
    "test_inclusive_hash_index", "test_cas_ref_create_if_absent", "test_cas_ref_swap",
    "test_cas_ref_reject_mismatch", "test_list_refs_with_prefix", "test_delete_ref",
    "test_roundtrip_all_object_types", "test_subtree_document", "test_subtree_commit",
    "test_subtree_diamond_dag", "test_subtree_tag", "test_subtree_mixed_content",
    "test_subtree_missing_object", "test_subtree_empty_element", "test_subtree_nonexistent_root",
    "test_subtree_tree", "test_subtree_tree_shared_elements",
    # The further cases, after the twenty examples.
    "test_uncommitted_puts_stay_hidden", "test_volume_roundtrip", "test_hashes_sharing_a_long_prefix",
    "test_delete_ref_keeps_longer_names", "test_ref_names_differing_in_case",
    "test_rollback_undoes_index_entries", "test_later_put_wins", "test_rollback_keeps_committed_objects",
    "test_hashes_sharing_a_long_suffix", "test_index_follows_the_later_element", "test_large_contents",
    "test_roundtrip_paths_and_repeated_links", "test_list_refs_of_many_and_unusual_names",
]
CONCURRENT = ["test_transactions_open_at_once", "test_cas_from_two_threads"]
PROPERTIES = [
    "prop_object_roundtrip", "prop_idempotent_put", "prop_contains_after_commit",
    "prop_rollback_isolation", "prop_inclusive_hash_index", "prop_get_nonexistent",
    "prop_transaction_atomicity", "prop_subtree_completeness", "prop_subtree_deduplication",
    "prop_subtree_missing_object", "prop_ref_roundtrip", "prop_ref_delete", "prop_cas_create",
    "prop_cas_swap", "prop_cas_reject", "prop_list_refs_prefix", "prop_ref_independence",
    "prop_ref_overwrite", "prop_list_refs_adversarial", "prop_cas_linearizability",
    "prop_model_consistency",
    "prop_large_transaction_atomicity",
]
QUERIES = [
    "test_query_count", "test_query_text", "test_query_xml", "test_query_with_predicate",
    "test_query_nested_path", "test_query_no_matches", "test_query_by_branch", "test_query_by_tag",
    "test_query_different_revisions", "test_query_all_refs", "test_query_all_refs_deduplicates",
    "test_query_nonexistent_ref", "test_query_malformed_xpath_no_slashes",
    "test_query_malformed_xpath_unbalanced_bracket", "test_query_malformed_predicate_no_at",
    "test_query_unknown_prefix_returns_zero", "test_query_prefix_vs_no_namespace",
    "test_query_on_commit_hash_errors", "test_query_on_missing_hash_errors",
    "test_query_mixed_content_skips_non_elements", "test_query_deep_nesting",
    "test_query_text_concatenation", "test_query_roundtrip_fidelity", "test_resolve_head_not_set",
    "test_resolve_full_ref_path", "test_resolve_element_hash_errors",
    "test_query_xml_preserves_namespace", "test_query_xml_preserves_attributes",
    "test_query_child_order_preserved", "test_export_vs_query_xml_equivalence",
    "test_query_refs_empty_prefix", "test_query_tree_wide_count", "test_query_file_scoped",
    "test_resolve_to_tree_from_commit", "test_query_absolute_path", "test_query_count_function",
    "test_query_contains_predicate", "test_query_positional_predicate", "test_query_last_function",
    "test_query_parent_axis", "test_query_descendant_axis", "test_query_string_function",
    "test_query_by_document_returns_paths", "test_query_by_document_file_filter",
    "test_query_by_document_file_filter_substring", "test_query_by_document_skips_empty",
    "test_query_by_document_no_filter_queries_all", "test_query_repeated_siblings_and_spaces",
]
ALL = ([(n, "deterministic") for n in DETERMINISTIC]
       + [(n, "concurrent") for n in CONCURRENT]
       + [(n, "property") for n in PROPERTIES]
       + [(n, "query") for n in QUERIES])


def h(text):
    return ContentHash.from_canonical(text.encode())


class BrokenStore(DictStore):
    """Three faults a store written by hand might have."""

    def cas_ref(self, name, expected, new):  # an int where a bool is due
        return int(super().cas_ref(name, expected, new))

    def get_by_inclusive_hash(self, hash):  # a Python exception
        raise LookupError("index offline")

    def list_refs(self, prefix):  # "%" read as a wildcard, as in SQL LIKE
        head, _, _ = prefix.partition("%")
        return [(n, v) for n, v in self.refs.items() if n.startswith(head)]


WRONG_TYPE = """store operation returned an error: Storage("TypeError: 'int' object is not an instance of 'bool'")"""
RAISED = """store operation returned an error: Storage("LookupError: index offline")"""

# What BrokenStore fails, with the text each failure holds.
BROKEN = {
    "test_inclusive_hash_index": RAISED,
    "test_cas_ref_create_if_absent": WRONG_TYPE,
    "test_cas_ref_swap": WRONG_TYPE,
    "test_cas_ref_reject_mismatch": WRONG_TYPE,
    "prop_inclusive_hash_index": RAISED,
    "prop_cas_create": WRONG_TYPE,
    "prop_cas_swap": WRONG_TYPE,
    "prop_cas_reject": WRONG_TYPE,
    "prop_list_refs_adversarial": "which doesn't start with prefix (LIKE wildcard false positive!)",
    "prop_cas_linearizability": WRONG_TYPE,
    "prop_model_consistency": "store operation returned an error: Storage(",
    "test_uncommitted_puts_stay_hidden": RAISED,
    "test_hashes_sharing_a_long_prefix": RAISED,
    "test_ref_names_differing_in_case": WRONG_TYPE,
    "test_rollback_undoes_index_entries": RAISED,
    "test_rollback_keeps_committed_objects": RAISED,
    "test_hashes_sharing_a_long_suffix": RAISED,
    "test_index_follows_the_later_element": RAISED,
    "test_list_refs_of_many_and_unusual_names": 'list_refs("refs/heads/a%") listed refs outside the prefix: ',
    "test_cas_from_two_threads": WRONG_TYPE,
}


@pytest.fixture(scope="module")
def memory_run():
    return run_store_compliance(ComplianceMemoryStore)


@pytest.fixture(scope="module")
def dict_run():
    # Another thread ticks while the run goes on: the lock is free between store calls.
    done, ticks = threading.Event(), [0]

    def tick():
        while not done.wait(0.001):
            ticks[0] += 1

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        results = run_store_compliance(DictStore)
    finally:
        done.set()
        ticker.join()
    assert ticks[0] > 10
    return results


@pytest.fixture(scope="module")
def broken_run():
    return run_store_compliance(BrokenStore)


@pytest.mark.parametrize("run", ["memory_run", "dict_run"])
def test_good_stores_pass_every_test_in_order(run, request):
    results = request.getfixturevalue(run)
    assert [(r.name, r.category) for r in results] == ALL
    failed = [(r.name, r.error) for r in results if not r.passed]
    assert failed == []
    assert all(r.error is None for r in results)
    assert repr(results[0]) == "ComplianceResult('test_put_and_get', 'deterministic', PASSED)"


def test_broken_store_fails_exactly_its_faults_with_readable_texts(broken_run):
    assert [(r.name, r.category) for r in broken_run] == ALL
    failed = {r.name: r.error for r in broken_run if not r.passed}
    assert sorted(failed) == sorted(BROKEN)
    for name, text in BROKEN.items():
        assert text in failed[name], (name, failed[name])
    for r in broken_run:
        assert (r.error is None) == r.passed
        if r.category == "property" and not r.passed:
            assert r.error.startswith("Test failed: ")
            assert "\nminimal failing input: " in r.error
    # Shrinking keeps only what the fault needs: the model test ends on the absent ref it deleted.
    assert failed["test_inclusive_hash_index"] == RAISED
    result = next(r for r in broken_run if r.name == "test_cas_ref_swap")
    assert repr(result) == f"ComplianceResult('test_cas_ref_swap', 'deterministic', FAILED: {result.error})"


class Flaky(Exception):
    pass


class BadStr(Exception):
    def __str__(self):
        raise ValueError("no text")


def raising(exception):
    def factory():
        raise exception
    return factory


def after(count, exception):
    """A factory that makes `count` good stores, then raises."""
    made = [0]

    def factory():
        made[0] += 1
        if made[0] > count:
            raise exception
        return DictStore()
    return factory


@pytest.mark.parametrize("factory, failed_first, text", [
    (raising(RuntimeError("no store today")), "test_put_and_get",
     "factory error: RuntimeError: no store today"),
    (5, "test_put_and_get", "factory error: TypeError: 'int' object is not callable"),
    (raising(BadStr()), "test_put_and_get", "factory error: BadStr: <exception str() failed>"),
    (after(4, Flaky("gone")), "test_cas_ref_create_if_absent", "factory error: Flaky: gone"),
])
def test_factory_errors_end_a_category_and_fail_every_property(factory, failed_first, text):
    results = run_store_compliance(factory)
    deterministic = [r for r in results if r.category == "deterministic"]
    *passed, failed = deterministic
    assert [r.name for r in deterministic] == DETERMINISTIC[:len(deterministic)]
    assert failed.name == failed_first and not failed.passed and failed.error == text
    assert all(r.passed for r in passed)
    properties = [r for r in results if r.category == "property"]
    assert [r.name for r in properties] == PROPERTIES
    for r in properties:
        assert not r.passed
        assert r.error.startswith(f"Test failed: {text}.\nminimal failing input: "), r.error
        cases = 16 if r.name == "prop_large_transaction_atomicity" else 256  # its cases are large
        assert re.search(rf"\nseed: (\d+) \(failed at case 1 of {cases}; "
                         r"run_store_compliance\(factory, seed=\1\) replays it\)$", r.error), r.error
    queries = [(r.name, r.passed, r.error) for r in results if r.category == "query"]
    assert queries == [("test_query_count", False, text)]
    concurrent = [(r.name, r.passed, r.error) for r in results if r.category == "concurrent"]
    assert concurrent == [("test_transactions_open_at_once", False, text)]
    assert len(results) == len(deterministic) + len(properties) + 2


class Hostile:
    """Methods that raise, and methods whose results have the wrong shape."""

    def __getattr__(self, name):
        raise OSError(f"{name} is down")

    def get(self, hash):
        return hash

    def transaction(self):
        return None

    def list_refs(self, prefix):
        return iter([])

    def cas_ref(self, name, expected, new):
        return "yes"


def test_a_store_that_cannot_work_fails_tests_and_the_run_goes_on():
    results = run_store_compliance(Hostile)
    assert [(r.name, r.category) for r in results] == ALL
    # Only tests that expect an operation to fail, and take any error for it, pass.
    assert [r.name for r in results if r.passed] == [
        "test_subtree_nonexistent_root", "test_query_nonexistent_ref", "test_query_on_missing_hash_errors",
        "test_resolve_head_not_set"]
    failed = {r.name: r.error for r in results if not r.passed}
    assert all('store operation returned an error: Storage("' in text for text in failed.values())
    assert "OSError: set_ref is down" in failed["prop_ref_roundtrip"]
    assert "AttributeError: 'NoneType' object has no attribute 'put'" in failed["test_put_and_get"]
    assert "'ContentHash' object is not an instance of 'StoreObject'" in failed["prop_get_nonexistent"]


def test_result_class_is_read_only_and_made_only_by_the_runner(broken_run):
    with pytest.raises(TypeError):
        ComplianceResult()
    result = broken_run[0]
    for attribute in ["name", "category", "passed", "error"]:
        with pytest.raises(AttributeError):
            setattr(result, attribute, None)
    assert ComplianceResult.__doc__ is None
    assert not ComplianceResult.name.__doc__


def test_runner_signature_doc_and_registration():
    assert run_store_compliance.__text_signature__ == "(store_factory, *, seed=None)"
    assert run_store_compliance.__module__ == "repo"
    assert run_store_compliance.__doc__.startswith(
        "Run the full store compliance suite against a Python store factory.\n\n"
        "The `store_factory` is a zero-argument Python callable that returns a\n"
        "fresh store instance each time it is called. Each test gets its own\n"
        "store to ensure isolation.\n\n"
        "Returns a list of `ComplianceResult` objects, one per test.\n\n")
    for seed in [-1, 2**64, "7"]:
        with pytest.raises(TypeError):
            run_store_compliance(DictStore, seed=seed)
    assert repo.__all__[-5:] == [
        "ComplianceResult", "ComplianceMemoryStore", "ComplianceTransaction", "run_store_compliance", "aio"]
    with pytest.raises(TypeError):
        run_store_compliance()
    with pytest.raises(TypeError):
        run_store_compliance(DictStore, store_factory=DictStore)
    assert ComplianceMemoryStore.get.__text_signature__ == "(self, hash)"
    assert ComplianceMemoryStore.cas_ref.__text_signature__ == "(self, name, expected, new)"
    assert ComplianceMemoryStore.get.__doc__ is None
    assert str(inspect.signature(ComplianceMemoryStore)) == "()"
    assert ComplianceTransaction.__doc__ == "A transaction for `ComplianceMemoryStore`."
    with pytest.raises(TypeError):
        ComplianceTransaction()


# ComplianceMemoryStore blocks on the runtime of the test that calls it, so its
# behaviour is checked from inside a run.

class Collector(DictStore):
    """A DictStore that also keeps every object put, by hash, in `seen`."""

    def __init__(self, seen):
        super().__init__()
        self.seen = seen

    def transaction(self):
        tx = DictTransaction(self)
        put = tx.put

        def record(hash, object):
            self.seen[hash] = object
            put(hash, object)
        tx.put = record
        return tx


def inside_a_run(scenario):
    """scenario(seen) run inside a compliance run, where a runtime is current;
    `seen` holds the objects the deterministic tests put, by hash."""
    seen, outcome, made = {}, {}, [0]

    class Scenario:
        def transaction(self):
            try:
                outcome["value"] = scenario(seen)
            except BaseException as e:  # noqa: B902 - handed back to the test
                outcome["error"] = e
            raise RuntimeError("scenario over")

    def factory():
        made[0] += 1
        if made[0] <= len(DETERMINISTIC):
            return Collector(seen)
        if made[0] == len(DETERMINISTIC) + 1:
            return Scenario()  # the first property case
        raise RuntimeError("run over")

    run_store_compliance(factory)
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


def test_memory_store_objects_transactions_and_index():
    def scenario(seen):
        text, element = seen[h("st_text")], seen[h("st_elem")]
        a, b = ComplianceMemoryStore(), ComplianceMemoryStore()
        tx = a.transaction()
        tx.put(h("st_text"), text)
        tx.put(h("anything"), text)  # kept under the caller's hash
        tx.put(h("st_elem"), element)
        assert a.get(h("st_text")) is None and a.contains(h("st_text")) is False
        tx.commit()
        got = a.get(h("anything"))
        assert got.kind == "text" and got.as_text().content == "hello"
        assert a.contains(h("st_text")) is True and b.contains(h("st_text")) is False
        found = a.get_by_inclusive_hash(h("st_elem"))
        assert type(found) is tuple and found[0] == h("st_elem") and found[1].as_element().local_name == "root"
        assert a.get_by_inclusive_hash(h("nothing")) is None

        rolled = a.transaction()
        rolled.put(h("rolled"), text)
        rolled.rollback()
        dropped = a.transaction()
        dropped.put(h("dropped"), text)
        del dropped
        assert not a.contains(h("rolled")) and not a.contains(h("dropped"))
        for call in [tx.commit, tx.rollback, lambda: tx.put(h("late"), text),
                     rolled.commit, lambda: rolled.put(h("late"), text)]:
            with pytest.raises(RuntimeError, match="^transaction already consumed$"):
                call()
        with pytest.raises(TypeError, match="^argument 'object': "):
            a.transaction().put(h("x"), "text")
    inside_a_run(scenario)


def test_memory_store_refs():
    def scenario(seen):
        a, b = ComplianceMemoryStore(), ComplianceMemoryStore()
        name = "refs/heads/main"
        assert a.cas_ref(name, None, h("v1")) is True
        assert a.cas_ref(name, None, h("v2")) is False and a.get_ref(name) == h("v1")
        assert a.cas_ref(name, h("v2"), h("v3")) is False and a.get_ref(name) == h("v1")
        assert a.cas_ref(name, h("v1"), h("v2")) is True and a.get_ref(name) == h("v2")
        assert b.get_ref(name) is None
        assert a.delete_ref("refs/heads/absent") is None
        names = ["refs/heads/a%b", "refs/heads/axb", "refs/heads/a_c", "refs/heads/abc", "refs/tags/t", "Refs/heads/u"]
        for n in names:
            assert a.set_ref(n, h(n)) is None
        a.delete_ref(name)
        listed = a.list_refs("")
        assert type(listed) is list and sorted(listed) == sorted((n, h(n)) for n in names)
        assert all(type(item) is tuple for item in listed)
        for prefix, expected in [("refs/heads/", names[:4]), ("refs/heads/a%", ["refs/heads/a%b"]),
                                 ("refs/heads/a_", ["refs/heads/a_c"]), ("refs/heads/A", [])]:
            assert sorted(n for n, _ in a.list_refs(prefix)) == sorted(expected), prefix
        for call, parameter in [(lambda: a.get("x"), "hash"), (lambda: a.set_ref(1, h("x")), "name"),
                                (lambda: a.cas_ref(name, "x", h("x")), "expected"),
                                (lambda: a.list_refs(None), "prefix")]:
            with pytest.raises(TypeError, match=f"^argument '{parameter}': "):
                call()
    inside_a_run(scenario)


def test_memory_store_queries():
    def scenario(seen):
        store = ComplianceMemoryStore()
        tx = store.transaction()
        for name in ["st_text", "st_elem", "st_doc"]:
            tx.put(h(name), seen[h(name)])
        tx.commit()
        doc = h("st_doc")
        count = store.query_document(doc, "/root", "count", [])
        assert type(count) is QueryResult and count.kind == "count" and count.count == 1
        assert store.query_document(doc, "//text()", "text", [("p", "urn:p")]).values == ["hello"]
        [fragment] = store.query_document(doc, "/root", "xml", ()).values
        assert fragment.startswith("<root") and fragment.endswith(">hello</root>")
        with pytest.raises(ValueError) as e:
            store.query_document(doc, "/root", "XML", [])
        assert str(e.value) == "invalid query mode: XML (expected 'count', 'text', or 'xml')"
        with pytest.raises(RuntimeError) as e:
            store.query_document(h("st_elem"), "/root", "count", [])
        assert str(e.value) == "invalid object: expected Document object"
        with pytest.raises(RuntimeError) as e:
            store.query_document(h("ghost"), "/root", "count", [])
        assert str(e.value) == f"object not found: {h('ghost').prefixed}"
        with pytest.raises(TypeError, match="^argument 'namespaces': a 'str' cannot be taken as a sequence$"):
            store.query_document(doc, "/root", "count", "ab")
        with pytest.raises(TypeError, match="^argument 'namespaces': "):
            store.query_document(doc, "/root", "count", [("p",)])
    inside_a_run(scenario)


def test_memory_store_outside_a_run_raises_and_poisons_its_transactions():
    store = ComplianceMemoryStore()  # made anywhere
    calls = [lambda: store.get(h("x")), lambda: store.contains(h("x")), store.transaction,
             lambda: store.get_by_inclusive_hash(h("x")), lambda: store.get_ref("HEAD"),
             lambda: store.set_ref("HEAD", h("x")), lambda: store.delete_ref("HEAD"),
             lambda: store.list_refs(""), lambda: store.cas_ref("HEAD", None, h("x")),
             lambda: store.query_document(h("x"), "/a", "count", [])]
    for call in calls:
        with pytest.raises(RuntimeError, match="run_store_compliance"):
            call()

    def take(seen):
        return [(store.transaction(), seen[h("st_text")]) for _ in range(2)]
    (put_first, text), (commit_first, _) = inside_a_run(take)
    for tx, first in [(put_first, lambda: put_first.put(h("p"), text)), (commit_first, commit_first.commit)]:
        with pytest.raises(RuntimeError, match="run_store_compliance"):
            first()
        for call in [lambda: tx.put(h("p"), text), tx.commit, tx.rollback]:
            with pytest.raises(RuntimeError, match="^poisoned lock: another task failed inside$"):
                call()
    assert inside_a_run(lambda seen: (store.contains(h("p")), store.list_refs(""))) == (False, [])


# Broken stores that passed every one of the twenty examples and twenty-one
# laws; each fails a further case with a text naming its fault. Only the
# deterministic category runs over them: the factory fails after it.

class ShowsPending(DictStore):
    """get reads puts of open and rolled-back transactions."""

    def __init__(self):
        super().__init__()
        self.pending = {}

    def transaction(self):
        tx = DictTransaction(self)
        put = tx.put

        def early(hash, object):
            self.pending[hash] = object
            put(hash, object)
        tx.put = early
        return tx

    def get(self, hash):
        return self.pending.get(hash) if hash in self.pending else super().get(hash)


class LosesEvery1000thPut(DictStore):
    def transaction(self):
        tx = DictTransaction(self)
        put, self.puts = tx.put, getattr(self, "puts", 0)

        def lossy(hash, object):
            self.puts += 1
            if self.puts % 1000:
                put(hash, object)
        tx.put = lossy
        return tx


class ShortPrefixKeys(DictStore):
    """Objects filed under the first four bytes of their hash."""

    def key(self, hash):
        return hash.prefixed[:15]  # "sha256:" and four bytes

    def get(self, hash):
        found = self.objects.get(self.key(hash))
        return None if found is None else found[1]

    def contains(self, hash):
        return self.key(hash) in self.objects

    def get_by_inclusive_hash(self, hash):
        found = self.index.get(hash)
        return None if found is None else (found, self.get(found))

    def transaction(self):
        store = self

        class Tx(DictTransaction):
            def commit(self):
                for hash, object in self.pending:
                    store.objects[store.key(hash)] = (hash, object)
                    element = object.as_element()
                    if element is not None:
                        store.index[element.inclusive_hash] = hash
                self.pending = []
        return Tx(self)


class DeletesByPrefix(DictStore):
    def delete_ref(self, name):
        for n in [n for n in self.refs if n.startswith(name)]:
            del self.refs[n]


class CaseBlindRefs(DictStore):
    """Ref names compared without case, as a case-insensitive column would."""

    def key(self, name):
        return next((n for n in self.refs if n.lower() == name.lower()), name)

    def get_ref(self, name):
        return super().get_ref(self.key(name))

    def set_ref(self, name, hash):
        super().set_ref(self.key(name), hash)

    def delete_ref(self, name):
        super().delete_ref(self.key(name))

    def cas_ref(self, name, expected, new):
        return super().cas_ref(self.key(name), expected, new)


class IndexesAtPut(DictStore):
    """Index entries written at put time and never undone."""

    def __init__(self):
        super().__init__()
        self.early = {}

    def transaction(self):
        tx = DictTransaction(self)
        put = tx.put

        def indexed(hash, object):
            element = object.as_element()
            if element is not None:
                self.early[element.inclusive_hash] = (hash, object)
            put(hash, object)
        tx.put = indexed
        return tx

    def get_by_inclusive_hash(self, hash):
        return self.early.get(hash) or super().get_by_inclusive_hash(hash)


class FirstPutWins(DictStore):
    def transaction(self):
        tx = DictTransaction(self)
        put = tx.put
        tx.put = lambda hash, object: None if hash in self.objects else put(hash, object)
        return tx


class RollbackDeletesItsPuts(DictStore):
    """A rollback that deletes every hash its transaction put, committed before or not."""

    def transaction(self):
        store = self

        class Tx(DictTransaction):
            def rollback(self):
                for hash, _ in self.pending:
                    store.objects.pop(hash, None)
                self.pending = []
        return Tx(self)


def first_tests_only(store_class, tests):
    """Stores for the first `tests` tests of a run; the factory fails after them."""
    made = [0]

    def factory():
        made[0] += 1
        if made[0] > tests:
            raise RuntimeError("enough stores")
        return store_class()
    return factory


def deterministic_only(store_class):
    """Stores for the deterministic category; the factory fails after it."""
    return first_tests_only(store_class, len(DETERMINISTIC))


@pytest.mark.parametrize("store_class, test, text", [
    (ShowsPending, "test_uncommitted_puts_stay_hidden", "get finds an object put in a transaction not yet committed"),
    (LosesEvery1000thPut, "test_volume_roundtrip", "object 1000 of 4096 (transaction 1 of 4) is missing"),
    (ShortPrefixKeys, "test_hashes_sharing_a_long_prefix",
     "assertion `left == right` failed: object under a hash sharing 30 of its 32 bytes with others"),
    (DeletesByPrefix, "test_delete_ref_keeps_longer_names", 'delete_ref("refs/heads/a") also deleted refs/heads/ab'),
    (CaseBlindRefs, "test_ref_names_differing_in_case",
     "assertion `left == right` failed: ref refs/heads/main among names differing only in case"),
    (IndexesAtPut, "test_rollback_undoes_index_entries",
     "the inclusive-hash index still answers for an element whose put was rolled back"),
    (FirstPutWins, "test_later_put_wins",
     "assertion `left == right` failed: a later put under a stored hash was ignored: the later put wins"),
    (RollbackDeletesItsPuts, "test_rollback_keeps_committed_objects",
     "assertion `left == right` failed: a committed object reads otherwise once put again in a transaction that "
     "was rolled back"),
])
def test_broken_stores_fail_the_further_cases_naming_their_fault(store_class, test, text):
    results = [r for r in run_store_compliance(deterministic_only(store_class)) if r.category == "deterministic"]
    assert [r.name for r in results] == DETERMINISTIC
    failed = {r.name: r.error for r in results if not r.passed}
    assert failed.get(test, "").startswith(text), failed
    assert not set(failed) & set(DETERMINISTIC[:20]), failed


# Broken stores that pass every deterministic test, one caller at a time, and
# fail with two callers at once.

class CopiesAtTransaction(DictStore):
    """A transaction copies the objects when it opens and writes the copy back at commit."""

    def transaction(self):
        store = self

        class Tx(DictTransaction):
            def __init__(self):
                super().__init__(store)
                self.copy = dict(store.objects)

            def commit(self):
                self.copy.update(self.pending)
                store.objects = self.copy
                for hash, object in self.pending:
                    element = object.as_element()
                    if element is not None:
                        store.index[element.inclusive_hash] = hash
                self.pending = []
        return Tx()


class CasReadWaitWrite(DictStore):
    """A compare-and-swap that reads the ref, waits (for a disk, say) and writes.

    The wait ends once another compare-and-swap has read as well (or after a
    second alone): two callers at once both read before either writes, however
    late a loaded machine runs the second."""

    def __init__(self):
        super().__init__()
        self.turn = threading.Condition()
        self.waiting = False

    def cas_ref(self, name, expected, new):
        if self.refs.get(name) != expected:
            return False
        with self.turn:
            if self.waiting:
                self.waiting = False
                self.turn.notify_all()
            else:
                self.waiting = True
                self.turn.wait(timeout=1)
                self.waiting = False
        self.refs[name] = new
        return True


@pytest.mark.parametrize("store_class, test, begins, ends", [
    (CopiesAtTransaction, "test_transactions_open_at_once",
     "assertion `left == right` failed: with three transactions open at once, what the second one committed reads "
     "otherwise", ""),
    (CasReadWaitWrite, "test_cas_from_two_threads", "of two compare-and-swaps of refs/heads/race_", " both won"),
])
def test_broken_stores_fail_with_two_callers_at_once(store_class, test, begins, ends):
    results = run_store_compliance(first_tests_only(store_class, len(DETERMINISTIC) + len(CONCURRENT)))
    assert [r.name for r in results if r.category == "concurrent"] == CONCURRENT
    failed = {r.name: r.error for r in results if r.category in ("deterministic", "concurrent") and not r.passed}
    assert list(failed) == [test], failed
    assert failed[test].startswith(begins) and failed[test].endswith(ends), failed[test]


class Interrupting(DictStore):
    """A store whose get raises `exception` once `calls` gets have been made."""

    made = []

    def __init__(self, exception, calls):
        super().__init__()
        self.exception, self.calls = exception, calls

    def get(self, hash):
        Interrupting.made.append(hash)
        if len(Interrupting.made) > self.calls:
            raise self.exception
        return super().get(hash)


@pytest.mark.parametrize("exception", [KeyboardInterrupt(), SystemExit(3)])
@pytest.mark.parametrize("calls", [0, 40])
def test_an_interrupt_in_a_store_method_ends_the_run_and_reaches_the_caller(exception, calls):
    Interrupting.made.clear()
    factory_calls = [0]

    def factory():
        factory_calls[0] += 1
        return Interrupting(exception, calls)
    with pytest.raises(BaseException) as raised:
        run_store_compliance(factory)
    assert raised.value is exception
    assert len(Interrupting.made) == calls + 1  # no store call after it
    made = factory_calls[0]
    assert made < 40


def test_an_interrupt_from_the_factory_or_a_signal_ends_the_run():
    interrupt = KeyboardInterrupt()
    with pytest.raises(KeyboardInterrupt) as raised:
        run_store_compliance(raising(interrupt))
    assert raised.value is interrupt

    # One Ctrl+C while a store made in C++ runs: no Python code of the store sees it.
    # A fresh interpreter runs it.
    child = subprocess.Popen([sys.executable, "-c", _RUN_UNTIL_INTERRUPTED], env=python_env(),
                             stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "running\n"
        time.sleep(0.2)
        child.send_signal(signal.SIGINT)
        assert child.wait(timeout=300) == _INTERRUPTED
    finally:
        child.kill()
        child.wait()


_INTERRUPTED = 3
_RUN_UNTIL_INTERRUPTED = f"""
import signal, sys
from korvane._korvane.repo import ComplianceMemoryStore, run_store_compliance
# Ctrl+C as at a terminal: a Python started with SIGINT ignored (a job started
# in the background of a script, as a test runner may be) keeps ignoring it.
signal.signal(signal.SIGINT, signal.default_int_handler)
print("running", flush=True)
try:
    run_store_compliance(ComplianceMemoryStore)
except KeyboardInterrupt:
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    sys.exit({_INTERRUPTED})
"""
