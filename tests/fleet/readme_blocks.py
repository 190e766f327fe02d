# SPDX-License-Identifier: MIT
"""The README's examples as the tests run them: a fenced block found by its
language and its first line."""
import os

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def block(language, start):
    """The text of the one block of that language that starts so."""
    with open(README, encoding="utf-8") as file:
        text = file.read()
    found = []
    for part in text.split("\n```" + language + "\n")[1:]:
        body = part.split("\n```\n", 1)[0] + "\n"
        if body.startswith(start):
            found.append(body)
    if len(found) != 1:
        raise AssertionError("README.md has %d ```%s blocks that start with %r"
                             % (len(found), language, start))
    return found[0]
