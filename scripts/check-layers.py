#!/usr/bin/env python3
"""The client's libcurl implementation is layered common < transfer < async < client: a file may
read the files of its own folder and of the folders below it, never one above, nor any folder
of the implementation outside the four.

What counts is what the compiler reads, however an include is spelled ("../client/X.hpp",
<curl/client/X.hpp>, through another header): each source and each header of a layer is run
through the compiler's dependency scan (-M), with the flags that the build's
compile_commands.json gives the implementation, and every file it reads is checked. Prints each
file that reads upwards and what it read, and fails when there is one.

    scripts/check-layers.py BUILD_DIR [SOURCE_ROOT]
"""

import json
import os
import shlex
import subprocess
import sys

LAYERS = ["common", "transfer", "async", "client"]


def flags_for(build_dir, curl_dir):
    """The compile command of one implementation source in the build, without its input, its
    output and its own dependency file."""
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        commands = json.load(f)
    for entry in commands:
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if not source.startswith(curl_dir + os.sep):
            continue
        words = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
        kept = []
        skip = False
        for word in words:
            if skip:
                skip = False
            elif word in ("-o", "-MF", "-MT", "-MQ"):
                skip = True
            elif word in ("-c", "-MD", "-MMD") or \
                    os.path.realpath(os.path.join(entry["directory"], word)) == source:
                pass
            else:
                kept.append(word)
        return kept, entry["directory"]
    sys.exit("check-layers: no implementation source in %s/compile_commands.json" % build_dir)


def layer_of(path, curl_dir):
    """The layer folder a file of the implementation lives in, "" for one outside curl/."""
    real = os.path.realpath(path)
    if not real.startswith(curl_dir + os.sep):
        return ""
    return os.path.relpath(real, curl_dir).split(os.sep)[0]


def files_read(compiler_flags, directory, source):
    command = compiler_flags + ["-x", "c++", "-M", "-MG", source]
    done = subprocess.run(command, cwd=directory, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("check-layers: the dependency scan of %s failed:\n%s" % (source, done.stderr))
    text = done.stdout.replace("\\\n", " ")
    _, _, deps = text.partition(":")
    return [os.path.join(directory, d) if not os.path.isabs(d) else d for d in deps.split()]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build_dir = os.path.realpath(sys.argv[1])
    root = os.path.realpath(sys.argv[2] if len(sys.argv) > 2
                            else os.path.join(os.path.dirname(__file__), ".."))
    curl_dir = os.path.join(root, "foundation", "httpclient_core", "implementation", "curl")
    compiler_flags, directory = flags_for(build_dir, curl_dir)
    failures = 0
    checked = 0
    for folder in sorted(os.listdir(curl_dir)):
        path = os.path.join(curl_dir, folder)
        if not os.path.isdir(path):
            continue
        if folder not in LAYERS:
            print("outside the layers: %s" % os.path.relpath(path, root))
            failures += 1
            continue
        own = LAYERS.index(folder)
        for name in sorted(os.listdir(path)):
            if not name.endswith((".hpp", ".cpp")):
                continue
            source = os.path.join(path, name)
            checked += 1
            for read in files_read(compiler_flags, directory, source):
                layer = layer_of(read, curl_dir)
                if not layer or layer == folder:
                    continue
                if layer not in LAYERS or LAYERS.index(layer) > own:
                    print("reads upwards: %s reads %s" % (os.path.relpath(source, root),
                                                          os.path.relpath(read, root)))
                    failures += 1
    if failures:
        sys.exit(1)
    print("layers: %d files of %s read only their own layer and those below"
          % (checked, os.path.relpath(curl_dir, root)))


if __name__ == "__main__":
    main()
