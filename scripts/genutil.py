"""Helpers shared by the build's generators."""
import os


def write_if_changed(path, text):
    """Writes text to path unless it already holds it, so dependants are not rebuilt for nothing."""
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)
