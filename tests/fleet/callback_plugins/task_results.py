# SPDX-License-Identifier: MIT
"""An Ansible stdout callback that prints, once the play is over, one JSON
document: every task's result on every host, in the order they ran, and the
play's recap. ansible-core carries no JSON callback of its own."""
import json

from ansible.plugins.callback import CallbackBase

DOCUMENTATION = """
    name: task_results
    type: stdout
    short_description: every task's result as one JSON document
    description: every task's result on every host, and the recap
"""

KEPT = ("changed", "failed", "skipped", "rc", "stdout", "stderr", "msg")


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "stdout"
    CALLBACK_NAME = "task_results"

    def __init__(self):
        super().__init__()
        self.results = []

    def record(self, result, outcome):
        kept = {key: result._result[key] for key in KEPT if key in result._result}
        kept.update(task=result._task.get_name(), host=result._host.get_name(),
                    outcome=outcome)
        self.results.append(kept)

    def v2_runner_on_ok(self, result, **kwargs):
        self.record(result, "ok")

    def v2_runner_on_failed(self, result, ignore_errors=False, **kwargs):
        self.record(result, "failed")

    def v2_runner_on_skipped(self, result, **kwargs):
        self.record(result, "skipped")

    def v2_runner_on_unreachable(self, result, **kwargs):
        self.record(result, "unreachable")

    def v2_playbook_on_stats(self, stats):
        recap = {host: stats.summarize(host) for host in sorted(stats.processed)}
        self._display.display(json.dumps({"results": self.results, "recap": recap}))
