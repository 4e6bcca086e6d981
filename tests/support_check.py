#!/usr/bin/env python3
"""A quick check of what the end-to-end tests compare the programs with: the jump script that
script_for expects is byte for byte the one dirpick writes, for a path holding % and ". CTest
runs it with the unit tests (label unit), so a fault in the helper shows in seconds."""

import sys

from e2e_support import PICKER, SCRIPT, Scratch, Suite, check_quiet_run, main, run, script_for, write_list


class ScriptForTest(Suite):
    programs = (PICKER,)

    def test_script_for_is_the_script_dirpick_writes(self):
        sc = Scratch("support_check.")
        try:
            path = b'/s/100% %temp% "quoted" ""/needle'
            write_list(sc.temp, [b"/s/other", path])
            check_quiet_run("one match", run([PICKER, "needle"], sc.env()))
            self.assertEqual(sc.read(SCRIPT), script_for(path))
        finally:
            sc.close()


if __name__ == "__main__":
    sys.exit(main())
