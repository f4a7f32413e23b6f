# Windows-side test programs: built by the cross build, run through Wine by the host's CTest.
set(WIN_TESTS test_base test_image test_config test_engine test_extract test_worker test_entries test_replay test_wizard test_uninstaller)
