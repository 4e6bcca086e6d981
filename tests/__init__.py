"""The end-to-end tests as a package, so that `python3 -m unittest tests.NAME_test` runs from the
source tree: the modules import their helpers (e2e_support, jd_support) from this directory."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
