#!/usr/bin/python3
"""The desktop application driven through its own page, under Xvfb.

A copy of build/quarn-dashboard (with the agent sidecar double beside it) starts with a temporary
HOME, a state that holds a large issue cache, and --test-hooks, whose page script uses the page's
own host adapter. Its standard output is a pipe that is kept open and never read. The page then:
- reads the font stacks of the served stylesheet and measures text drawn with them, with the
  stacks as built, and with each family left out;
- makes 5,000 calls and checks every answer;
- asks for the application state, whose answer is far larger than a script should carry, and
  checks it;
- starts an agent session whose sidecar writes 3,000 lines at once, and checks that every line
  arrives, once and in order, then ends the session and waits for its terminated event.
The page reports through the test hooks' message handler (lines "test-report JSON" on standard
error). Every process it starts is ended by its pid.
"""
import argparse
import fcntl
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import termios
import threading
import array

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_smoke_test import APP_ID, Failure, start_xvfb, stop, wait_for  # noqa: E402

CALLS = 5000
AGENT_LINES = 3000
ISSUES = 1500  # some 1.3 MB of application state
F_GETPIPE_SZ = 1032

PAGE_SCRIPT = r"""
window.__quarnTestHooks = {};
(function () {
  var settings = __SETTINGS__;
  var report = function (what) {
    window.webkit.messageHandlers.testReport.postMessage(JSON.stringify(what));
  };
  var platformReady = function () {
    return new Promise(function (resolve) {
      var look = function () {
        if (window.__quarnTestHooks.platform) resolve(window.__quarnTestHooks.platform);
        else setTimeout(look, 10);
      };
      look();
    });
  };
  var run = async function () {
    var p = await platformReady();
    report({ step: "adapter" });

    // The stylesheet's font stacks as served (once it has loaded), and how text is drawn with them
    // and with the stacks as built.
    if (document.readyState !== "complete")
      await new Promise(function (resolve) { window.addEventListener("load", resolve, { once: true }); });
    var root = getComputedStyle(document.documentElement);
    var canvas = document.createElement("canvas").getContext("2d");
    var width = function (font) {
      canvas.font = font;
      return canvas.measureText("The quick brown fox jumps over the lazy dog, 0123456789").width;
    };
    var stacks = {};
    for (var name of Object.keys(settings.stacks)) {
      var written = settings.stacks[name];
      var served = root.getPropertyValue(name).trim();
      var drawnAlike = ["400 12px ", "700 16px ", "italic 500 14px "].every(function (font) {
        return width(font + written) === width(font + served);
      });
      var unusable = {};
      for (var family of written.split(",")) {
        family = family.trim();
        unusable[family] = width("16px " + family + ", serif") === width("16px serif") &&
          width("16px " + family + ", monospace") === width("16px monospace");
      }
      stacks[name] = { served: served, drawnAlike: drawnAlike, unusable: unusable };
    }
    report({ step: "fonts", stacks: stacks });

    var wrong = 0;
    for (var round = 0; round < settings.calls / 50; round++) {
      var batch = [];
      for (var i = 0; i < 50; i++) batch.push(p.invoke("get_home_dir", {}));
      var homes = await Promise.all(batch);
      for (var h of homes) if (h !== settings.home) wrong++;
    }
    report({ step: "calls", count: settings.calls, wrong: wrong });

    // What the host hands over, counted by kind of item and by delivery.
    var batches = 0;
    var kinds = {};
    var deliver = window.__quarnBridge.deliver;
    window.__quarnBridge.deliver = function (items) {
      batches++;
      for (var item of items) kinds[item[0]] = (kinds[item[0]] || 0) + 1;
      return deliver.call(this, items);
    };

    var state = await p.invoke("get_app_state", {});
    var cache = state.issues[settings.project];
    report({ step: "state", issues: cache ? cache.issues.length : -1,
             lastTitle: cache ? cache.issues[cache.issues.length - 1].title : null, fetched: kinds.fetch || 0 });

    var seqs = [];
    var others = [];
    var terminated = null;
    batches = 0;
    var allLines = new Promise(function (resolve) {
      p.listen("agent://agent-0", function (payload) {
        var line = JSON.parse(payload);
        if (line.type === "assistant_delta") seqs.push(line.seq);
        else if (line.type === "terminated") terminated = line;
        else others.push(line.type);
        if (line.type === "result" || line.type === "terminated") resolve();
      });
    });
    var id = await p.invoke("agent_start", { projectPath: settings.project, resume: null, issueContext: null });
    await allLines;
    var inOrder = seqs.every(function (s, n) { return s === n; });
    var ended = new Promise(function (resolve) {
      var look = function () { if (terminated) resolve(); else setTimeout(look, 10); };
      look();
    });
    await p.invoke("agent_shutdown", { sessionId: id });
    await ended;
    report({ step: "agent", session: id, lines: seqs.length, inOrder: inOrder, others: others,
             terminated: terminated, batches: batches });
  };
  run().catch(function (error) { report({ step: "error", error: String(error && error.stack || error) }); });
})();
"""


def make_state(data_dir, dev_root, project):
    issues = []
    for n in range(1, ISSUES + 1):
        issues.append({
            "id": f"p-{n}", "title": f"Issue {n} of the driven test", "status": "open", "priority": n % 5,
            "issue_type": "task", "description": "words " * 100,
            "created_at": "2026-01-01T00:00:00Z", "updated_at": "2026-01-02T00:00:00Z", "dependencies": [],
        })
    state = {
        "dev_root": dev_root, "projects": [{"name": "project", "path": project}], "ignored": [],
        "issues": {project: {"fetched_at": "2026-01-03T00:00:00Z", "issues": issues, "blocked_ids": [],
                             "order": None, "archived_ids": []}},
    }
    os.makedirs(data_dir, exist_ok=True)
    with open(os.path.join(data_dir, "state.json"), "w", encoding="utf-8") as f:
        json.dump(state, f)


# Generic families, which always stay in a stack.
GENERIC_FAMILIES = {"serif", "sans-serif", "monospace", "cursive", "fantasy", "system-ui", "ui-serif",
                    "ui-sans-serif", "ui-monospace", "ui-rounded", "math", "emoji", "fangsong"}


def written_font_stacks():
    """The font stacks of the interface's built stylesheets (the files compiled into the program),
    and the families of their own web fonts."""
    assets = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui", "dist", "assets")
    stacks, web_fonts = {}, set()
    for name in sorted(os.listdir(assets)):
        if name.endswith(".css"):
            with open(os.path.join(assets, name), encoding="utf-8") as f:
                css = f.read()
            stacks.update({m.group(1): m.group(2).strip()
                           for m in re.finditer(r"(--font-[a-z-]+):([^;{}]+,\s*(?:sans-serif|serif|monospace))[;}]", css)})
            web_fonts.update(m.group(1).strip("'\"").lower()
                             for m in re.finditer(r"@font-face\{[^}]*font-family:([^;}]+)", css))
    if not stacks:
        raise Failure(f"no font stacks in the stylesheets of {assets}")
    return stacks, web_fonts


def check_font_stacks(report):
    """Every stack is served as built, less exactly the families the web view cannot draw here
    (generic families and the stylesheet's own web fonts stay), and draws text exactly as the stack
    as built does."""
    built, web_fonts = written_font_stacks()
    dropped_here = []
    for name, stack in report["stacks"].items():
        written = [f.strip() for f in built[name].split(",")]
        served = [f.strip() for f in stack["served"].split(",")]
        if served != [f for f in written if f in served] or served[-1] != written[-1]:
            raise Failure(f"{name} is served as {stack['served']!r}, not as a part of {written} ending as it does")
        if not stack["drawnAlike"]:
            raise Failure(f"{name}: text is drawn differently with the served stack {served} than with {written}")
        for family in written:
            if family not in served:
                if not stack["unusable"][family]:
                    raise Failure(f"{name}: {family} was left out, though the web view draws with it")
                dropped_here.append(family)
            elif (stack["unusable"][family] and family.lower() not in GENERIC_FAMILIES
                  and family.strip("'\"").lower() not in web_fonts):
                raise Failure(f"{name}: {family} is served, though the web view cannot draw with it here")
    return dropped_here


def unread_bytes(fd):
    count = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, count)
    return count[0]


def run(executable, sidecar):
    if not os.access(executable, os.X_OK):
        raise Failure(f"no executable at {executable}")
    home = tempfile.mkdtemp(prefix="quarn-desktop-driven-")
    xvfb = app = None
    stdout_read = stdout_write = None
    reports = []
    errors = []
    try:
        bin_dir = os.path.join(home, "bin")
        os.makedirs(bin_dir)
        binary = os.path.join(bin_dir, "quarn-dashboard")
        shutil.copy2(executable, binary)
        shutil.copy2(sidecar, os.path.join(bin_dir, "agent-sidecar"))
        os.chmod(os.path.join(bin_dir, "agent-sidecar"), 0o755)

        dev_root = os.path.join(home, "dev")
        project = os.path.join(dev_root, "project")
        os.makedirs(os.path.join(project, ".quarn"))
        with open(os.path.join(project, "agent-sidecar.scenario.json"), "w", encoding="utf-8") as f:
            json.dump([{"read": 1}, {"deltas": {"count": AGENT_LINES, "text": "x"}}, {"result": {}}], f)
        make_state(os.path.join(home, ".local", "share", APP_ID), dev_root, project)

        hooks = os.path.join(home, "hooks")
        os.makedirs(hooks)
        settings = {"calls": CALLS, "home": home, "project": project, "stacks": written_font_stacks()[0]}
        with open(os.path.join(hooks, "page.js"), "w", encoding="utf-8") as f:
            f.write(PAGE_SCRIPT.replace("__SETTINGS__", json.dumps(settings)))

        xvfb, display = start_xvfb()
        env = {k: v for k, v in os.environ.items()
               if k not in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                            "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        env.update({"HOME": home, "DISPLAY": display, "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1"})

        # Standard output: a pipe whose read end stays open here and is never read.
        stdout_read, stdout_write = os.pipe()
        app = subprocess.Popen([binary, "--model-hub", "http://127.0.0.1:9", "--test-hooks", hooks], env=env,
                               stdin=subprocess.DEVNULL, stdout=stdout_write, stderr=subprocess.PIPE)
        os.close(stdout_write)
        stdout_write = None

        def read_stderr():
            for raw in app.stderr:
                line = raw.decode("utf-8", "replace").rstrip("\n")
                if line.startswith("test-report "):
                    reports.append(json.loads(line[len("test-report "):]))
                else:
                    errors.append(line)
        threading.Thread(target=read_stderr, daemon=True).start()

        def step(name):
            for r in reports:
                if r.get("step") == "error":
                    raise Failure(f"the page failed: {r['error']}")
                if r.get("step") == name:
                    return r
            return None

        wait_for("the page's adapter", lambda: step("adapter"), app)
        fonts = wait_for("the font stacks", lambda: step("fonts"), app)
        dropped = check_font_stacks(fonts)
        print(f"font stacks served without the families this machine lacks ({', '.join(dropped) or 'none'}), "
              "text drawn as with the stacks as built")
        calls = wait_for(f"{CALLS} calls to be answered", lambda: step("calls"), app)
        if calls != {"step": "calls", "count": CALLS, "wrong": 0}:
            raise Failure(f"calls: {calls}")
        print(f"{CALLS} calls answered")

        state = wait_for("the application state", lambda: step("state"), app)
        if state["issues"] != ISSUES or state["lastTitle"] != f"Issue {ISSUES} of the driven test":
            raise Failure(f"the application state came back wrong: {state}")
        if state["fetched"] != 1:
            raise Failure(f"the application state was not fetched as an answer of its own: {state}")
        print("the large application state arrived whole, fetched by the page")

        agent = wait_for("the agent's lines", lambda: step("agent"), app)
        if agent["session"] != "agent-0" or agent["lines"] != AGENT_LINES or not agent["inOrder"]:
            raise Failure(f"agent events: {agent}")
        if agent["others"] != ["result"] or agent["terminated"] != {"type": "terminated", "code": -1}:
            raise Failure(f"agent events: {agent}")
        print(f"{AGENT_LINES} agent lines arrived in order, in {agent['batches']} deliveries")

        capacity = fcntl.fcntl(stdout_read, F_GETPIPE_SZ)
        unread = unread_bytes(stdout_read)
        if unread < capacity - 4096:
            raise Failure(f"standard output holds {unread} unread bytes of {capacity}: it never filled up")
        print(f"standard output full and unread ({unread} of {capacity} bytes); the window kept answering")
        print("desktop driven test passed")
    except Failure:
        sys.stderr.write("application's standard error:\n" + "\n".join(errors[-60:]) + "\n")
        raise
    finally:
        stop(app)
        stop(xvfb)
        for fd in (stdout_read, stdout_write):
            if fd is not None:
                os.close(fd)
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--executable", required=True)
    parser.add_argument("--sidecar", required=True)
    args = parser.parse_args()
    try:
        run(args.executable, args.sidecar)
    except Failure as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
