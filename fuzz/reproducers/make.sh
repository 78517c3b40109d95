#!/usr/bin/env bash
# Writes the reproducers of the faults found in the packer's readers into the folders
# of their fuzz targets here: usage make.sh PAYLOAD-FORGE (build/host/tests/host/
# payload-forge). Each is a few KiB at most; the fuzz replay runs them under the
# sanitizers, and the table of tests/host/packer_untrusted_test.cpp runs each through
# onefile-pack for its exit code and its one line.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
FORGE="$1"
forge() { local name="$1"; shift; "$FORGE" --output "$HERE/payload_reader/$name" --level 19 "$@"; }
mkdir -p "$HERE/payload_reader"

# Names the launcher refuses, and archives it refuses.
forge payload-name-dot-dot.payload --text 'app.dll=x' --text '..\..\escaped.txt=x'
forge payload-name-device.payload --text 'app.dll=x' --text 'lib\COM1.dll=x'
forge payload-name-forbidden.payload --text 'app.dll=x' --text 'a<b=x'
forge payload-name-1024-units.payload --text 'app.dll=x' --long-name 1024=1
forge payload-name-never-ends.payload --text 'app.dll=x' --long-name 16777216=0 --no-end-marker
forge payload-empty-archive.payload
forge payload-repeated-name.payload --text 'app.dll=x' --repeat a=1000000
forge payload-case-twins.payload --text 'app.dll=x' --text 'Read.Me=x' --text 'rEAD.mE=y'
forge payload-file-holds-a-folder.payload --text 'app.dll=x' --text 'Lib=x' --text 'lib\x.txt=y' --text 'm.txt=z'
forge payload-after-end-marker.payload --text 'app.dll=x' --after-end-marker junk
forge payload-two-frames.payload --text 'app.dll=xxxxxxxx' --split-frames 10
forge payload-skippable-first.payload --text 'app.dll=x' --skippable-frame 16
forge payload-good.payload --text 'app.dll=x'

/usr/bin/python3 "$HERE/make_images.py" "$HERE" "$HERE/payload_reader/payload-good.payload"
