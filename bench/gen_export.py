#!/usr/bin/env python3
"""Writes a realistic export of N variables to standard output (or --out FILE).

The layout follows a real export: "modbusSlave" first, then "variables", two-space
indentation, and per variable the four Modbus fields, for about a third a
"valueConverters" array, and members the converter ignores. Deterministic per seed.
"""
import argparse
import random
import sys

TYPES = ["int16", "uint16", "int32", "uint32", "float", "bool", "uint8", "int8"]
AREAS = ["coil", "discrete_imput", "imput_register", "holding_register"]
PLACES = ["Boiler", "Pump", "Tank", "Valve", "Fan", "Compressor", "Chiller", "Heater"]
QUANTITIES = ["Temp", "Pressure", "Level", "Flow", "Speed", "Current", "State", "Alarm"]
UNITS = ["degC", "bar", "m", "m3/h", "rpm", "A", "", "%"]


def variable_text(rng, index):
    place = rng.choice(PLACES)
    quantity = rng.choice(QUANTITIES)
    name = f"{place}{index % 97}_{quantity}"
    if rng.random() < 0.5:
        name = f"PLC{rng.randint(1, 4)}#{name}"
    data_type = rng.choice(TYPES)
    area = rng.choice(AREAS)
    address = rng.randint(0, 65534)
    lines = [
        "    {",
        f'      "variable": "{name}",',
        f'      "dataType": "{data_type}",',
        f'      "modbusAddress": "{address}",',
        f'      "modbusRegType": "{area}",',
    ]
    if rng.random() < 1 / 3:
        target = rng.choice(["int16", "uint16", "float", "int32"])
        lines.append(f'      "valueConverters": [\n        "cast(value,{target})"\n      ],')
    lines.append(f'      "description": "{quantity} of {place.lower()} {index}",')
    lines.append(f'      "unit": "{rng.choice(UNITS)}",')
    lines.append('      "comment": ""')
    lines.append("    }")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("count", type=int, help="number of variables")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out", help="output file (default: standard output)")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    out = open(args.out, "w", encoding="utf-8", newline="\n") if args.out else sys.stdout
    out.write('{\n  "modbusSlave": "%d",\n  "variables": [\n' % rng.randint(1, 247))
    for i in range(args.count):
        out.write(variable_text(rng, i))
        out.write(",\n" if i + 1 < args.count else "\n")
    out.write("  ]\n}\n")
    if args.out:
        out.close()


if __name__ == "__main__":
    main()
