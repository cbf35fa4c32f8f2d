"""Tests of harness.recorded.context: what write_limits tells of the build, and the readers of
the machine's context on made-up /proc and /sys text where a real file cannot show
the case."""

import os
import shutil
import tempfile
import unittest
from pathlib import Path

from harness.recorded import context


class Parsing(unittest.TestCase):
    def test_write_limits_lines(self):
        self.assertEqual(
            context.parse_key_values("RAW-limit bytes=10 writes=2 ns=1500 ms=1\n"),
            {"bytes": "10", "writes": "2", "ns": "1500", "ms": "1"},
        )
        self.assertEqual(
            context.parse_key_values("raw_bytes=6854989100 id_bytes=388968800\n"),
            {"raw_bytes": "6854989100", "id_bytes": "388968800"},
        )
        self.assertEqual(
            context.parse_key_values("compiler=GCC 12.2.0\nstandard_library=libstdc++ 12 (1)\n"),
            {"compiler": "GCC 12.2.0", "standard_library": "libstdc++ 12 (1)"},
        )


class Affinity(unittest.TestCase):
    def test_the_cpus_shown_as_taskset_takes_them(self):
        cases = [([0, 1, 2, 3, 4], "0-4"), ([0, 2, 3, 7], "0,2-3,7"), ([5], "5"), ([1, 3], "1,3")]
        for cpus, shown in cases:
            self.assertEqual(context.context_value("pinned_cpus", cpus), shown)
        self.assertEqual(context.context_value("pinned_cpus", None), "not pinned (any CPU)")

    def test_the_run_keeps_the_cpus_it_may_use_narrowed_by_cpus(self):
        allowed = sorted(os.sched_getaffinity(0))
        self.addCleanup(os.sched_setaffinity, 0, allowed)
        self.assertEqual(context.run_affinity(), allowed)
        self.assertEqual(context.run_affinity([allowed[-1]]), [allowed[-1]])
        os.sched_setaffinity(0, allowed[:1])  # as under taskset -c
        self.assertEqual(context.run_affinity(), allowed[:1])


class Readers(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.root)

    def put(self, relative, text):
        path = self.root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        return path

    def test_memory_in_bytes(self):
        self.put(
            "proc/meminfo",
            "MemTotal:       24680692 kB\nMemAvailable:   1000 kB\n" "HugePages_Total:       0\n",
        )
        self.assertEqual(
            context.meminfo(self.root / "proc"),
            {"MemTotal": 25_273_028_608, "MemAvailable": 1_024_000, "HugePages_Total": 0},
        )

    def test_virtualization(self):
        flags = "processor\t: 0\nflags\t\t: fpu vme hypervisor lahf_lm\n"
        self.put("with/cpuinfo", flags)
        self.put("without/cpuinfo", flags.replace(" hypervisor", ""))
        says_kvm = self.put("bin/detect-kvm", "#!/bin/sh\necho kvm\n")
        says_none = self.put("bin/detect-none", "#!/bin/sh\necho none\nexit 1\n")
        for script in (says_kvm, says_none):
            script.chmod(0o755)
        missing = str(self.root / "bin" / "no-such-program")
        cases = [
            ("systemd-detect-virt names it", "without", str(says_kvm), "kvm"),
            ("bare metal", "with", str(says_none), "none"),
            ("no systemd-detect-virt, the CPU flag", "with", missing, "hypervisor"),
            ("neither", "without", missing, "unknown"),
        ]
        for name, proc, detect, expected in cases:
            with self.subTest(name):
                self.assertEqual(context.virtualization(self.root / proc, detect), expected)

    def test_governors_each_once_or_none(self):
        cpus = "sys/devices/system/cpu"
        self.assertIsNone(context.cpu_governors(self.root / "sys"))
        self.put(f"{cpus}/cpu0/cpufreq/scaling_governor", "schedutil\n")
        self.put(f"{cpus}/cpu1/cpufreq/scaling_governor", "schedutil\n")
        self.put(f"{cpus}/cpu12/cpufreq/scaling_governor", "performance\n")
        self.put(f"{cpus}/cpufreq/boost", "1\n")  # not a CPU
        self.assertEqual(context.cpu_governors(self.root / "sys"), ["performance", "schedutil"])

    def test_a_partitions_disk(self):
        disk = self.root / "sys/devices/pci0/host0/block/sdq"
        self.put(f"{disk}/sdq1/partition", "1\n")
        self.put(f"{disk}/queue/rotational", "1\n")
        self.put(f"{disk}/queue/scheduler", "mq-deadline [bfq] none\n")
        self.put(f"{disk}/device/model", "Some Disk 4TB   \n")
        (self.root / "sys/class/block").mkdir(parents=True)
        (self.root / "sys/block").mkdir(parents=True)
        os.symlink(disk / "sdq1", self.root / "sys/class/block/sdq1")
        os.symlink(disk, self.root / "sys/class/block/sdq")
        os.symlink(disk, self.root / "sys/block/sdq")
        expected = {"name": "sdq", "model": "Some Disk 4TB", "rotational": True, "scheduler": "bfq"}
        for source in ("/dev/sdq1", "/dev/sdq"):
            with self.subTest(source):
                self.assertEqual(context.block_device(source, self.root / "sys"), expected)
        for source in ("tmpfs", "/dev/nothing", "overlay", None):
            with self.subTest(source):
                self.assertIsNone(context.block_device(source, self.root / "sys"))

    def test_writeback_settings(self):
        for key, value in (
            ("dirty_ratio", "20"),
            ("dirty_background_ratio", "10"),
            ("dirty_bytes", "0"),
            ("dirty_expire_centisecs", "3000"),
        ):
            self.put(f"proc/sys/vm/{key}", value + "\n")
        self.assertEqual(
            context.writeback(self.root / "proc"),
            {
                "dirty_ratio": 20,
                "dirty_background_ratio": 10,
                "dirty_bytes": 0,
                "dirty_background_bytes": None,
                "dirty_expire_centisecs": 3000,
            },
        )

    def test_project_version(self):
        version = context.project_version()
        if not (context.ROOT / ".git").exists():
            self.skipTest("this source tree is no git checkout")
        self.assertRegex(version, r"^[0-9a-f]{7,}(-dirty)?$|^.+-g[0-9a-f]{7,}(-dirty)?$|^v")
        self.assertEqual(context.project_version(self.root), "unknown")  # no checkout


if __name__ == "__main__":
    unittest.main()
