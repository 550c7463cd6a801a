"""The run itself: the pipeline around one ``MapCppReconCuts``, the native run in the
engine, the records of earlier runs, the module's log level, stop requests, progress
and the problems a run meets."""
