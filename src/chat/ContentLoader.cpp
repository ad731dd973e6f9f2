/*
 * Defines the one logging category that every ContentLoader instantiation reports failed loads
 * under.
 */
#include "chat/ContentLoader.h"

TALVO_LOGGING_CATEGORY(lcContentLoader, "ContentLoader")
