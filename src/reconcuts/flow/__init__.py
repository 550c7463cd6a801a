"""The accounting of cut results: cut flows, cut tables and records, the results read
back from output files, the cut settings of the datacards, histograms and plots."""
