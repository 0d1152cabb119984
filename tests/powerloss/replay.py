#!/usr/bin/env python3
"""Rebuilds a disk from the log of its writes and flushes at every moment a power cut could
have struck while the converter replaced a file, and checks each: the file system mounts
and fsck finds nothing wrong, and the output file holds either the whole old content or the
whole new one. The state after the last flush of the run must hold the new content: the
run had reported the save done.

A power cut keeps every write before the last completed flush; of the writes after it, any
subset may have reached the disk. So the states checked are: each flush of the run with
exactly the writes before it, and for each stretch of writes between two flushes (and
after the last one) up to SUBSETS distinct subsets of that stretch on top: every subset
of a short stretch, random ones of a long one. A run that made no flush at all has made
nothing durable: the disk as the run found it must then hold the new content.

    replay.py [--first-wrong] LOG SIZE START END FSTYPE OLD NEW OUTPUT-NAME SUBSETS SEED

--first-wrong stops at the first state whose output file is wrong. Exit status: 0 when
every state is right, 1 when some state is wrong or fails fsck, 2 when the replay itself
could not be done.
"""

import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile


def read_log(path):
    records = []
    with open(path, "rb") as f:
        data = f.read()
    i = 0
    while i < len(data):
        kind = data[i : i + 1]
        offset, length = struct.unpack("<QQ", data[i + 1 : i + 17])
        i += 17
        if kind == b"W":
            records.append((offset, data[i : i + length]))
            i += length
        elif kind == b"F":
            records.append(None)
        else:
            raise SystemExit(f"bad log record at byte {i - 17}")
    return records


def record_index(records_with_sizes, byte_offset):
    """The number of records that the first `byte_offset` bytes of the log hold."""
    for count, end in enumerate(records_with_sizes):
        if end > byte_offset:
            return count
    return len(records_with_sizes)


def run(*args, check=True):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed ({result.returncode}): {result.stdout}")
    return result


TEMPORARY_NAME = re.compile(r"\.tervox-[0-9a-f]{8}\.tmp")


def check_image(image, fstype, mount_point, output_name):
    """Mounts the image (which replays its journal), reads the output file and the
    temporary files beside it, unmounts and runs fsck. Returns (content or None, leftover
    temporary files, fsck ok, fsck text)."""
    loop = run("losetup", "-f", "--show", image).stdout.strip()
    try:
        run("mount", "-t", fstype, loop, mount_point)
        try:
            path = os.path.join(mount_point, output_name)
            content = open(path, "rb").read() if os.path.exists(path) else None
            others = sorted(n for n in os.listdir(mount_point)
                            if TEMPORARY_NAME.fullmatch(n))
        finally:
            run("umount", mount_point)
        if fstype == "xfs":
            fsck = run("xfs_repair", "-n", loop, check=False)
        elif fstype == "btrfs":
            fsck = run("btrfs", "check", "--readonly", loop, check=False)
        else:
            fsck = run("e2fsck", "-fn", loop, check=False)
        return content, others, fsck.returncode == 0, fsck.stdout
    finally:
        run("losetup", "-d", loop)


def subsets_of(count, wanted, rng):
    """Up to `wanted` distinct subsets of `count` writes, as lists of indexes, leaving out
    none and all (the states at the flushes around them): every one when there are no
    more than `wanted`, else random ones."""
    if count < 2:
        return []
    possible = (1 << count) - 2
    if possible <= wanted:
        masks = range(1, possible + 1)
    else:
        chosen = set()
        while len(chosen) < wanted:
            mask = sum(1 << i for i in range(count) if rng.random() < 0.5)
            if 0 < mask < possible + 1:
                chosen.add(mask)
        masks = sorted(chosen)
    return [[i for i in range(count) if mask >> i & 1] for mask in masks]


def main(argv):
    first_wrong = "--first-wrong" in argv
    argv = [a for a in argv if a != "--first-wrong"]
    (log, size, start, end, fstype, old_path, new_path, output_name, subsets, seed) = argv
    size, start, end, subsets = int(size), int(start), int(end), int(subsets)
    old = open(old_path, "rb").read()
    new = open(new_path, "rb").read()
    records = read_log(log)

    # Where each record ends in the log, to find the records of the run.
    ends = []
    position = 0
    for record in records:
        position += 17 + (len(record[1]) if record else 0)
        ends.append(position)
    first = record_index(ends, start)
    last = record_index(ends, end)

    disk = bytearray(size)

    def apply(record):
        offset, data = record
        disk[offset : offset + len(data)] = data

    for record in records[:first]:
        if record:
            apply(record)

    run_records = records[first:last]
    flushes = [i for i, r in enumerate(run_records) if r is None]
    rng = random.Random(int(seed))
    # The images live in memory where there is a memory file system: one is written for
    # every state.
    work = tempfile.mkdtemp(prefix="tervox-powerloss-",
                            dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    image = os.path.join(work, "image")
    mount_point = os.path.join(work, "mnt")
    os.mkdir(mount_point)
    with open(image, "wb") as f:
        f.truncate(size)
    image_fd = os.open(image, os.O_WRONLY)

    figures = {"states": 0, "old": 0, "new": 0, "bad": 0, "fsck clean": 0, "leftovers": 0}
    failures = []

    class FirstWrong(Exception):
        pass

    def check(kept, label, must_be_new=False):
        """Checks the disk as it is now, with the writes `kept` on top."""
        # Rewritten whole each time: mounting replays the journal into the image.
        for offset, data in [(0, disk)] + kept:
            if os.pwrite(image_fd, data, offset) != len(data):
                raise RuntimeError(f"short write to {image}")
        content, others, clean, fsck_text = check_image(image, fstype, mount_point,
                                                        output_name)
        figures["states"] += 1
        figures["fsck clean"] += clean
        figures["leftovers"] += bool(others)
        if content == old and not must_be_new:
            figures["old"] += 1
        elif content == new:
            figures["new"] += 1
        else:
            figures["bad"] += 1
            what = ("missing" if content is None else
                    "old, though the save was done" if content == old else
                    f"{len(content)} bytes, neither old nor new")
            failures.append(f"{label}: the output file is {what}")
            if first_wrong:
                raise FirstWrong()
        if not clean:
            failures.append(f"{label}: fsck found problems:\n{fsck_text}")

    stopped = ""
    try:
        if not flushes:
            # Nothing the run wrote need be on the disk, yet the run reported the save done.
            check([], "the run made no flush", must_be_new=True)
        else:
            # The disk as the run found it, then after each of its flushes.
            check([], "before the run's first write")
        position = 0
        for number, flush in enumerate(flushes, 1):
            stretch = [r for r in run_records[position:flush] if r is not None]
            # Writes since the last flush, any of them on the disk when the power went.
            for kept in subsets_of(len(stretch), subsets, rng):
                check([stretch[i] for i in kept],
                      f"flush {number}, {len(kept)} of its {len(stretch)} writes")
            for record in stretch:
                apply(record)
            check([], f"flush {number} of {len(flushes)}", must_be_new=number == len(flushes))
            position = flush + 1
        # Writes after the run's last flush: the save was reported done, so whichever of
        # them reached the disk, the new content must be there.
        stretch = [r for r in run_records[position:] if r is not None]
        trailing = subsets_of(len(stretch), subsets, rng) + ([list(range(len(stretch)))]
                                                             if stretch else [])
        for kept in trailing:
            check([stretch[i] for i in kept],
                  f"after the last flush, {len(kept)} of {len(stretch)} writes",
                  must_be_new=True)
    except FirstWrong:
        stopped = " (stopped at the first wrong state)"
    finally:
        os.close(image_fd)
        if not os.path.ismount(mount_point):
            shutil.rmtree(work)

    print(f"{fstype}: {len(flushes)} flushes and {sum(1 for r in run_records if r)} writes "
          f"in the run; {figures['states']} crash states checked: "
          f"{figures['old']} old, {figures['new']} new, {figures['bad']} wrong; "
          f"fsck clean in {figures['fsck clean']}; a temporary file left in "
          f"{figures['leftovers']}{stopped}")
    if failures:
        print("\n".join(failures[:5]))
        if len(failures) > 5:
            print(f"and {len(failures) - 5} more")
        return 1
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (OSError, RuntimeError, ValueError) as error:
        print(f"replay failed: {error}")
        sys.exit(2)
