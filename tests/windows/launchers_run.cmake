# Launchers of the whole-run tests: the probe as main entry, with a helper DLL and a
# data file that a test can hold open.
onefile_test_launcher(run_app DEPENDS fixture_probe fixture_probe_helper FORGE
  --file "probe.dll=$<TARGET_FILE:fixture_probe>"
  --file "probe_helper.dll=$<TARGET_FILE:fixture_probe_helper>"
  --text "held.txt=held open by a process that outlives the child")
