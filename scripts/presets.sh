#!/usr/bin/env bash
# The configure presets that the test command runs, in order.
cd "$(dirname "$0")/.."
python3 -c 'import json; print("\n".join(p["name"] for p in json.load(open("CMakePresets.json"))["testPresets"]))'
