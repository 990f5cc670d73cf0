// platform/path: whole reads and writes on file descriptors. Each goes on
// after an interrupted call (EINTR) and after a short count.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kelpath {

// All size bytes at the descriptor's offset; false on an error or when the
// file takes no more.
bool WriteAll(int fd, const void* data, size_t size);
// All size bytes at offset at, as WriteAll; the descriptor's offset stays.
bool WriteAllAt(int fd, const void* data, size_t size, uint64_t at);
// All size bytes from the descriptor's offset; false on an error or when the
// file ends first.
bool ReadAll(int fd, void* data, size_t size);
// Up to size bytes from offset at, fewer only where the file ends; *got is
// what was read. False on an error (*got is then what was read before it).
bool ReadAt(int fd, void* data, size_t size, uint64_t at, size_t* got);

}  // namespace kelpath
