#pragma once
// libmpv, opened at run time (see core/RuntimeLibrary.h): the functions the player calls, one row
// each, taken from the library the headers describe. Every libmpv call goes through libmpv().
//
// Threads: loadLibMpv() may be called from any thread; the first call opens the library and later
// callers wait for it. preloadLibMpv() starts that first call on a worker of Qt's global pool, so
// that the engine, which needs the library on the GUI thread, finds it open.

#include <mpv/client.h>
#include <mpv/render.h>

#define DORV_LIBMPV_FUNCTIONS(X)                                                                                       \
  X(mpv_command_node)                                                                                                  \
  X(mpv_command_string)                                                                                                \
  X(mpv_create)                                                                                                        \
  X(mpv_error_string)                                                                                                  \
  X(mpv_free_node_contents)                                                                                            \
  X(mpv_get_property)                                                                                                  \
  X(mpv_hook_add)                                                                                                      \
  X(mpv_hook_continue)                                                                                                 \
  X(mpv_initialize)                                                                                                    \
  X(mpv_load_config_file)                                                                                              \
  X(mpv_observe_property)                                                                                              \
  X(mpv_render_context_create)                                                                                         \
  X(mpv_render_context_free)                                                                                           \
  X(mpv_render_context_render)                                                                                         \
  X(mpv_render_context_set_update_callback)                                                                            \
  X(mpv_request_log_messages)                                                                                          \
  X(mpv_set_option_string)                                                                                             \
  X(mpv_set_property)                                                                                                  \
  X(mpv_set_wakeup_callback)                                                                                           \
  X(mpv_terminate_destroy)                                                                                             \
  X(mpv_unobserve_property)                                                                                            \
  X(mpv_wait_event)

struct LibMpv
{
#define DORV_LIBMPV_POINTER(name) decltype(&::name) name = nullptr;
  DORV_LIBMPV_FUNCTIONS(DORV_LIBMPV_POINTER)
#undef DORV_LIBMPV_POINTER
};

// The opened library; null, after one logged Error, when the library or one of its functions is
// missing. The same answer on every call.
const LibMpv* loadLibMpv();

// Opens the library in the background; returns at once.
void preloadLibMpv();

// The library's functions. Only once loadLibMpv() has answered non-null: whoever holds a libmpv
// core has, since the engine opens the library before it creates one.
const LibMpv& libmpv();
