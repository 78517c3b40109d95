#!/usr/bin/python3
"""Writes the kit archives from an installed kit.

    kit_archive.py --build HOST_BUILD --version V --output-dir DIR [--source SOURCE_DIR]

Installs the host build (cmake --install) into a fresh staging folder and writes
DIR/onefile-kit-V-linux-x86_64.tar.gz (without onefile-pack.exe) and
DIR/onefile-kit-V-windows-x86_64.zip (without the Linux onefile-pack), each below one
folder of the archive's name, with the kit's README at the top.

The same kit gives the same bytes: entries sorted by name, owner root (0) and modes
0755 for folders and programs, 0644 for the rest, whatever the staged files carry, and
every time stamp (also gzip's) SOURCE_DATE_EPOCH, else the source's last commit, else
1980-01-01 (the zip format's first day).
"""
import argparse
import gzip
import io
import os
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

ZIP_EPOCH = 315532800  # 1980-01-01 00:00:00 UTC
EXECUTABLES = {"bin/onefile-pack", "bin/onefile-pack.exe", "lib/onefile/onefile-launcher-template.exe"}
KIT_README = "share/doc/onefile/README.md"


def fail(message):
    print("kit_archive.py: " + message, file=sys.stderr)
    sys.exit(1)


def timestamp(source):
    value = os.environ.get("SOURCE_DATE_EPOCH", "")
    if value:
        if not value.isdigit():
            fail("SOURCE_DATE_EPOCH=%s is not a number of seconds" % value)
        return max(int(value), ZIP_EPOCH)
    if source:
        try:
            out = subprocess.run(["git", "-C", source, "log", "-1", "--format=%ct"], capture_output=True, text=True,
                                 check=True).stdout.strip()
            if out.isdigit():
                return max(int(out), ZIP_EPOCH)
        except (OSError, subprocess.CalledProcessError):
            pass
    return ZIP_EPOCH


def staged_files(stage):
    """Every file below stage, as a sorted list of (name in the kit, path)."""
    files = []
    for root, dirs, names in os.walk(stage):
        for name in names:
            path = os.path.join(root, name)
            if os.path.islink(path) or not os.path.isfile(path):
                fail("%s: the installed kit holds something other than a file" % path)
            files.append((os.path.relpath(path, stage).replace(os.sep, "/"), path))
    return sorted(files)


# What every kit must hold beside its own packer.
KIT_FILES = ["lib/onefile/onefile-launcher-template.exe", "share/onefile/app.manifest",
             "share/onefile/default-icon.ico", "lib/cmake/onefile/onefileConfig.cmake",
             "lib/cmake/onefile/onefileConfigVersion.cmake", KIT_README]


def kit_entries(files, packer, leave_out):
    """(archive name, path, mode) for the files of one kit, its README moved to the top."""
    present = {name for name, _ in files}
    missing = [name for name in [packer] + KIT_FILES if name not in present]
    if missing:
        fail("the installed kit lacks " + ", ".join(missing) + " (is the Windows tree built?)")
    entries = []
    for name, path in files:
        if name == leave_out:
            continue
        mode = 0o755 if name in EXECUTABLES else 0o644
        entries.append(("README.md" if name == KIT_README else name, path, mode))
    return sorted(entries)


def folders_of(entries):
    folders = set()
    for name, _, _ in entries:
        parts = name.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            folders.add("/".join(parts[:i]))
    return sorted(folders)


def with_folders(top, entries):
    """Every entry and every folder above one, below top, sorted by archive name."""
    items = [(top + "/", None, 0o755)]
    items += [(top + "/" + folder + "/", None, 0o755) for folder in folders_of(entries)]
    items += [(top + "/" + name, path, mode) for name, path, mode in entries]
    return sorted(items)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_tar_gz(output, top, entries, mtime):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, path, mode in with_folders(top, entries):
            info = tarfile.TarInfo(name.rstrip("/"))
            info.mtime = mtime
            info.mode = mode
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            if path is None:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                data = read(path)
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    # No file name and a fixed time in gzip's own header.
    with open(output, "wb") as f, gzip.GzipFile(filename="", mode="wb", fileobj=f, compresslevel=9, mtime=mtime) as z:
        z.write(raw.getvalue())


def write_zip(output, top, entries, mtime):
    date_time = time.gmtime(mtime)[:6]
    with zipfile.ZipFile(output, "w") as archive:
        for name, path, mode in with_folders(top, entries):
            info = zipfile.ZipInfo(name, date_time=date_time)
            info.create_system = 3  # Unix, so that the modes below are read
            if path is None:
                info.external_attr = (stat.S_IFDIR | mode) << 16 | 0x10  # MS-DOS directory bit
                archive.writestr(info, b"")
            else:
                info.external_attr = (stat.S_IFREG | mode) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, read(path), compresslevel=9)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--output-dir", required=True)
    parser.add_argument("--source", default="")
    args = parser.parse_args()
    mtime = timestamp(args.source)
    os.makedirs(args.output_dir, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="onefile-kit-") as stage:
        installed = subprocess.run(["cmake", "--install", args.build, "--prefix", stage], capture_output=True, text=True)
        if installed.returncode != 0:
            fail("cmake --install %s failed:\n%s%s" % (args.build, installed.stdout, installed.stderr))
        files = staged_files(stage)
        kits = [
            ("linux-x86_64", "bin/onefile-pack", "bin/onefile-pack.exe", write_tar_gz, ".tar.gz"),
            ("windows-x86_64", "bin/onefile-pack.exe", "bin/onefile-pack", write_zip, ".zip"),
        ]
        for platform, packer, leave_out, write, suffix in kits:
            top = "onefile-kit-%s-%s" % (args.version, platform)
            output = os.path.join(args.output_dir, top + suffix)
            # Written beside and renamed, so a failed run never leaves half an archive.
            partial = output + ".partial"
            write(partial, top, kit_entries(files, packer, leave_out), mtime)
            os.replace(partial, output)
            print(output)


if __name__ == "__main__":
    main()
