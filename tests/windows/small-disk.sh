#!/usr/bin/env bash
# Mounts or unmounts the 1 MiB tmpfs that the full-disk tests use as their temporary
# folder, writable by its owner alone as a user's own temporary folder is (cached mode
# gives way to the temporary mode below a folder that others may write).
#
#   small-disk.sh mount DIR     mounts it and leaves the marker DIR/mounted inside
#   small-disk.sh unmount DIR
#
# A refused mount (no root, no tmpfs in a container) is no failure of the fixture: the
# marker is then missing, DIR.refused holds the reason, and the test skips itself.
set -u
action="${1:-}"
dir="${2:-}"
if [[ -z "$dir" ]]; then
  echo "usage: small-disk.sh mount|unmount DIR" >&2
  exit 2
fi

unmount() {
  if mountpoint -q "$dir"; then
    # A lazy unmount when a Wine process still holds something open in it.
    umount "$dir" 2>/dev/null || umount -l "$dir"
  fi
}

case "$action" in
  mount)
    mkdir -p "$dir"
    unmount  # what an interrupted run left mounted
    rm -rf "$dir.refused" "$dir/mounted"
    if reason="$(mount -t tmpfs -o size=1m,mode=0755 tmpfs "$dir" 2>&1)"; then
      touch "$dir/mounted"
    else
      printf 'mount -t tmpfs -o size=1m,mode=0755 tmpfs %s was refused: %s\n' "$dir" "${reason:-no reason given}" >"$dir.refused"
    fi
    ;;
  unmount)
    unmount
    ;;
  *)
    echo "usage: small-disk.sh mount|unmount DIR" >&2
    exit 2
    ;;
esac
exit 0
