"""Runs the blocking and the asyncio repository classes through one interface."""

import asyncio

from korvane._korvane import repo as r


class AwaitingRepo:
    """An asyncio Repo whose calls are awaited one by one on a private loop."""

    def __init__(self, store, loop):
        self._loop = loop
        self._repo = r.aio.Repo(store)

    def __getattr__(self, name):
        method = getattr(self._repo, name)

        def call(*args, **kwargs):
            async def run():
                return await method(*args, **kwargs)
            return self._loop.run_until_complete(run())
        return call


def repo_factory(kind, loop):
    if kind == "blocking":
        return r.Repo
    return lambda store: AwaitingRepo(store, loop)
