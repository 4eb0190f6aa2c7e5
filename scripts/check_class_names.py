#!/usr/bin/env python3
"""No two classes of the tree share a qualified name.

Two different definitions of one name in one program break the one-definition rule without a
word from compiler or linker: the linker keeps one type description and one set of inline
functions for both, so a `catch` or a `dynamic_cast` can silently take one class for the other.

    check_class_names.py SOURCE_DIR          fails naming every name defined in two files
    check_class_names.py --self-test         checks the checker on small planted sources

Every class, struct, union and enum with linkage counts: in anonymous namespaces and function
bodies they are local to their file and may repeat. A `*_win32` file never shares a build with a
`*_posix` or `*_other` file, so those may define the same name.
"""

import os
import re
import sys
import tempfile

ROOTS = ("common", "desk", "bridge", "updater", "tests", "bench")
SUFFIXES = (".h", ".hpp", ".cpp", ".cc")

_RAW = re.compile(r'(?:u8|u|U|L)?R"([^()\\ ]{0,16})\(')
_TOKEN = re.compile(r'""|[A-Za-z_][A-Za-z_0-9]*|::|\S')


def in_number(text, i):
    """Whether the quote at i stands inside a number literal."""
    j = i - 1
    while j >= 0 and (text[j] in "0123456789abcdefABCDEFxX.'"):
        j -= 1
    run = text[j + 1:i]
    return bool(run) and run[0].isdigit() and not (j >= 0 and (text[j].isalnum() or text[j] == "_"))


def strip_source(text):
    """The text with comments, literals and preprocessor lines blanked (line breaks kept)."""
    out = []
    i = 0
    n = len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A directive, with its continuation lines.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append("\n")
                    i += 2
                    continue
                i += 1
            continue
        if c == "\n":
            out.append("\n")
            line_start = True
            i += 1
            continue
        if c in " \t\r\f\v":
            out.append(" ")
            i += 1
            continue
        line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(" " + "\n" * text.count("\n", i, end))
            i = end
            continue
        raw = _RAW.match(text, i)
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + raw.group(1) + '"'
            end = text.find(close, raw.end())
            end = n if end < 0 else end + len(close)
            out.append(' "" ' + "\n" * text.count("\n", i, end))
            i = end
            continue
        if c in "\"'":
            if c == "'" and in_number(text, i):
                out.append(" ")  # a digit separator (1'000)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(' "" ')
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


def tokens_of(text):
    """(token, line) pairs of stripped source."""
    result = []
    for line_number, line in enumerate(text.split("\n"), 1):
        for match in _TOKEN.finditer(line):
            result.append((match.group(0), line_number))
    return result


def definitions(text):
    """(qualified name, line) of every class, struct, union and enum with linkage defined in `text`."""
    tokens = tokens_of(strip_source(text))
    found = []
    # Scopes: ("namespace", name), ("class", name), ("local", None) for anonymous namespaces,
    # function bodies and everything else whose types have no linkage, ("open", None) for
    # extern "C" blocks.
    scopes = []

    def local():
        return any(kind == "local" for kind, _ in scopes)

    def qualified(name):
        return "::".join([n for kind, n in scopes if kind in ("namespace", "class")] + [name])

    def skip_balanced(i, open_token, close_token):
        depth = 0
        while i < len(tokens):
            if tokens[i][0] == open_token:
                depth += 1
            elif tokens[i][0] == close_token:
                depth -= 1
                if depth == 0:
                    return i + 1
            i += 1
        return i

    def skip_attributes(i):
        while i < len(tokens):
            if tokens[i][0] == "[" and i + 1 < len(tokens) and tokens[i + 1][0] == "[":
                i = skip_balanced(i, "[", "]")
            elif tokens[i][0] == "alignas" and i + 1 < len(tokens) and tokens[i + 1][0] == "(":
                i = skip_balanced(i + 1, "(", ")")
            else:
                return i
        return i

    def read_name(i):
        """A possibly qualified name at i: (name, next index), or (None, i)."""
        parts = []
        while i < len(tokens) and re.match(r"[A-Za-z_]", tokens[i][0]):
            parts.append(tokens[i][0])
            if i + 2 < len(tokens) and tokens[i + 1][0] == "::" and re.match(r"[A-Za-z_]", tokens[i + 2][0]):
                i += 2
            else:
                i += 1
                break
        return ("::".join(parts) if parts else None), i

    def brace_after(i, stops):
        """Index of the '{' that opens the body at or after i, or None when a stop comes first."""
        depth = 0
        while i < len(tokens):
            token = tokens[i][0]
            if token in "(<[":
                depth += 1
            elif token in ")>]":
                depth -= 1
                if depth < 0:
                    return None
            elif depth == 0 and token == "{":
                return i
            elif depth == 0 and token in stops:
                return None
            i += 1
        return None

    i = 0
    while i < len(tokens):
        token, line = tokens[i]
        if token == "namespace":
            j = i + 1
            names = []
            while j < len(tokens) and tokens[j][0] not in ("{", ";", "="):
                if re.match(r"[A-Za-z_]", tokens[j][0]) and tokens[j][0] != "inline":
                    names.append(tokens[j][0])
                j += 1
            if j < len(tokens) and tokens[j][0] == "{":
                if names:
                    scopes.extend(("namespace", name) for name in names)
                    scopes.append(("marker", len(names)))
                else:
                    scopes.append(("local", None))
                i = j + 1
            else:
                i = j + 1  # an alias or a using-directive
            continue
        if token == "extern" and i + 2 < len(tokens) and tokens[i + 1][0] == '""' and tokens[i + 2][0] == "{":
            scopes.append(("open", None))
            i += 3
            continue
        if token in ("class", "struct", "union", "enum"):
            is_enum = token == "enum"
            j = i + 1
            if is_enum and j < len(tokens) and tokens[j][0] in ("class", "struct"):
                j += 1
            j = skip_attributes(j)
            name, j = read_name(j)
            if j < len(tokens) and tokens[j][0] == "final":
                j += 1
            follower = tokens[j][0] if j < len(tokens) else ""
            if name is None and follower == "{":
                scopes.append(("local" if is_enum else "class", None))
                i = j + 1
                continue
            if name is None or follower not in ("{", ":", "<"):
                i = j  # a declaration or an elaborated type name, not a definition
                continue
            brace = brace_after(j, (";", "(", ")", "=") if follower != ":" else (";", "="))
            if follower == "<":
                # A specialisation: the template it specialises is defined elsewhere.
                brace = brace_after(skip_balanced(j, "<", ">"), (";", "(", ")", "="))
                if brace is not None:
                    scopes.append(("local", None))
                    i = brace + 1
                else:
                    i = j + 1
                continue
            if brace is None:
                i = j + 1
                continue
            if not local():
                found.append((qualified(name), line))
            scopes.append(("local", None) if is_enum else ("class", name))
            i = brace + 1
            continue
        if token == "{":
            scopes.append(("local", None))
        elif token == "}":
            if not scopes:
                raise ValueError(f"line {line}: a closing brace without its opening one")
            kind, value = scopes.pop()
            if kind == "marker":
                del scopes[len(scopes) - value:]
        i += 1
    if scopes:
        raise ValueError("braces left open at the end")
    return found


def platform_of(path):
    base = os.path.splitext(os.path.basename(path))[0]
    if base.endswith("_win32"):
        return "win32"
    if base.endswith("_posix") or base.endswith("_other"):
        return "posix"
    return "all"


def share_a_build(a, b):
    return {platform_of(a), platform_of(b)} != {"win32", "posix"}


def clashes(files):
    """{qualified name: [(file, line), ...]} for names defined in two files that share a build.

    `files` maps a file's path (as it is to be shown) to its text."""
    where = {}
    for path in sorted(files):
        try:
            found = definitions(files[path])
        except ValueError as e:
            # Braces this reader cannot follow would hide what the file defines.
            raise ValueError(f"{path}: {e}") from None
        for name, line in found:
            where.setdefault(name, []).append((path, line))
    result = {}
    for name, places in where.items():
        paths = sorted({path for path, _ in places})
        if any(share_a_build(a, b) for k, a in enumerate(paths) for b in paths[k + 1:]):
            result[name] = places
    return result


def tree_files(source_dir):
    files = {}
    for root in ROOTS:
        top = os.path.join(source_dir, root)
        for folder, subfolders, names in os.walk(top):
            subfolders[:] = sorted(d for d in subfolders if not d.startswith("."))
            for name in names:
                if name.endswith(SUFFIXES):
                    path = os.path.join(folder, name)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        files[os.path.relpath(path, source_dir).replace(os.sep, "/")] = f.read()
    return files


def report(found):
    lines = []
    for name in sorted(found):
        lines.append(f"{name} is defined more than once:")
        lines.extend(f"  {path}:{line}" for path, line in found[name])
    return "\n".join(lines)


def self_test():
    planted = {
        "a/transfer.h": """
            #pragma once
            #include <stdexcept>
            namespace tav {
            struct HttpError : std::runtime_error { using std::runtime_error::runtime_error; };
            struct Outer { struct Inner { int a; }; };
            enum class Kind { one, two };
            }
            """,
        "b/wire.h": """
            namespace tav {
            struct HttpError : OperationError { int status; };
            struct Outer::Inner { long b; };
            enum class Kind : int { other };
            }
            """,
        "c/seams.cpp": """
            // struct HttpError { };  a comment is not a definition
            #define DECLARE struct HttpError {
            namespace tav {
            struct HttpError;                 // a declaration
            struct Waiting;
            namespace { struct Case { int x; }; }
            void f() { struct Case { int y; }; struct stat st {}; auto s = R"(struct Kind {)"; }
            const wchar_t slash = L'\\'; const char* open = "{"; long big = 1'000'000; char brace = u8'}';
            template <class T> struct Box { T value; };
            template <> struct Box<int> { long value; };
            class Listener final : public Base<int, char> { };
            namespace detail::inner { struct Deep { }; }
            }
            extern "C" { struct c_record { int v; }; }
            """,
        "c/more.cpp": """
            namespace tav {
            namespace { struct Case { long x; }; }
            struct Listener;
            namespace detail { namespace inner { struct Deep { int other; }; } }
            }
            struct c_record { long v; };
            """,
        "d/socket_win32.cpp": "namespace tav { struct Socket { void* handle; }; }",
        "d/socket_posix.cpp": "namespace tav { struct Socket { int fd; }; }",
        "d/socket_user.cpp": "namespace tav { namespace { struct Socket { }; } }",
    }
    found = clashes({path: text for path, text in planted.items()})
    expected = {"tav::HttpError", "tav::Outer::Inner", "tav::Kind", "tav::detail::inner::Deep", "c_record"}
    if set(found) != expected:
        print("self-test: expected clashes", sorted(expected), "found", sorted(found))
        print(report(found))
        return 1
    if [line for _, line in found["tav::HttpError"]] != [5, 3]:
        print("self-test: wrong lines", found["tav::HttpError"])
        return 1
    # One definition of each name: nothing to report.
    alone = {path: text for path, text in planted.items() if not path.startswith(("b/", "c/more"))}
    if clashes(alone):
        print("self-test: false clashes", report(clashes(alone)))
        return 1
    try:
        clashes({"e/broken.h": "namespace tav { struct A {"})
        print("self-test: unbalanced braces went unnoticed")
        return 1
    except ValueError:
        pass
    with tempfile.TemporaryDirectory() as folder:
        for root in ROOTS[:2]:
            os.makedirs(os.path.join(folder, root))
        with open(os.path.join(folder, "common", "x.h"), "w", encoding="utf-8") as f:
            f.write(planted["a/transfer.h"])
        with open(os.path.join(folder, "desk", "y.h"), "w", encoding="utf-8") as f:
            f.write(planted["b/wire.h"])
        if "tav::HttpError" not in clashes(tree_files(folder)):
            print("self-test: the tree walk missed a clash")
            return 1
    print("self-test passed")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    files = tree_files(argv[1])
    try:
        found = clashes(files)
    except ValueError as e:
        print(f"cannot read the definitions of {e}")
        return 1
    if found:
        print(report(found))
        print(f"\n{len(found)} qualified names are defined in more than one file: rename all but one.")
        return 1
    print(f"{len(files)} files: every qualified class name is defined once")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
