#pragma once
// The result codes of the program. Every bridge reply map carries one of them as an int under
// "errorCode"; the updater's finish signals and log lines carry its own codes (1500-1504,
// 1600-1602). No other values exist: 52, 1001, 1003 and 1008 are not codes.

enum class ResponseCode : int
{
  Success = 0,
  PartialFailure = 1,  // get: at least one requested attribute answered a non-zero code
  InvalidType = 2,     // set: the value does not convert to the attribute's type
  Deferred = 3,        // the answer follows through onDeferredReturnValueAvailable
  UnknownAttribute = 51,
  AttributeReadFailed = 53,
  AttributeWriteFailed = 54,
  AttributeReadOnly = 55,
  AttributeWriteOnly = 56,

  QueueFailed = 1002,
  PlayFailed = 1004,
  PauseFailed = 1005,
  SeekFailed = 1006,
  StopFailed = 1007,
  TeardownFailed = 1009,
  CommandFailed = 1010,

  PowerActionFailed = 1101,

  DownloadFileError = 1500,
  DownloadNetworkError = 1501,
  DownloadHashMismatch = 1502,
  DownloadCancelled = 1503,
  DownloadAbandoned = 1504,

  CheckNetworkError = 1600,
  CheckInvalidXml = 1601,
  CheckInvalidRelease = 1602,
};

constexpr int toInt(ResponseCode code)
{
  return static_cast<int>(code);
}
