# Launchers around damaged payloads: one fault each, for the fault campaign.
set(probe "$<TARGET_FILE:fixture_probe>")
# The probe as main entry, then data that does not compress: the frame ends in raw
# blocks (bytes stored verbatim), the probe's part is compressed blocks.
set(fault_base --file "probe.dll=${probe}" --random "blob.bin=600000")

function(fault_launcher name)
  onefile_test_launcher(${name} DEPENDS fixture_probe FORGE ${fault_base} ${ARGN})
  set(ONEFILE_TEST_LAUNCHERS ${ONEFILE_TEST_LAUNCHERS} PARENT_SCOPE)
endfunction()

fault_launcher(fault_intact)
# Frame header: the descriptor byte (reserved bit set), the window byte inverted (a
# smaller window, still valid) and set to window log 29 (over the decoder's limit).
fault_launcher(fault_frame_descriptor --flip 7)
fault_launcher(fault_window_smaller --flip 8)
fault_launcher(fault_window_too_large --set 8=0xA0)
# Block headers and data: the first (compressed) block, a raw block, the last block.
fault_launcher(fault_first_block_header --flip-block 0:0)
fault_launcher(fault_first_block_size --flip-block 0:2)
fault_launcher(fault_compressed_data --flip-block 0:500)
fault_launcher(fault_raw_data --flip-block -2:1000)
fault_launcher(fault_raw_data_unchecked --no-checksum --flip-block -2:1000)
fault_launcher(fault_last_block_header --flip-block -1:0)
fault_launcher(fault_last_block_data --flip-block -1:100)
fault_launcher(fault_last_block_data_unchecked --no-checksum --flip-block -1:100)
# Trailer: its zero byte and its length field.
fault_launcher(fault_trailer_zero --flip -9)
fault_launcher(fault_trailer_length --flip -1)
# The frame cut at many lengths, the trailer still behind it.
foreach(cut 0 1 3 4 5 6 8 9 11 12 200 60000 -1 -2 -3 -4 -9 -200 -131075)
  string(REPLACE "-" "m" label "${cut}")
  fault_launcher(fault_cut_${label} --cut ${cut})
endforeach()
# Frames without the content checksum, cut where the last raw block then takes its
# missing bytes from the trailer.
foreach(cut -1 -9)
  string(REPLACE "-" "m" label "${cut}")
  fault_launcher(fault_cut_unchecked_${label} --no-checksum --cut ${cut})
endforeach()
# Archive faults.
fault_launcher(fault_endless_name --endless-name)
fault_launcher(fault_size_too_large --short-content 1000)
fault_launcher(fault_size_huge --short-content 1000000000000)

# Names at the entry name buffer's bound (1024 units with the terminator): levels of 200
# letters, so that no single level exceeds what a file system allows.
string(REPEAT "d" 200 level)
set(levels "${level}\\${level}\\${level}\\${level}\\${level}\\")
string(REPEAT "f" 18 tail_1023)
string(REPEAT "f" 19 tail_1024)
onefile_test_launcher(fault_name_1023 DEPENDS fixture_probe FORGE
  --file "probe.dll=${probe}" --text "${levels}${tail_1023}=name of 1023 units")
onefile_test_launcher(fault_name_1024 DEPENDS fixture_probe FORGE
  --file "probe.dll=${probe}" --text "${levels}${tail_1024}=name of 1024 units")

# A frame of a few hundred bytes, each of which the fault test changes in turn.
onefile_test_launcher(fault_tiny DEPENDS fixture_tiny_app FORGE --file "tiny_app.dll=$<TARGET_FILE:fixture_tiny_app>")

# Names the entry name rule refuses, each after the main entry (the target directory
# then exists and holds it) unless it is the main entry itself (nothing exists yet).
# Three levels up from the target directory is still inside the test's scratch folder.
function(name_fault_launcher name entry_name)
  onefile_test_launcher(${name} DEPENDS fixture_probe FORGE
    --file "probe.dll=${probe}" --text "${entry_name}=must not be written" ${ARGN})
  set(ONEFILE_TEST_LAUNCHERS ${ONEFILE_TEST_LAUNCHERS} PARENT_SCOPE)
endfunction()
name_fault_launcher(name_up "..\\escaped.txt")
name_fault_launcher(name_up_three "..\\..\\..\\escaped.txt")
name_fault_launcher(name_up_from_inside "sub\\..\\..\\escaped.txt")
name_fault_launcher(name_up_by_slash "../../escaped.txt")
name_fault_launcher(name_three_dots "...\\escaped.txt")
name_fault_launcher(name_dot_level "sub\\.\\escaped.txt")
name_fault_launcher(name_empty_level "sub\\\\escaped.txt")
name_fault_launcher(name_absolute "\\escaped.txt")
name_fault_launcher(name_drive "C:escaped.txt")
name_fault_launcher(name_stream "probe.dll:stream")
name_fault_launcher(name_trailing_dot "sub.\\escaped.txt")
name_fault_launcher(name_trailing_space "escaped.txt ")
name_fault_launcher(name_forbidden "escaped?.txt")
name_fault_launcher(name_device "NUL")
name_fault_launcher(name_device_extension "con.txt")
name_fault_launcher(name_device_level "lib\\COM1 .log\\escaped.txt")
string(REPEAT "n" 1100 name_1100)
name_fault_launcher(name_1100_units "${name_1100}")
onefile_test_launcher(name_main_up DEPENDS fixture_probe FORGE --file "..\\..\\..\\probe.dll=${probe}")
# Cached mode unpacks into a sibling of its own: nothing of it may stay either.
name_fault_launcher(name_up_cached "..\\..\\escaped.txt" PACK --target-dir "{TEMP}\\cache")

# One frame and nothing else: a skippable frame before it (with the frame behind it
# intact, and damaged), the archive split over two frames (the second without the
# checksum; the first frame empty, or ending inside the main entry), bytes after the
# archive's end marker.
fault_launcher(frame_after_skippable --skippable-frame 16)
fault_launcher(frame_damaged_after_skippable --skippable-frame 16 --flip-block -2:1000)
fault_launcher(frame_split_empty_first --split-frames 0)
fault_launcher(frame_split_in_main_entry --split-frames 200)
fault_launcher(frame_bytes_after_end_marker --after-end-marker "x")
