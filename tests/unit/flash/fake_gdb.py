#!/usr/bin/env python3
"""A scripted stand-in for the debugger in machine-interface mode, for the failure
paths a real debugger cannot be made to show on demand. It logs every command line
to $FAKE_GDB_LOG and plays a flash driver whose variables it keeps itself.

$FAKE_GDB_SCRIPT names a JSON file (all keys optional):
  startup:  "normal" | "exit" (ends at once) | "no-stop" (never reports the target
            stopped) | "flood" (1 MiB on standard error first)
  rules:    [{"when": text, "nth": n, "do": action}]: the n-th command line (default 1)
            that holds `text` gets `action` instead of its answer: "error" (an error
            record), "silence" (no answer), "exit" (the debugger ends), "signal" (for
            continue: the driver stops on SIGSEGV)
  errors:   {"<g_func>:<n>": code}: the n-th request with that g_func code leaves
            `code` in g_error
"""
import json
import os
import sys
import time

PC = 0x401000


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def main():
    script = {}
    if os.environ.get("FAKE_GDB_SCRIPT"):
        with open(os.environ["FAKE_GDB_SCRIPT"]) as f:
            script = json.load(f)
    log = open(os.environ.get("FAKE_GDB_LOG", os.devnull), "a")
    startup = script.get("startup", "normal")
    rules = script.get("rules", [])
    errors = script.get("errors", {})
    seen = {}
    requests = {}
    variables = {"g_error": 0}
    value_number = 0

    if startup == "exit":
        return 3
    if startup == "flood":
        sys.stderr.write("x" * (1 << 20))
        sys.stderr.flush()
    out('~"GNU gdb (fake) 13.1\\n"')
    out('~"Reading symbols from %s...\\n"' % (sys.argv[-1] if len(sys.argv) > 1 else ""))
    if startup != "no-stop":
        out('*stopped,frame={addr="0x%x",func="_start",args=[]},thread-id="1",stopped-threads="all"' % PC)
    out("(gdb) ")

    for raw in sys.stdin:
        line = raw.rstrip("\n")
        log.write(line + "\n")
        log.flush()
        out("&" + c_string(line + "\n"))
        action = None
        for i, rule in enumerate(rules):
            if rule["when"] in line:
                seen[i] = seen.get(i, 0) + 1
                if seen[i] == rule.get("nth", 1):
                    action = rule["do"]
                    break
        if action == "silence":
            continue
        if action == "exit":
            return 0
        if action == "error":
            out('^error,msg="scripted failure of %s"' % line.replace('"', "'"))
            continue
        if line == "quit":
            return 0
        if line.startswith("set "):
            name, _, value = line[4:].partition("=")
            variables[name] = int(value)
            out("^done")
        elif line.startswith("print  "):
            value_number += 1
            name = line[7:]
            if name == "$pc":
                shown = "(void (*)()) 0x%x <__bkpt_label>" % PC
            else:
                shown = str(variables.get(name, 0))
            out('~"$%d = %s\\n"' % (value_number, shown))
            out("^done")
        elif line == "continue":
            out('~"Continuing.\\n"')
            out("^running")
            out('*running,thread-id="all"')
            if action == "signal":
                out('*stopped,reason="signal-received",signal-name="SIGSEGV",frame={addr="0x0"}')
                continue
            func = variables.get("g_func", 0)
            requests[func] = requests.get(func, 0) + 1
            variables["g_error"] = errors.get("%d:%d" % (func, requests[func]), 0)
            out('*stopped,reason="breakpoint-hit",disp="keep",bkptno="1",frame={addr="0x%x"}' % PC)
        elif line.startswith("append binary memory "):
            _, _, _, path, start, end = line.split(" ")
            with open(path, "ab") as f:
                f.write(bytes([0xA5]) * (int(end) - int(start)))
            out("^done")
        elif line == "load" or line.startswith("hb ") or line.startswith("restore "):
            out("^done")
        else:
            out('^error,msg="Undefined command: %s"' % line.replace('"', "'"))
        out("(gdb) ")
    return 0


if __name__ == "__main__":
    sys.exit(main())
