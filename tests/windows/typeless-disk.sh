#!/usr/bin/env bash
# Mounts or unmounts a small ext2 file system without its filetype feature, whose folder
# reads report every entry's type as unknown (DT_UNKNOWN), for the cached-mode test of a
# link there.
#
#   typeless-disk.sh mount DIR     mounts it and leaves the marker DIR/mounted inside
#   typeless-disk.sh unmount DIR
#
# A refused mount (no root, no loop device, no mkfs.ext2) is no failure of the fixture:
# the marker is then missing, DIR.refused holds the reason, and the test skips itself.
set -u
action="${1:-}"
dir="${2:-}"
if [[ -z "$dir" ]]; then
  echo "usage: typeless-disk.sh mount|unmount DIR" >&2
  exit 2
fi
image="$dir.img"

unmount() {
  if mountpoint -q "$dir"; then
    umount "$dir" 2>/dev/null || umount -l "$dir"
  fi
  rm -f "$image"
}

case "$action" in
  mount)
    mkdir -p "$dir"
    unmount
    rm -rf "$dir.refused" "$dir/mounted"
    mkfs=$(PATH="$PATH:/usr/sbin:/sbin" command -v mkfs.ext2)
    if [[ -z "$mkfs" ]]; then
      echo "mkfs.ext2 is not installed" >"$dir.refused"
    elif ! reason="$(truncate -s 4M "$image" && "$mkfs" -q -F -O ^filetype,^dir_index "$image" 2>&1)"; then
      printf 'mkfs.ext2 was refused: %s\n' "${reason:-no reason given}" >"$dir.refused"
    elif reason="$(mount -o loop "$image" "$dir" 2>&1)"; then
      touch "$dir/mounted"
    else
      printf 'mount -o loop %s %s was refused: %s\n' "$image" "$dir" "${reason:-no reason given}" >"$dir.refused"
    fi
    ;;
  unmount)
    unmount
    ;;
  *)
    echo "usage: typeless-disk.sh mount|unmount DIR" >&2
    exit 2
    ;;
esac
exit 0
