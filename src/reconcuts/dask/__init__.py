"""The selection on a Dask cluster: partitions of the inputs, the tasks that workers
run, the merge of their outputs, the client, and the functions that run it all.

Nothing here is imported by ``import reconcuts``; the modules inside import the real
``dask`` and ``distributed`` packages by their absolute names.
"""
