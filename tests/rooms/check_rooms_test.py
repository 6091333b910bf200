#!/usr/bin/env python3
"""The room check on small houses that break one rule each."""

import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_rooms  # noqa: E402

# A house that keeps every rule: a leaf record, a message room over it, the seam at the bottom.
GOOD = {
    "os/os.h": "#pragma once\n#include <cstdint>\n",
    "os/linux/impl.cpp": '#include <sys/stat.h>\n#include "os/os.h"\n',
    "records/state.h": '#pragma once\n#include "os/os.h"\n',
    "msg/msg.cpp": '#include "records/state.h"\n#include <cstdio>\n',
    "run/run.cpp": '#include "msg/msg.h"\n#include "records/state.h"\n',
    "msg/msg.h": "#pragma once\n",
}


def faults_of(changes):
    house = dict(GOOD)
    house.update(changes)
    with tempfile.TemporaryDirectory() as src:
        for rel, text in house.items():
            os.makedirs(os.path.join(src, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(src, rel), "w", encoding="utf-8") as f:
                f.write(text + "\n" * 20)  # no folder holds much more than another
        return check_rooms.check(src)


class RoomCheck(unittest.TestCase):
    def test_a_house_that_keeps_the_rules_passes(self):
        self.assertEqual(faults_of({}), [])

    def test_each_broken_rule_is_named(self):
        cases = [
            # a leaf header that includes upwards counts like any file
            ("records/state.h", '#pragma once\n#include "msg/msg.h"\n', "room records includes"),
            # a room above the seam that reaches into the implementation
            ("msg/msg.cpp", '#include "os/linux/impl.h"\n', "room msg includes"),
            # a system header above the layer, and at the top of the layer
            ("run/run.cpp", "#include <unistd.h>\n", "system header <unistd.h>"),
            ("os/os.h", "#pragma once\n#include <sys/types.h>\n", "system header <sys/types.h>"),
            # a folder the table does not know
            ("extra/thing.cpp", '#include "os/os.h"\n', "extra/: a folder that is no room"),
            # an include of nothing under src/
            ("run/run.cpp", '#include "run/gone.h"\n', '"run/gone.h" is no file under src/'),
        ]
        for rel, text, expected in cases:
            with self.subTest(rel=rel, expected=expected):
                extra = {"os/linux/impl.h": "#pragma once\n"}
                extra[rel] = text
                found = faults_of(extra)
                self.assertTrue(any(expected in f for f in found), found)

    def test_folders_in_a_circle_are_named(self):
        found = faults_of(
            {
                "records/state.h": '#pragma once\n#include "msg/msg.h"\n',
                "msg/msg.h": '#pragma once\n#include "records/state.h"\n',
            }
        )
        self.assertIn("folders that include each other in a circle: msg -> records", found)

    def test_a_folder_with_most_of_the_lines_is_named(self):
        found = faults_of({"run/run.cpp": '#include "msg/msg.h"\n' + "int x;\n" * 1000})
        self.assertTrue(any(f.startswith("run/: ") and "more than 40%" in f for f in found), found)


if __name__ == "__main__":
    unittest.main()
