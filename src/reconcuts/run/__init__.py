"""The run itself: the pipeline around one ``MapCppReconCuts``, what a run is
configured with and the counts it gives back, the native run in the engine, the
records of earlier runs, stop requests, progress and the problems a run meets."""
