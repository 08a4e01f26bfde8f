#pragma once
// Marks the classes and functions that the media-server library exports; everything else in it
// stays hidden.

#if defined(DORV_MEDIA_SERVER_BUILD)
#define DORV_MEDIA_SERVER_API __attribute__((visibility("default")))
#else
#define DORV_MEDIA_SERVER_API
#endif
