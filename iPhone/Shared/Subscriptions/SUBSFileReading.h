#ifndef IPHONE_SHARED_SUBSCRIPTIONS_SUBSFILEREADING_H_
#define IPHONE_SHARED_SUBSCRIPTIONS_SUBSFILEREADING_H_

#include <optional>
#include <string>

#include "platform/foundation/error.h"

// Reading whole report and log files the way the crash-report collector and
// the file logger share: through an input stream in reads of at most 512000
// bytes, stopping at a read that gives nothing.

inline constexpr size_t kSUBSFileReadChunkSize = 512000;

// dataFromFile:error: the file's bytes, or nothing with the stream's error in
// `*error` (when given). Only a regular file is read: a symbolic link (not
// followed), a FIFO or a device gives an error at once.
std::optional<std::string> SUBSDataFromFile(const std::string& path,
                                            platform::ErrorPtr* error);

// Appends the file's bytes to `bytes`, or, when it cannot be read, the line
// "\n\nUnable to read file <path>: <error>\n\n" in their place.
void SUBSAppendFileOrReadError(const std::string& path, std::string& bytes);

// The collected bytes as text: "" for none, nothing when they are not UTF-8.
std::optional<std::string> SUBSTextFromCollectedBytes(std::string bytes);

#endif  // IPHONE_SHARED_SUBSCRIPTIONS_SUBSFILEREADING_H_
