#!/usr/bin/env python3
"""Fails when a build used a file that scripts/install-deps.sh does not install.

    scripts/check-deps.py [--without PACKAGE]... [--expect-missing PACKAGE]... BUILD_DIR...

A machine that happens to have a package keeps a missing entry in the package list hidden; this
check looks at what the builds actually used instead. For each Ninja build folder it collects
  - the headers every compiled file included (the Ninja dependency log),
  - the programs, libraries and start files of every compile and link command, with the
    compiler driver's own sub-commands (-###) and the linker's library search resolved,
  - the CMake files the configure step read, and the tools CMake runs itself (CMakeCache.txt),
and adds the programs the tests and scripts run. Each file is mapped to the Debian package that
installed it (dpkg's file lists, as `dpkg -S` reads them), and each package must be on the list,
a dependency of a listed package (Depends and Pre-Depends, transitively), or part of every
Debian installation (priority "required" and what those depend on).

--without PACKAGE drops a package from the list first. --expect-missing PACKAGE does the same
and turns the result around: it passes only when the check then fails, and only on files of
PACKAGE or of what it alone brought along, which shows that the check catches a missing entry.
"""

import argparse
import concurrent.futures
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# What the tests, benchmarks and scripts start besides the build's own programs. The tests start
# nginx by this path; bench/run needs the others (certificates, free ports, callgrind).
RUN_TIME_PROGRAMS = ["/usr/sbin/nginx", "openssl", "python3", "valgrind", "timeout"]

# Where a Debian system's packages put programs; a tool elsewhere on PATH (pyenv, /usr/local) does
# not exist on a fresh machine.
SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"

DPKG_INFO = Path("/var/lib/dpkg/info")


def run(args, cwd=None):
    return subprocess.run(args, cwd=cwd, check=True, capture_output=True, text=True).stdout


def listed_packages(without):
    packages = run([str(ROOT / "scripts/install-deps.sh"), "--list"]).split()
    missing = [p for p in without if p not in packages]
    if missing:
        sys.exit("check-deps: not on the package list: " + " ".join(missing))
    return [p for p in packages if p not in without]


class InstalledPackages:
    """The installed packages with their dependencies, and who owns which file."""

    def __init__(self):
        fields = "${Package}\t${Status}\t${Priority}\t${Provides}\t${Pre-Depends}, ${Depends}\n"
        self.depends = {}
        self.providers = {}
        self.required = set()
        for line in run(["dpkg-query", "-W", "-f", fields]).splitlines():
            name, status, priority, provides, depends = line.split("\t")
            if not status.endswith(" installed"):
                continue
            self.depends.setdefault(name, []).extend(self._groups(depends))
            if priority == "required":
                self.required.add(name)
            for group in self._groups(provides):
                for virtual in group:
                    self.providers.setdefault(virtual, set()).add(name)
        self.owners = {}
        for listing in DPKG_INFO.glob("*.list"):
            package = listing.stem.split(":")[0]
            with open(listing, encoding="utf-8", errors="surrogateescape") as f:
                for path in f.read().splitlines():
                    self.owners.setdefault(path, set()).add(package)

    @staticmethod
    def _groups(text):
        """'a (>= 1) | b:any, c' -> [['a', 'b'], ['c']]"""
        groups = []
        for group in text.split(","):
            names = [re.sub(r"[\s(:\[].*", "", alt.strip()) for alt in group.split("|")]
            names = [n for n in names if n]
            if names:
                groups.append(names)
        return groups

    def _installed(self, name):
        found = set(self.providers.get(name, ()))
        if name in self.depends:
            found.add(name)
        return found

    def closure(self, roots):
        """The packages installing `roots` brings along. Of alternatives, apt takes the first
        one it can, so that one counts where it is installed; otherwise any installed one."""
        seen = set()
        todo = [r for r in roots if r in self.depends]
        while todo:
            name = todo.pop()
            if name in seen:
                continue
            seen.add(name)
            for group in self.depends.get(name, []):
                first = self._installed(group[0])
                chosen = first or set().union(*(self._installed(alt) for alt in group))
                todo.extend(chosen - seen)
        return seen

    def owner(self, path):
        for candidate in _path_variants(path):
            if candidate in self.owners:
                return self.owners[candidate]
        return set()


def _path_variants(path):
    """dpkg knows a file by the path its package ships; /lib and /usr/lib are one folder on a
    merged-/usr system, and alternatives are symbolic links to the real program."""
    seen = []
    for base in (os.path.normpath(path), os.path.realpath(path)):
        for candidate in (base, _toggle_usr(base)):
            if candidate and candidate not in seen:
                seen.append(candidate)
    return seen


def _toggle_usr(path):
    for top in ("/bin/", "/sbin/", "/lib/", "/lib32/", "/lib64/", "/libx32/"):
        if path.startswith(top):
            return "/usr" + path
        if path.startswith("/usr" + top):
            return path[len("/usr"):]
    return None


class UsedFiles:
    """Files outside the source and build folders that one build used, each with a reason."""

    LINKERS = {"ld", "collect2", "ld.bfd", "ld.gold", "ld.lld", "lld"}

    def __init__(self, build):
        self.build = build.resolve()
        self.files = {}
        self.compilers = set()

    def add(self, path, why):
        path = os.path.normpath(path)
        if not os.path.isabs(path) or not os.path.isfile(path):
            return
        for tree in (str(ROOT), str(self.build)):
            if path == tree or path.startswith(tree + os.sep):
                return
        self.files.setdefault(path, why)

    def collect(self):
        self._cache()
        self._configure_inputs()
        self._dependency_log()
        self._commands()
        return self.files

    # The tools CMake runs itself or writes into the build rules. Other tools it found (llvm-ar
    # beside clang, say) are used only where a command names them, and the commands count.
    CACHE_TOOLS = ("CMAKE_COMMAND", "CMAKE_CTEST_COMMAND", "CMAKE_MAKE_PROGRAM", "CMAKE_C_COMPILER",
                   "CMAKE_CXX_COMPILER", "PKG_CONFIG_EXECUTABLE")

    def _cache(self):
        entry = re.compile(r"^([A-Za-z0-9_.+-]+):[A-Z]+=(/.*)$")
        for line in (self.build / "CMakeCache.txt").read_text().splitlines():
            match = entry.match(line)
            if not match or match.group(1) not in self.CACHE_TOOLS:
                continue
            name, value = match.groups()
            self.add(value, f"CMakeCache.txt {name}")
            if name in ("CMAKE_C_COMPILER", "CMAKE_CXX_COMPILER"):
                self.compilers.add(os.path.realpath(value))

    def _configure_inputs(self):
        query = run(["ninja", "-C", str(self.build), "-t", "query", "build.ninja"])
        for line in query.splitlines():
            line = line.strip()
            if line.startswith("| "):
                self.add(line[2:], "read by the configure step")

    def _dependency_log(self):
        target = None
        for line in run(["ninja", "-C", str(self.build), "-t", "deps"]).splitlines():
            if not line.strip():
                continue
            if not line.startswith(" "):
                target = line.split(":")[0]
            else:
                self.add(line.strip(), f"included by {target}")

    def _commands(self):
        commands = run(["ninja", "-C", str(self.build), "-t", "commands"]).splitlines()
        driver_runs = {}
        for command in commands:
            for segment in self._segments(command):
                program = segment[0]
                if program in ("cd", ":"):
                    continue
                resolved = program if os.path.isabs(program) else shutil.which(program)
                if resolved:
                    self.add(resolved, "a build command")
                for arg in segment[1:]:
                    self.add(arg, f"an argument of {os.path.basename(program)}")
                if resolved and os.path.realpath(resolved) in self.compilers:
                    # Commands differing only in the project's own files yield the same files.
                    key = tuple(a for a in segment if not self._in_tree(a))
                    driver_runs.setdefault(key, segment)
        self.driver_runs = len(driver_runs)
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            for output in pool.map(self._driver_steps, driver_runs.values()):
                for step in output:
                    self._add_step(step)

    @staticmethod
    def _segments(command):
        segment = []
        for token in shlex.split(command):
            if token in ("&&", "||", ";"):
                if segment:
                    yield segment
                segment = []
            else:
                segment.append(token)
        if segment:
            yield segment

    def _in_tree(self, arg):
        """Whether an argument names the project's own files (sources, objects, outputs)."""
        return str(ROOT) in arg or str(self.build) in arg or not arg.startswith(("-", "/"))

    def _driver_steps(self, segment):
        """The programs the compiler driver would run, with their arguments."""
        result = subprocess.run(segment + ["-###"], cwd=self.build, capture_output=True, text=True)
        # Each step is one line indented by a space: quoted by clang, bare by gcc, whose
        # assembler may be a bare name looked up in COMPILER_PATH, then PATH.
        steps = []
        search = []
        for line in result.stderr.splitlines():
            if line.startswith("COMPILER_PATH="):
                search = line[len("COMPILER_PATH="):].split(":")
            elif line.startswith(" ") and not line.startswith("  "):
                steps.append(shlex.split(line))
        path = ":".join(search + [SYSTEM_PATH])
        for step in steps:
            if step and not os.path.isabs(step[0]):
                step[0] = shutil.which(step[0], path=path) or step[0]
        # gcc's collect2 runs the linker in turn, found the same way.
        if any(step and os.path.basename(step[0]) == "collect2" for step in steps):
            linker = shutil.which("ld", path=path)
            if linker:
                steps.append([linker])
        return steps

    def _add_step(self, step):
        program = os.path.basename(step[0])
        self.add(step[0], "run by the compiler driver")
        linking = program in self.LINKERS
        search = []
        libraries = []
        args = iter(step[1:])
        for arg in args:
            if linking and arg == "-L":
                search.append(next(args, ""))
            elif linking and arg.startswith("-L"):
                search.append(arg[2:])
            elif linking and arg == "-l":
                libraries.append(next(args, ""))
            elif linking and arg.startswith("-l"):
                libraries.append(arg[2:])
            else:
                self.add(arg, f"used by {program}")
        for library in libraries:
            if library.startswith(":"):
                names = [library[1:]]
            else:
                names = [f"lib{library}.so", f"lib{library}.a"]
            # As the linker does: the first folder holding either name wins.
            for folder in search:
                found = [os.path.join(folder, n) for n in names]
                found = [f for f in found if os.path.isfile(f)]
                if found:
                    self.add(found[0], f"-l{library} of {program}")
                    break


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--without", action="append", default=[], metavar="PACKAGE")
    parser.add_argument("--expect-missing", action="append", default=[], metavar="PACKAGE")
    parser.add_argument("builds", nargs="+", type=Path, metavar="BUILD_DIR")
    options = parser.parse_args()

    listed = listed_packages(options.without + options.expect_missing)
    installed = InstalledPackages()
    unknown = [p for p in listed if p not in installed.depends]
    if unknown:
        sys.exit("check-deps: listed but not installed: " + " ".join(unknown))
    provided = installed.closure(listed) | installed.closure(installed.required)

    used = {}
    for build in options.builds:
        if not (build / "build.ninja").is_file():
            sys.exit(f"check-deps: {build} is not a Ninja build folder")
        for path, why in UsedFiles(build).collect().items():
            used.setdefault(path, f"{why} ({build})")
    for program in RUN_TIME_PROGRAMS:
        path = program if os.path.isabs(program) else shutil.which(program, path=SYSTEM_PATH)
        if not path or not os.path.isfile(path):
            sys.exit(f"check-deps: the tests and scripts run {program}, which is not installed")
        used.setdefault(path, "run by the tests or scripts")

    unowned = []
    missing = {}
    packages = set()
    for path, why in sorted(used.items()):
        owners = installed.owner(path)
        packages |= owners
        if not owners:
            unowned.append(f"{path}: installed by no Debian package; {why}")
        elif not owners & provided:
            missing.setdefault(", ".join(sorted(owners)), []).append((path, why))
    problems = list(unowned)
    for package, files in sorted(missing.items()):
        problems.append(f"{package}: not installed by scripts/install-deps.sh, yet "
                        f"{len(files)} of the files used come from it, for example:")
        problems.extend(f"    {path}: {why}" for path, why in _examples(files))

    if options.expect_missing:
        # Dropping a package drops what only it brought along; those may be the ones named.
        dropped = installed.closure(options.expect_missing) - provided
        blamed = {name for key in missing for name in key.split(", ")}
        caught = bool(blamed) and not unowned and blamed <= dropped
        verdict = "fails, as it should" if caught else "does not fail on that package alone"
        print(f"check-deps: without {', '.join(options.expect_missing)} on the list the check "
              f"{verdict}:", file=sys.stdout if caught else sys.stderr)
        for problem in problems:
            print("  " + problem, file=sys.stdout if caught else sys.stderr)
        return 0 if caught else 1
    if problems:
        print("check-deps: the builds used files the package list does not provide:",
              file=sys.stderr)
        for problem in problems:
            print("  " + problem, file=sys.stderr)
        return 1
    print(f"check-deps: {len(used)} files from {len(packages)} packages, all provided by "
          f"the {len(listed)} listed packages or every Debian installation")
    return 0


def _examples(files, count=3):
    """A few of a package's files, used in different ways where there are."""
    chosen = []
    kinds = set()
    for path, why in files:
        kind = why.split(" ")[0]
        if kind not in kinds:
            kinds.add(kind)
            chosen.append((path, why))
    for entry in files:
        if entry not in chosen:
            chosen.append(entry)
    return chosen[:count]


if __name__ == "__main__":
    sys.exit(main())
