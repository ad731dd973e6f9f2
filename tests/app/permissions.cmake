# Tests of the permission checks
