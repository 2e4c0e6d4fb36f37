#!/usr/bin/env python3
"""The tables of bench/line.sh from its results file.

usage: line_report.py RESULTS...

Several results files (runs of bench/line.sh side by side, one per line
setting or round) are read as one; their workload settings must agree.
A results file holds its settings as name=value lines (server, big_mib,
files, folders, file_kib), then one line per successful run:

    rtt_ms mbit workload tool wall_s round_trips_per_file

(workload big or small; round_trips_per_file "-" where not counted).
Medians over the runs. The floor of a small file through the relay is the
round trips the fixed command order costs (one MKD per folder level, TYPE
I, PASV, STOR with the data connection, its TLS handshake, the data with
the TLS close and the final reply) and the line's time for its bytes; the
data connection's TCP set-up is a round trip more on a real line, which
the relay does not show (see line_turns.py).
"""
import statistics
import sys

LABELS = {"subir": "subir-respaldo", "before": "subir-respaldo (before)",
          "wine": "subir-respaldo.exe (Wine)",
          "curl": "curl", "lftp": "lftp"}
PEERS = ("curl", "lftp")
# Round trips a file costs through the relay beside its folder levels.
FIXED_TURNS = 5


WORKLOAD_SETTINGS = ("server", "big_mib", "files", "folders", "file_kib")


def read(paths):
    settings, runs = {}, {}
    for path in paths:
        own = read_one(path, runs)
        for name in WORKLOAD_SETTINGS:
            if name in settings and name in own and settings[name] != own[name]:
                raise SystemExit(f"line_report.py: {path} has {name}={own[name]}, "
                                 f"another file {name}={settings[name]}")
        settings.update(own)
    return settings, runs


def read_one(path, runs):
    settings = {}
    with open(path) as results:
        for line in results:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if "=" in line:
                name, value = line.split("=", 1)
                settings[name] = value
                continue
            rtt, mbit, workload, tool, wall, turns = line.split()
            entry = runs.setdefault((int(rtt), float(mbit), workload, tool), ([], []))
            entry[0].append(float(wall))
            if turns != "-":
                entry[1].append(float(turns))
    return settings


def median(values):
    return statistics.median(values) if values else None


def report(settings, runs):
    big_bits = int(settings["big_mib"]) * 1048576 * 8
    files = int(settings["files"])
    file_bits = int(settings["file_kib"]) * 1024 * 8
    levels = 1  # the trees are one folder deep
    lines = []
    rows = sorted({(r, m) for r, m, _, _ in runs})
    tools = [t for t in LABELS if any(k[3] == t for k in runs)]

    counts = sorted({len(walls) for walls, _ in runs.values()})
    wine = "wine" in tools and "subir" in tools
    wine_head = " | Wine / ours" if wine else ""

    def wine_cell(walls):
        if not wine:
            return ""
        if walls.get("wine") and walls.get("subir"):
            return f" | {walls['wine'] / walls['subir']:.2f}"
        return " | -"

    lines.append(f"Runs per figure: {counts[0]}" + (f" to {counts[-1]}" if counts[-1] != counts[0] else ""))
    lines.append("")
    lines.append(f"Large file ({settings['big_mib']} MiB): median wall s (Mbit/s)")
    lines.append("| RTT ms | Mbit/s | " + " | ".join(LABELS[t] for t in tools)
                 + " | ours / best peer" + wine_head + " |")
    lines.append("|---" * (len(tools) + 3 + wine) + "|")
    for rtt, mbit in rows:
        cells, walls = [], {}
        for tool in tools:
            wall = median(runs.get((rtt, mbit, "big", tool), ([], []))[0])
            walls[tool] = wall
            cells.append("-" if wall is None else f"{wall:.2f} ({big_bits / wall / 1e6:.1f})")
        peers = [walls[p] for p in PEERS if walls.get(p)]
        # Three places: the goal is 1.0, and the session's set-up and end
        # differ from a peer's by a round trip or two in seconds of transfer.
        ratio = f"{walls['subir'] / min(peers):.3f}" if walls.get("subir") and peers else "-"
        lines.append(f"| {rtt} | {mbit:g} | " + " | ".join(cells) + f" | {ratio}" + wine_cell(walls) + " |")

    if not any(k[2] == "small" for k in runs):
        return "\n".join(lines)
    lines.append("")
    lines.append(f"Small files ({files} x {settings['file_kib']} KiB in {settings['folders']} "
                 "folders): median wall s; round trips per file from the trace")
    lines.append("| RTT ms | Mbit/s | " + " | ".join(LABELS[t] for t in tools)
                 + " | floor per file, ms | ours per file / floor" + wine_head + " |")
    lines.append("|---" * (len(tools) + 4 + wine) + "|")
    for rtt, mbit in rows:
        cells, walls = [], {}
        for tool in tools:
            wall_list, turn_list = runs.get((rtt, mbit, "small", tool), ([], []))
            wall, turns = median(wall_list), median(turn_list)
            walls[tool] = wall
            cell = "-" if wall is None else f"{wall:.2f}"
            if turns is not None:
                cell += f" ({turns:.2f} RT)"
            cells.append(cell)
        floor_ms = (levels + FIXED_TURNS) * rtt + file_bits / (mbit * 1e6) * 1000
        ours = walls.get("subir")
        ratio = f"{ours / files * 1000 / floor_ms:.2f}" if ours and rtt > 0 else "-"
        lines.append(f"| {rtt} | {mbit:g} | " + " | ".join(cells) + f" | {floor_ms:.1f} | {ratio}"
                     + wine_cell(walls) + " |")
    return "\n".join(lines)


def main(argv):
    if len(argv) < 2:
        raise SystemExit("usage: line_report.py RESULTS...")
    settings, runs = read(argv[1:])
    print(report(settings, runs))


if __name__ == "__main__":
    main(sys.argv)
