#!/usr/bin/env python3
"""Reads chansweep-export's JSON for the end-to-end tests (JSON Schema validation, the EPG as
the text of chansweep's EPG dump, the services and events one per line)."""
import json
import sys
from datetime import datetime, timezone


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def seconds(text):
    return int(datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=timezone.utc).timestamp())


def dump_start(text):
    t = datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ")
    return t.strftime("%Y-%m-%d %H:%M") + (t.strftime(":%S") if t.second else "")


def channels(doc):
    """(key, events) of every service (once per key) and every unlisted channel."""
    seen = {}
    for t in doc["transponders"]:
        for s in t["services"]:
            seen.setdefault(s["id"][:-4], s["events"])
    for u in doc["unlisted_epg"]:
        seen.setdefault(u["id"][:-4], u["events"])
    return seen


def epg_dump(doc):
    """The DVB events as chansweep's EPG dump writes them, without the versions."""
    out = []
    atsc = {s["id"][:-4] for t in doc["transponders"] if t["atsc"] for s in t["services"]}
    for key, events in sorted(channels(doc).items(), key=lambda item: item[0].encode()):
        if key in atsc or not events:
            continue
        out.append("Channel %s: %d programs" % (key, len(events)))
        for i, e in enumerate(events, 1):
            length = seconds(e["stop"]) - seconds(e["start"])
            out.append("Program #%d; event_id: %d, start: %s, length: %d:%02d, name: '%s', description:"
                       % (i, e["event_id"], dump_start(e["start"]), length // 60, length % 60, e["title"]))
            out.append(e["description"] if e["description"] is not None else "(null)")
    return "\n".join(out) + ("\n" if out else "")


def main():
    command, path = sys.argv[1], sys.argv[2]
    if command == "validate":
        import jsonschema
        jsonschema.validate(load(path), load(sys.argv[3]))
        print("valid")
    elif command == "dump":
        sys.stdout.write(epg_dump(load(path)))
    elif command == "services":
        for t in load(path)["transponders"]:
            for s in t["services"]:
                print("%d|%s|%s|%s|%s|%s" % (s["service_id"], s["name"], s["lcn"], s["virtual_channel"],
                                             s["scrambled"], s["line"]))
    elif command == "events":
        for t in load(path)["transponders"]:
            for s in t["services"]:
                for e in s["events"]:
                    print("%s|%s|%s|%s|%s|%s|%s" % (s["id"], e["start"], e["stop"], e["title"], e["description"],
                                                    e["language"], e["category"]))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
