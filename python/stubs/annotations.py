"""The Python types of the module's parameters, results and properties, which
its text signatures do not carry. generate.py writes them into the stubs and
refuses a parameter or member that has none here.

TYPES maps each module (by its dotted path below the top module, "" for the
top) to its classes and functions. A class maps each member to its type: a
property to a text, a method (and `__init__`) to a dict from each parameter
but `self` to its type, with the result under "return". A function's entry is
such a dict. IMPORTS gives each stub what its types name from elsewhere.
"""

STORE_REF = "tuple[str, ContentHash]"


def record(**fields):
    """A read-only record class: one property per field."""
    return fields


REPO_METHODS = {
    "import_xml": {"xml": "str", "return": "ContentHash"},
    "export_xml": {"hash": "ContentHash", "return": "str"},
    "build_tree": {"entries": f"Sequence[{STORE_REF}]", "return": "ContentHash"},
    "commit": {"branch": "str", "tree": "ContentHash", "author": "Author", "message": "str", "return": "ContentHash"},
    "create_branch": {"name": "str", "target": "ContentHash", "return": "None"},
    "delete_branch": {"name": "str", "return": "None"},
    "list_branches": {"return": f"list[{STORE_REF}]"},
    "create_tag": {"name": "str", "target": "ContentHash", "tagger": "Author", "message": "str", "return": "None"},
    "list_tags": {"return": f"list[{STORE_REF}]"},
    "log": {"from_hash": "ContentHash", "limit": "int | None", "return": "list[CommitObject]"},
    "diff_trees": {"a": "ContentHash", "b": "ContentHash", "return": "list[FileChange]"},
    "query": {"xpath": "str", "mode": "str", "return": "QueryResult"},
}

REPO_INIT = {"__init__": {"store": "MemoryStore | SqliteStore"}}


def awaited(methods):
    """The asyncio twin of `methods`: each returns a future of the same value."""
    return {name: {**types, "return": f"asyncio.Future[{types['return']}]"} for name, types in methods.items()}


TYPES = {
    "": {
        "QueryResult": record(kind="str", count="int | None", values="list[str] | None"),
        "ValidationResult": record(spec_name="str", file_count="int", errors="list[ValidationError]",
                                   is_valid="bool"),
        "ValidationError": record(message="str"),
        "DriftReport": record(spec_name="str", total_mappings="int", drifted_count="int",
                              mapping_drifts="list[MappingDrift]"),
        "MappingDrift": record(mapping_id="str", status="DriftStatus"),
        "DriftStatus": record(kind="str", stored_hash="str | None", current_hash="str | None",
                              artifact_path="str | None", reason="str | None"),
        "CoverageReport": record(spec_name="str", total_nodes="int", mapped_nodes="int", exempt_nodes="int",
                                 unmapped_nodes="list[str]", artifact_coverages="list[ArtifactCoverage]",
                                 file_coverages="list[FileCoverage]"),
        "ArtifactCoverage": record(mapping_id="str", artifact_path="str", strength="str", line_count="int"),
        "FileCoverage": record(file_path="str", total_lines="int", covered_lines="int", coverage_percent="float"),
        "ConnectivityReport": record(spec_name="str", node_count="int", edge_count="int", density="float",
                                     components="list[list[str]]", isolated_nodes="list[str]",
                                     hub_nodes="list[HubNode]", bridge_nodes="list[BridgeNode]",
                                     cycles="list[Cycle]", acyclic_violations="int"),
        "HubNode": record(id="str", in_degree="int", out_degree="int", total_degree="int"),
        "BridgeNode": record(id="str", centrality="float"),
        "Cycle": record(nodes="list[str]", has_acyclic_violation="bool"),
        "FixReport": record(spec_name="str", total_mappings="int", fixed_count="int", results="list[FixResult]"),
        "FixResult": record(mapping_id="str", old_hash="str", new_hash="str"),
        "KnowledgeModel": {
            "__init__": {"path": "str", "repo_root": "str | None"},
            "name": "str",
            "files": "list[str]",
            "schema_dir": "str | None",
            "combined_xml": "str",
            "validate": {"return": "ValidationResult"},
            "check_drift": {"return": "DriftReport"},
            "coverage": {"code_path": "str | None", "return": "CoverageReport"},
            "connectivity": {"return": "ConnectivityReport"},
            "fix_node_hashes": {"return": "FixReport"},
            "fix_artifact_hashes": {"return": "FixReport"},
            "query": {"xpath": "str", "mode": "str", "return": "QueryResult"},
        },
        "cli_main": {"return": "None"},
    },
    "xml": {
        "ContentHash": {
            "from_hex": {"s": "str", "return": "ContentHash"},
            "from_bytes": {"bytes": "bytes", "return": "ContentHash"},
            "from_canonical": {"data": "bytes", "return": "ContentHash"},
            "hex": "str",
            "prefixed": "str",
        },
    },
    "repo": {
        "Repo": {**REPO_INIT, **REPO_METHODS},
        "MemoryStore": {"__init__": {}},
        "SqliteStore": {
            "open": {"path": "str", "return": "SqliteStore"},
            "open_in_memory": {"return": "SqliteStore"},
        },
        "Author": {"__init__": {"name": "str", "email": "str"}, **record(name="str", email="str")},
        "CommitObject": record(tree="ContentHash", parents="list[ContentHash]", author="Author", timestamp="str",
                               message="str"),
        "TreeEntry": record(path="str", document="ContentHash"),
        "FileChange": record(kind="str", path="str", old_hash="ContentHash | None", new_hash="ContentHash | None"),
        "StoreAttribute": {
            "__init__": {"local_name": "str", "value": "str", "namespace_uri": "str | None",
                         "namespace_prefix": "str | None"},
            **record(local_name="str", value="str", namespace_uri="str | None", namespace_prefix="str | None"),
        },
        "StoreAuthor": {"__init__": {"name": "str", "email": "str"}, **record(name="str", email="str")},
        "StoreTextObject": {"__init__": {"content": "str"}, **record(content="str")},
        "StoreCommentObject": {"__init__": {"content": "str"}, **record(content="str")},
        "StorePIObject": {"__init__": {"target": "str", "data": "str | None"},
                          **record(target="str", data="str | None")},
        "NamespaceDecl": {"__init__": {"prefix": "str", "uri": "str"}, **record(prefix="str", uri="str")},
        "StoreElementObject": {
            "__init__": {"local_name": "str", "inclusive_hash": "ContentHash", "namespace_uri": "str | None",
                         "namespace_prefix": "str | None", "extra_namespaces": "Sequence[NamespaceDecl]",
                         "attributes": "Sequence[StoreAttribute]", "children": "Sequence[ContentHash]"},
            **record(local_name="str", inclusive_hash="ContentHash", namespace_uri="str | None",
                     namespace_prefix="str | None", extra_namespaces="list[NamespaceDecl]",
                     attributes="list[StoreAttribute]", children="list[ContentHash]"),
        },
        "StoreDocumentObject": {
            "__init__": {"root": "ContentHash", "prologue": "Sequence[ContentHash]"},
            **record(root="ContentHash", prologue="list[ContentHash]"),
        },
        "StoreTreeEntry": {"__init__": {"path": "str", "document": "ContentHash"},
                           **record(path="str", document="ContentHash")},
        "StoreTreeObject": {"__init__": {"entries": "Sequence[StoreTreeEntry]"},
                            **record(entries="list[StoreTreeEntry]")},
        "StoreCommitObject": {
            "__init__": {"tree": "ContentHash", "parents": "Sequence[ContentHash]", "author": "StoreAuthor",
                         "timestamp": "str", "message": "str"},
            **record(tree="ContentHash", parents="list[ContentHash]", author="StoreAuthor", timestamp="str",
                     message="str"),
        },
        "StoreTagObject": {
            "__init__": {"target": "ContentHash", "name": "str", "tagger": "StoreAuthor", "timestamp": "str",
                         "message": "str"},
            **record(target="ContentHash", name="str", tagger="StoreAuthor", timestamp="str", message="str"),
        },
        "StoreObject": {
            "kind": "str",
            **{f"as_{kind}": {"return": f"{cls} | None"} for kind, cls in (
                ("element", "StoreElementObject"), ("text", "StoreTextObject"), ("comment", "StoreCommentObject"),
                ("pi", "StorePIObject"), ("document", "StoreDocumentObject"), ("tree", "StoreTreeObject"),
                ("commit", "StoreCommitObject"), ("tag", "StoreTagObject"))},
        },
        "ComplianceResult": record(name="str", category="str", passed="bool", error="str | None"),
        "ComplianceMemoryStore": {
            "__init__": {},
            "get": {"hash": "ContentHash", "return": "StoreObject | None"},
            "contains": {"hash": "ContentHash", "return": "bool"},
            "transaction": {"return": "ComplianceTransaction"},
            "get_by_inclusive_hash": {"hash": "ContentHash", "return": "tuple[ContentHash, StoreObject] | None"},
            "get_ref": {"name": "str", "return": "ContentHash | None"},
            "set_ref": {"name": "str", "hash": "ContentHash", "return": "None"},
            "delete_ref": {"name": "str", "return": "None"},
            "list_refs": {"prefix": "str", "return": f"list[{STORE_REF}]"},
            "cas_ref": {"name": "str", "expected": "ContentHash | None", "new": "ContentHash", "return": "bool"},
            "query_document": {"doc_hash": "ContentHash", "xpath": "str", "mode": "str",
                               "namespaces": "Sequence[tuple[str, str]]", "return": "QueryResult"},
        },
        "ComplianceTransaction": {
            "put": {"hash": "ContentHash", "object": "StoreObject", "return": "None"},
            "commit": {"return": "None"},
            "rollback": {"return": "None"},
        },
        # The factory returns a new object offering the store methods each time it is called.
        "run_store_compliance": {"store_factory": "Callable[[], object]", "seed": "int | None",
                                 "return": "list[ComplianceResult]"},
    },
    "repo.aio": {
        "Repo": {**REPO_INIT, **awaited(REPO_METHODS)},
    },
}

IMPORTS = {
    "": [],
    "xml": [],
    "repo": [
        "from collections.abc import Callable, Sequence",
        "from korvane._korvane import QueryResult",
        "from korvane._korvane.xml import ContentHash",
    ],
    "repo.aio": [
        "import asyncio",
        "from collections.abc import Sequence",
        "from korvane._korvane import QueryResult",
        "from korvane._korvane.repo import Author, CommitObject, FileChange, MemoryStore, SqliteStore",
        "from korvane._korvane.xml import ContentHash",
    ],
}
