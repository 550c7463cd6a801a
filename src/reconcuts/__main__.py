"""``python -m reconcuts``: the same as the ``reconcuts`` command."""

import sys

from reconcuts.cli import main

sys.exit(main())
