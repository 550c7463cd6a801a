"""The spill simulator: its configuration, random source, the simulated spills with
the truth of their particles, and the writing of simulated files."""
