"""A store written in Python: the store methods over three dicts. The C++ test of
the Python-object store loads it too."""

import threading


class DictTransaction:
    def __init__(self, store):
        self.store, self.pending = store, []

    def put(self, hash, object):
        self.pending.append((hash, object))

    def commit(self):
        for hash, object in self.pending:
            self.store.objects[hash] = object
            element = object.as_element()
            if element is not None:
                self.store.index[element.inclusive_hash] = hash
        self.pending = []

    def rollback(self):
        self.pending = []


class DictStore:
    """The store methods over three dicts."""

    def __init__(self):
        self.objects, self.refs, self.index = {}, {}, {}
        self.ref_lock = threading.Lock()  # compare-and-swaps come from several threads

    def get(self, hash):
        return self.objects.get(hash)

    def contains(self, hash):
        return hash in self.objects

    def transaction(self):
        return DictTransaction(self)

    def get_by_inclusive_hash(self, hash):
        found = self.index.get(hash)
        return None if found is None else (found, self.objects[found])

    def get_ref(self, name):
        return self.refs.get(name)

    def set_ref(self, name, hash):
        self.refs[name] = hash

    def delete_ref(self, name):
        self.refs.pop(name, None)

    def list_refs(self, prefix):
        return [(n, v) for n, v in self.refs.items() if n.startswith(prefix)]

    def cas_ref(self, name, expected, new):
        with self.ref_lock:
            if self.refs.get(name) != expected:
                return False
            self.refs[name] = new
            return True
