# SPDX-License-Identifier: MIT
"""The README's Ansible play, run by ansible-playbook against this machine
(an inventory of localhost, connection local) with the built tool: a first
deployment, a second run while the first instance still runs, and a missing
SOURCE. The play's result is read from its own JSON (callback_plugins/)."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from readme_blocks import block
from viewer_program import running, started_viewer, write_viewer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
from status_lines import COPING, DELETED, EXISTS, NOT_FOUND, OK, STARTING  # noqa: E402

TOOL = os.environ["COPYLAUNCH"]
PLAYBOOK = block("yaml", "# deploy-viewer.yml: ansible-playbook -i hosts deploy-viewer.yml")
CALLBACKS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "callback_plugins")
ANSIBLE_PLAYBOOK = shutil.which("ansible-playbook")


def lines(stdout):
    """Ansible's stdout of a task: the lines, the last line end dropped."""
    return stdout.rstrip(b"\r\n").decode()


@unittest.skipUnless(ANSIBLE_PLAYBOOK, "ansible-playbook is not installed "
                     "(Debian's ansible-core; scripts/install-deps.sh native installs it)")
class AnsiblePlay(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="copylaunch-fleet-")
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.source = self.path("builds/viewer")
        self.dest = self.path("opt/viewer")
        write_viewer(self.source)
        os.makedirs(os.path.dirname(self.dest))
        with open(self.path("deploy-viewer.yml"), "w") as file:
            file.write(PLAYBOOK)
        # No configuration of this machine's or this user's is read.
        with open(self.path("ansible.cfg"), "w") as file:
            file.write("[defaults]\n")
        with open(self.path("hosts"), "w") as file:
            file.write("[desktops]\nlocalhost ansible_connection=local"
                       " ansible_python_interpreter=/usr/bin/python3\n")
        self.started = []
        self.addCleanup(self.stop_viewers)

    def path(self, name):
        return os.path.join(self.folder, name)

    def stop_viewers(self):
        for pid in self.started:
            if running(pid):
                os.kill(pid, signal.SIGKILL)

    def play(self, source):
        environment = dict(os.environ,
                           ANSIBLE_STDOUT_CALLBACK="task_results",
                           ANSIBLE_CALLBACK_PLUGINS=CALLBACKS,
                           ANSIBLE_LOCAL_TEMP=self.path("ansible-local"),
                           ANSIBLE_REMOTE_TEMP=self.path("ansible-remote"),
                           ANSIBLE_CONFIG=self.path("ansible.cfg"),
                           ANSIBLE_NOCOLOR="1",
                           ANSIBLE_GATHERING="explicit",
                           ANSIBLE_LOCALHOST_WARNING="false")
        run = subprocess.run(
            [ANSIBLE_PLAYBOOK, "-i", "hosts", "deploy-viewer.yml",
             "-e", json.dumps({"copylaunch": TOOL, "viewer_source": source,
                               "viewer_dest": self.dest})],
            cwd=self.folder, env=environment, stdin=subprocess.DEVNULL,
            capture_output=True, timeout=300)
        try:
            document = json.loads(run.stdout)
        except ValueError:
            self.fail("ansible-playbook gave no result (exit status %d): %s"
                      % (run.returncode, (run.stdout + run.stderr).decode()))
        tasks = {result["task"]: result for result in document["results"]}
        return run.returncode, tasks, document["recap"]["localhost"]

    def viewer_started(self, after=None):
        pid = started_viewer(self.dest, after)
        self.assertIsNotNone(pid, "the viewer did not start")
        self.started.append(pid)
        return pid

    def test_deploys_then_stops_the_first_instance_before_the_second(self):
        code, tasks, recap = self.play(self.source)
        self.assertEqual(code, 0)
        stop, deploy = tasks["Stop the viewer still running from the old copy"], \
            tasks["Run copylaunch"]
        # Nothing ran from DEST: fuser's exit status 1, neither a change nor a failure.
        self.assertEqual((stop["rc"], stop["changed"], stop["outcome"]), (1, False, "ok"))
        self.assertEqual((deploy["rc"], deploy["changed"], deploy["outcome"]), (0, True, "ok"))
        self.assertEqual(deploy["stdout"], lines(DELETED + COPING + STARTING + OK))
        self.assertEqual((recap["changed"], recap["failures"], recap["rescued"]), (1, 0, 0))
        first = self.viewer_started()

        code, tasks, recap = self.play(self.source)
        self.assertEqual(code, 0)
        stop, deploy = tasks["Stop the viewer still running from the old copy"], \
            tasks["Run copylaunch"]
        self.assertEqual((stop["rc"], stop["changed"], stop["outcome"]), (0, True, "ok"))
        self.assertEqual((deploy["rc"], deploy["changed"]), (0, True))
        self.assertEqual(deploy["stdout"], lines(EXISTS + DELETED + COPING + STARTING + OK))
        self.assertNotIn("Name the step that failed", tasks)
        # The first instance ended before the second started: one viewer runs.
        second = self.viewer_started(after=first)
        self.assertFalse(running(first))
        self.assertTrue(running(second))

    def test_a_missing_source_fails_the_host_and_names_the_step(self):
        code, tasks, recap = self.play(self.path("builds/missing"))
        # ansible-playbook's exit status for a failed host.
        self.assertEqual(code, 2)
        deploy, named = tasks["Run copylaunch"], tasks["Name the step that failed"]
        self.assertEqual((deploy["rc"], deploy["changed"], deploy["outcome"]),
                         (1, False, "failed"))
        self.assertEqual(deploy["stdout"], lines(NOT_FOUND))
        self.assertEqual(named["outcome"], "failed")
        self.assertRegex(named["msg"],
                         r"^copylaunch exit status 1: SOURCE not found: nothing was deleted"
                         r" \(The specified source file is not found\.\); stderr: "
                         r"copylaunch: cannot find \S+/builds/missing: No such file or"
                         r" directory")
        self.assertEqual((recap["changed"], recap["failures"], recap["rescued"]), (0, 1, 1))
        self.assertFalse(os.path.exists(self.dest))


if __name__ == "__main__":
    unittest.main()
