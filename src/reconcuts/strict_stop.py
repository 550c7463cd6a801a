"""The exception that ends a strict run at its first problem."""

from __future__ import annotations

from reconcuts.problem import Problem


class StrictStop(Exception):
    """Raised by a strict pipeline at the first problem, which it carries."""

    def __init__(self, problem: Problem) -> None:
        super().__init__(str(problem))
        self.problem = problem
