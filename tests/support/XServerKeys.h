#pragma once

#include "keys/InjectedKeys.h"
#include "keys/XTestKeyInjector.h"

// The X server's key injector with the record of the keys it sends, as the application has them (without an
// X server it sends nothing). A key listener made with `injected` passes over what `injector` sent.
struct XServerKeys
{
    InjectedKeys injected;
    XTestKeyInjector injector{injected};
};
