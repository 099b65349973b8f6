// Typed values of environment variables, parsed as flag values of their type
// would be. An unset variable gives the default; a value that does not parse
// ends the process with status 1 after
// "ERROR: error parsing env variable '<name>' with value '<value>'".

#ifndef BASE_FLAGS_FROM_ENV_H_
#define BASE_FLAGS_FROM_ENV_H_

#include <cstdint>

bool BoolFromEnv(const char* name, bool default_value);
int32_t Int32FromEnv(const char* name, int32_t default_value);
int64_t Int64FromEnv(const char* name, int64_t default_value);
uint64_t Uint64FromEnv(const char* name, uint64_t default_value);
double DoubleFromEnv(const char* name, double default_value);
// The variable's own text (not parsed).
const char* StringFromEnv(const char* name, const char* default_value);

#endif  // BASE_FLAGS_FROM_ENV_H_
