# Tests of the permission checks
talvo_add_test(tst_permissions LABEL unit SOURCES tst_permissions.cpp FakePermissionProvider.h LIBS Qt6::DBus)
