#pragma once
// Deferred replies: an operation that must run on another thread answers at once with an index
// and delivers its real reply later through onDeferredReturnValueAvailable(index, value).
//
// Threads: takeDeferredIndex may be called from any thread; the counter is one atomic for the
// whole process, so indices never repeat within a run.

#include <QVariantMap>

// The next index: 1 for the first call of the process, then one more on every call.
int takeDeferredIndex();

// {"errorCode": 3, "result": {"deferred": {"index": index}}}
QVariantMap makeDeferredResponse(int index);
