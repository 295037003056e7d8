#!/usr/bin/env python3
"""Holds kestrix(1) against the command itself, so the two cannot drift apart.

Every command and subcommand that a --help page lists has its subsection
".SS kestrix COMMAND ..." in the man page, and every option of its --help page is the
tag of a paragraph (.TP) there, or in the subsection of a command above it (an option
all of "avi"'s subcommands take may be told once under ".SS kestrix avi"); the global
options are tagged under OPTIONS. The other way round, every subsection names a real
command and every tagged option exists on its command or on one below it. The
exit statuses are those of command_error.h, the environment variables those the
library and its stand-ins read, and the version in .TH the one --version prints.

usage: check_man_page.py MAN_PAGE KESTRIX SOURCE_DIR
"""
import re
import subprocess
import sys
from pathlib import Path

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z0-9][\w-]*)")
# Every page has it; the man page says so once, under OPTIONS.
HELP = {"-h", "--help"}


def help_page(kestrix, path):
    run = subprocess.run([kestrix, *path, "--help"], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"kestrix {' '.join(path)} --help exited {run.returncode}: {run.stderr}")
    return run.stdout


def help_blocks(text):
    """The option names and the subcommands of one CLI11 help page. Options may stand
    under "Options:" or under the heading of an option group; flags may show their
    negation ("!--no-x") or a default ("--x{false}", "--x=1")."""
    options, subcommands, block = set(), [], None
    for line in text.splitlines():
        if re.match(r"^\S.*:$", line):
            block = line[:-1].lower()
            continue
        if not line.startswith("  ") or line.startswith("   "):
            continue
        first = line.split()[0]
        if block == "subcommands":
            subcommands.append(first)
        elif block != "positionals" and first.lstrip("!").startswith("-"):
            for name in first.split(","):
                name = re.split(r"[{=]", name.lstrip("!"))[0]
                if name.startswith("-"):
                    options.add(name)
    return options, subcommands


def commands(kestrix, path=()):
    """Each command path with its options, from the top-level page down."""
    options, subcommands = help_blocks(help_page(kestrix, list(path)))
    found = {path: options}
    for sub in subcommands:
        found.update(commands(kestrix, path + (sub,)))
    return found


def plain(roff):
    """Roff text as it reads: escapes for the minus sign and fonts undone."""
    text = roff.replace("\\-", "-").replace("\\(mu", "x").replace("\\e", "\\")
    return re.sub(r"\\f[BIRP]", "", text)


def man_sections(man):
    """The man page's sections (.SH) and command subsections (.SS kestrix ...), each
    with the options tagged by its paragraphs."""
    sections, current, tag_next = {}, None, False
    for raw in man.splitlines():
        line = plain(raw)
        if line.startswith(".SH ") or line.startswith(".SS "):
            title = line[4:].strip().strip('"')
            words = title.split()
            key = tuple(words[1:]) if line.startswith(".SS ") and words[0] == "kestrix" else title
            current = sections.setdefault(key, {"tags": set(), "tag_lines": []})
            continue
        if line.startswith(".TP"):
            tag_next = True
            continue
        if tag_next and current is not None:
            current["tag_lines"].append(line)
            if line.startswith("."):  # a font macro; its arguments are the tag
                current["tags"].update(OPTION.findall(line.split(None, 1)[1] if " " in line else ""))
            else:
                current["tags"].update(OPTION.findall(line))
        tag_next = False
    return sections


def main():
    man_path, kestrix, source_dir = sys.argv[1], sys.argv[2], Path(sys.argv[3])
    man = Path(man_path).read_text()
    sections = man_sections(man)
    problems = []

    found = commands(kestrix)
    global_tags = sections.get("OPTIONS", {"tags": set()})["tags"]
    for option in sorted(found[()] - global_tags):
        problems.append(f"kestrix --help lists {option}, which OPTIONS does not tag")
    for path, options in found.items():
        if not path:
            continue
        name = "kestrix " + " ".join(path)
        section = sections.get(path)
        if section is None:
            problems.append(f"{name} has no subsection '.SS {name}'")
            continue
        # An option that all subcommands of a command share may be told once, in the
        # command's own subsection.
        told = set().union(*(sections.get(path[:n], {"tags": set()})["tags"] for n in range(1, len(path) + 1)))
        for option in sorted(options - HELP - told):
            problems.append(f"{name} --help lists {option}, which '.SS {name}' does not tag")
        below = set().union(options, *(o for p, o in found.items() if p[:len(path)] == path))
        for option in sorted(section["tags"] - below):
            problems.append(f"'.SS {name}' tags {option}, which {name} --help does not list")
    for key in sections:
        if isinstance(key, tuple) and key not in found:
            problems.append(f"'.SS kestrix {' '.join(key)}' names no command of kestrix --help")

    # Exit statuses: the command's named constants, each a tag under EXIT STATUS.
    statuses = set(re.findall(r"constexpr int kExit\w+ = (\d+);",
                              (source_dir / "tools/kestrix/command_error.h").read_text()))
    tagged = {line.strip().split()[-1] for line in sections.get("EXIT STATUS", {"tag_lines": []})["tag_lines"]}
    for status in sorted(statuses - tagged):
        problems.append(f"exit status {status} is not under EXIT STATUS")
    for status in sorted(tagged - statuses):
        problems.append(f"EXIT STATUS names {status}, which the command never returns")

    # Environment: every KESTRIX_ variable that the code names.
    variables = set()
    for folder in ("src", "hostlibs", "include", "media", "tools"):
        for source in (source_dir / folder).rglob("*"):
            if source.suffix in (".h", ".cpp"):
                variables.update(re.findall(r'"(KESTRIX_[A-Z0-9_]+)"', source.read_text(errors="replace")))
    env_tags = {line.strip().split()[-1] for line in sections.get("ENVIRONMENT", {"tag_lines": []})["tag_lines"]}
    for variable in sorted(variables - env_tags):
        problems.append(f"{variable} is read but not under ENVIRONMENT")
    for variable in sorted(env_tags - variables):
        problems.append(f"ENVIRONMENT names {variable}, which nothing reads")

    # The version the page's title line names.
    version = subprocess.run([kestrix, "--version"], capture_output=True, text=True).stdout.split()
    title = re.search(r'^\.TH .*"Kestrix ([0-9.]+)"', man, re.M)
    if not title or len(version) < 2 or title.group(1) != version[1]:
        problems.append(f".TH names {title and title.group(1)}, kestrix --version says {' '.join(version)}")

    for problem in problems:
        print(problem)
    print(f"{len(found)} help pages against {man_path}: {'ok' if not problems else 'out of step'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
