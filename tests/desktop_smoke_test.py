#!/usr/bin/python3
"""Smoke test of the desktop application.

Starts build/quarn-dashboard on a private Xvfb display with a temporary HOME and waits (bounded)
until its log shows that the page loaded and answered the interface's first command. Then resizes
the window and waits for the saved window state, starts the application a second time and checks
that the window opens at the saved size. Last, it starts the application a dozen times with a
session database that cannot be opened: set-up, which runs beside the opening window, must end the
program with its message and status 1 each time. Every process it starts is ended by its pid.
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# Generous: each bound only tells a hung application from one slowed by a loaded machine.
WAIT_SECONDS = 300
APP_ID = "com.kolvane.quarn"
LOG_NAME = "quarn-dashboard.log"


class Failure(Exception):
    pass


def wait_for(what, condition, process=None, timeout=WAIT_SECONDS):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        if process is not None and process.poll() is not None:
            raise Failure(f"the application exited with status {process.returncode} while waiting for {what}")
        time.sleep(0.1)
    raise Failure(f"timed out after {timeout} s waiting for {what}")


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def start_xvfb():
    """Starts Xvfb on a free display (it reports the number it took) and returns (process, display)."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        xvfb.kill()
        raise Failure("Xvfb did not report a display")
    return xvfb, ":" + number


def stop(process):
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def window_ids(env):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^quarn dashboard$"],
                         env=env, capture_output=True, text=True)
    return out.stdout.split()


def window_size(env, window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env, capture_output=True,
                         text=True, check=True)
    values = dict(line.split("=", 1) for line in out.stdout.split())
    return int(values["WIDTH"]), int(values["HEIGHT"])


def saved_size(state_file):
    try:
        main = json.loads(read_text(state_file))["main"]
        return main["width"], main["height"]
    except (ValueError, KeyError, TypeError):
        return None


# Counts the distinct colours of the window's area (sampled) and saves the screen as a PNG, through
# GDK. A page that has painted its text shows dozens of colours; an empty view one or two.
SCREENSHOT_SCRIPT = """
import sys, gi
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk
x, y, w, h = (int(v) for v in sys.argv[1:5])
root = Gdk.get_default_root_window()
Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height()).savev(sys.argv[5], 'png', [], [])
area = Gdk.pixbuf_get_from_window(root, x, y, w, h)
data, n, stride = area.get_pixels(), area.get_n_channels(), area.get_rowstride()
print(len({bytes(data[r * stride + c * n:r * stride + c * n + 3]) for r in range(0, h, 3) for c in range(0, w, 3)}))
"""


def gdk_available(env):
    probe = "import gi; gi.require_version('Gdk', '3.0'); from gi.repository import Gdk"
    return subprocess.run(["/usr/bin/python3", "-c", probe], env=env, capture_output=True).returncode == 0


def window_area(env, window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env, capture_output=True,
                         text=True, check=True)
    values = dict(line.split("=", 1) for line in out.stdout.split())
    return [values[k] for k in ("X", "Y", "WIDTH", "HEIGHT")]


def wait_for_painted_page(env, window, target, process):
    """Waits until the window shows a painted page, keeping the last screenshot at `target`."""
    def painted():
        done = subprocess.run(["/usr/bin/python3", "-c", SCREENSHOT_SCRIPT, *window_area(env, window), target],
                              env=env, capture_output=True, text=True)
        return done.returncode == 0 and int(done.stdout.strip() or 0) >= 16
    wait_for("the page to be painted", painted, process)
    print(f"screenshot: {target}")


def render_node_available():
    """Whether /dev/dri holds a render node this process may read and write."""
    try:
        names = os.listdir("/dev/dri")
    except OSError:
        return False
    return any(re.fullmatch(r"renderD\d+", name) and os.access(os.path.join("/dev/dri", name), os.R_OK | os.W_OK)
               for name in names)


def child_environments(pid, name_prefix):
    """The environments of the processes `pid` started whose names begin with `name_prefix`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            comm = stat[stat.index("(") + 1:stat.rindex(")")]
            parent = int(stat[stat.rindex(")") + 2:].split()[1])
            if parent != pid or not comm.startswith(name_prefix):
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                found.append(dict(item.split("=", 1) for item in f.read().decode(errors="replace").split("\0") if "=" in item))
        except (OSError, ValueError):
            continue
    return found


def check_web_renderer(app):
    """Without a render node the web process hands its frames over in shared memory."""
    web = wait_for("the web process", lambda: child_environments(app.pid, "WebKitWebProces"), app)
    expected = None if render_node_available() else "1"
    for environment in web:
        if environment.get("WEBKIT_DISABLE_DMABUF_RENDERER") != expected:
            raise Failure(f"the web process has WEBKIT_DISABLE_DMABUF_RENDERER="
                          f"{environment.get('WEBKIT_DISABLE_DMABUF_RENDERER')}, expected {expected}")
    print(f"the web process renders with WEBKIT_DISABLE_DMABUF_RENDERER={expected}")


def launch(executable, env, output_path):
    output = open(output_path, "ab")
    try:
        return subprocess.Popen([executable, "--model-hub", "http://127.0.0.1:9"], env=env, stdout=output, stderr=subprocess.STDOUT)
    finally:
        output.close()


def check_failed_set_up(executable, env, data_dir):
    """A set-up that fails ends the program with its message and status 1, never with a crash."""
    for name in os.listdir(data_dir):
        if name.startswith("sessions.db"):
            os.remove(os.path.join(data_dir, name))
    os.makedirs(os.path.join(data_dir, "sessions.db", "in-the-way"))
    # The crash it guards against (exit handlers run under the live window) came in about one start
    # of six; a dozen starts catch it nearly always.
    for attempt in range(12):
        done = subprocess.run([executable, "--model-hub", "http://127.0.0.1:9"], env=env, capture_output=True,
                              text=True, errors="replace", timeout=WAIT_SECONDS)
        if done.returncode != 1 or "failed to open sessions database" not in done.stderr:
            raise Failure(f"a failed set-up (attempt {attempt + 1}) ended with status {done.returncode}: "
                          f"{done.stderr[-2000:]}")
    print("a failed set-up ends the program with its message and status 1")


def run(executable, artifacts):
    if not os.access(executable, os.X_OK):
        raise Failure(f"no executable at {executable}")
    home = tempfile.mkdtemp(prefix="quarn-desktop-smoke-")
    xvfb = app = None
    output_path = os.path.join(home, "output.txt")
    try:
        xvfb, display = start_xvfb()
        env = {k: v for k, v in os.environ.items()
               if k not in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                            "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "WEBKIT_DISABLE_DMABUF_RENDERER")}
        env.update({"HOME": home, "DISPLAY": display, "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1"})
        data_dir = os.path.join(home, ".local", "share", APP_ID)
        log_file = os.path.join(data_dir, "logs", LOG_NAME)
        state_file = os.path.join(data_dir, ".window-state.json")

        app = launch(executable, env, output_path)
        wait_for("the page to load", lambda: "[app_lib::shell][INFO] page loaded" in read_text(log_file), app)
        # Whichever command the interface calls first (the state, the agent sessions), one is answered.
        answered = wait_for("a command to be answered",
                            lambda: re.search(r"\[app_lib::shell\]\[DEBUG\] call (\S+) answered", read_text(log_file)), app)
        print(f"first answered call: {answered.group(1)}")
        # Set-up's background work waits for the page's first frame; the model's warm-up then fails
        # (its hub is a closed port) and says so in the log.
        wait_for("the model's warm-up, once the page has drawn",
                 lambda: "[app_lib][WARN] embedding model warm-up failed" in read_text(log_file), app)
        print("the model's warm-up ran once the page had drawn")
        if not os.path.isdir(data_dir):
            raise Failure(f"no application-data directory {data_dir}")
        if not os.path.isfile(log_file):
            raise Failure(f"no log file {log_file}")

        check_web_renderer(app)
        window = wait_for("the window", lambda: window_ids(env), app)[0]
        initial = window_size(env, window)
        if initial != (1000, 720):
            raise Failure(f"the window opened at {initial}, expected (1000, 720)")
        subprocess.run(["xdotool", "windowsize", window, "900", "700"], env=env, check=True)
        wait_for("the resized window's state to be saved", lambda: saved_size(state_file) == (900, 700), app)

        if gdk_available(env):
            shots = artifacts or home
            os.makedirs(shots, exist_ok=True)
            wait_for_painted_page(env, window, os.path.join(shots, "desktop-smoke.png"), app)
        else:
            print("screenshot and paint check skipped: no GObject bindings for GDK")

        stop(app)
        app = None

        # A second start opens the window at the saved size.
        marker = read_text(log_file).count("page loaded")
        app = launch(executable, env, output_path)
        wait_for("the page to load again", lambda: read_text(log_file).count("page loaded") > marker, app)
        window = wait_for("the window", lambda: window_ids(env), app)[0]
        restored = window_size(env, window)
        if restored != (900, 700):
            raise Failure(f"the window reopened at {restored}, expected the saved (900, 700)")
        stop(app)
        app = None

        check_failed_set_up(executable, env, data_dir)
        print("desktop smoke test passed")
    except Failure:
        sys.stderr.write("application output:\n" + read_text(output_path)[-4000:] + "\n")
        raise
    finally:
        stop(app)
        stop(xvfb)
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--executable", required=True)
    parser.add_argument("--artifacts", default="")
    args = parser.parse_args()
    try:
        run(args.executable, args.artifacts)
    except Failure as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
