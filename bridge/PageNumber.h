#pragma once
// Numbers from the page arrive as JSON numbers (doubles), or as texts or booleans when the page
// sends those. A number becomes an int only once it is known to be a whole number inside the
// range the caller accepts, so that no value wraps or is cut on its way to an int (8589934597 is
// not 5, 1e308 is not some int).
//
// Threads: a pure function; any thread.

#include <QVariant>

#include <optional>

// The value as an int when it is a whole number in [min, max]; none otherwise. A boolean is no
// number here; a text counts when it reads as a number.
std::optional<int> pageWholeNumber(const QVariant& value, int min, int max);
