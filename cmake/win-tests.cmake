# Windows-side test programs: built by the cross build, run through Wine by the host's CTest.
set(WIN_TESTS base_test image_test config_test engine_test extract_test worker_test entries_test replay_test wizard_test uninstaller_test)
