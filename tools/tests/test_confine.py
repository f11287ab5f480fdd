"""packaging/checks/confine.py, the one way the rebuild and the release checks run what a download holds: what the
container sees of the machine (ids, network, processes, devices, capabilities, root's files), and each limit, set
low, ending the run with the line that names it.

    pytest-3 tools/tests/test_confine.py     (as root)
"""
import os
import pathlib
import subprocess

import pytest

TOP = pathlib.Path(__file__).resolve().parents[2]
CONFINE = TOP / "packaging/checks/confine.py"
SECRET = "ROOT-ONLY-SECRET-of-the-confine-test"


def confined(*argv, options=("--tools",), **environment):
    return subprocess.run([CONFINE, *options, "--", *argv], text=True, capture_output=True, timeout=120,
                          env={**os.environ, **environment})


@pytest.mark.parametrize("limit, value, unit, command", [
    ("PROCESSES", "40", "processes", "import os, time\nwhile True:\n  try: os.fork() or time.sleep(60)\n"
                                     "  except OSError: time.sleep(0.01)"),
    ("MEMORY", "64", "MiB of memory", "import time; block = bytearray(256 << 20); time.sleep(60)"),
    ("WRITTEN", "32", "MiB written", "import time; open('/big', 'wb').write(bytes(64 << 20)); time.sleep(60)"),
    ("SECONDS", "2", "seconds", "import time; time.sleep(60)"),
])
def test_a_run_past_a_limit_is_stopped_with_a_line_naming_it(limit, value, unit, command):
    result = confined("python3", "-c", command, **{f"HELLO_LIMIT_{limit}": value})
    assert result.returncode == 125 and result.stderr.splitlines()[-1] == \
        f"packaging/checks/confine.py: stopped, at its limit of {value} {unit} (HELLO_LIMIT_{limit})", result.stderr


def test_a_limit_that_is_no_number_is_refused():
    result = confined("true", HELLO_LIMIT_SECONDS="1h")
    assert result.returncode == 1 and "HELLO_LIMIT_SECONDS is '1h', not a positive whole number" in result.stderr


def test_the_container_sees_no_network_no_process_and_no_device_of_the_machine():
    result = confined("sh", "-c", "ls /sys/class/net; ls /proc | grep -c '^[0-9]'; ls /dev")
    interfaces, processes, listing = result.stdout.split("\n", 2)
    assert result.returncode == 0 and interfaces == "lo", result.stdout + result.stderr
    assert int(processes) < 5, f"it sees {processes} processes"
    devices = set(listing.split())
    assert "console" not in devices and devices <= {"char", "fd", "full", "mqueue", "net", "null", "ptmx", "pts",
                                                    "random", "shm", "stderr", "stdin", "stdout", "tty", "urandom",
                                                    "zero"}, devices


@pytest.mark.parametrize("options, capabilities, no_new_privileges", [
    (("--tools",), "0000000000000000", "1"),
    (("--tools", "--admin"), None, "0"),  # root of its own user namespace, with its capabilities there
])
def test_the_container_has_an_id_range_of_its_own_and_no_capability_over_the_machine(options, capabilities,
                                                                                     no_new_privileges):
    secret = pathlib.Path("/etc/hello-confine-test-secret")
    secret.write_text(SECRET + "\n")
    secret.chmod(0o600)
    try:
        result = confined("sh", "-c", "cat /proc/self/uid_map; grep -E '^(CapEff|NoNewPrivs)' /proc/self/status; "
                          f"cat {secret} /etc/shadow 2>&1 || :", options=options)
    finally:
        secret.unlink()
    inside, outside, count = result.stdout.split()[:3]
    status = dict(line.split(":\t") for line in result.stdout.splitlines() if ":\t" in line)
    assert (inside, count) == ("0", "65536") and int(outside) >= 65536, result.stdout
    assert not subprocess.run(["getent", "passwd", outside], capture_output=True).stdout, \
        f"the range's first id, {outside}, is an account's"
    assert status["NoNewPrivs"] == no_new_privileges and capabilities in (None, status["CapEff"]), result.stdout
    assert SECRET not in result.stdout and "Permission denied" in result.stdout, result.stdout


def test_two_runs_at_once_have_ranges_of_their_own():
    runs = [subprocess.Popen([CONFINE, "--tools", "--", "sh", "-c", "cat /proc/self/uid_map; sleep 3"], text=True,
                             stdout=subprocess.PIPE) for _ in range(2)]
    firsts = [run.communicate(timeout=60)[0].split()[1] for run in runs]
    assert firsts[0] != firsts[1], firsts


def test_what_it_wrote_is_gone_after(tmp_path):
    result = confined("sh", "-c", "echo left >/tmp/left && echo ok", TMPDIR=str(tmp_path))
    assert result.stdout == "ok\n" and not list(tmp_path.iterdir()), result.stderr
