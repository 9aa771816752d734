// Fixed-size values in the simulator's binary state files (events, flash): appended and read in
// the machine's own byte order, for files that only this library writes and reads back. Pure
// templates over the caller's buffers; any thread.
#pragma once

#include <cstring>
#include <string>

namespace nvlsim {

template <typename T>
void AppendBytes(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads a value at *at and moves past it; false (nothing read) when the data ends first.
template <typename T>
bool TakeBytes(const std::string& data, size_t* at, T* value) {
  if (*at > data.size() || data.size() - *at < sizeof *value) return false;
  std::memcpy(value, data.data() + *at, sizeof *value);
  *at += sizeof *value;
  return true;
}

}  // namespace nvlsim
