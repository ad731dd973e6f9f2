# Tests of the hotkeys
