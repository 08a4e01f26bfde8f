/*
 * Builds the exception for a fatal set-up failure and its copies, each keeping the failure's text
 * in message.
 */
#include "core/RuntimeException.h"

RuntimeException::RuntimeException(const QString& text) : message(text)
{
}

// Copies both the QException base and the text, so a copy carries the same message as the
// original.
RuntimeException::RuntimeException(const RuntimeException& other) : QException(other), message(other.message)
{
}

RuntimeException::~RuntimeException() = default;
