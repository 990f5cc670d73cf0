// platform/path: whole reads and writes on file descriptors. Each goes on
// after an interrupted call (EINTR) and after a short count.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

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

// A file written beside its final name gets that name only once its data
// are on the disk, so that a crash of the system never leaves a short file
// under the final name: first SyncData (a descriptor the writer holds) or
// SyncFileAt (a file someone else wrote and closed), then RenameIntoPlace,
// which renames it and syncs the folder that now names it. Each gives
// false with errno set; a folder sync that the file system refuses does not
// make RenameIntoPlace fail (the file is in place, its data on the disk).
bool SyncData(int fd, const std::string& path);
// Starts the write-out of bytes [from, from + count) of a file being
// written, without waiting for it, so that the SyncData at its end finds
// most of the data on the disk already. Only a head start: it guarantees
// nothing, and a file system that cannot do it is left alone.
void StartWriteOut(int fd, uint64_t from, uint64_t count);
bool SyncFileAt(const std::string& path);
bool RenameIntoPlace(const std::string& from, const std::string& to);

// Tests: sees each of those steps as it is done: ("sync", path),
// ("rename", to) and ("sync folder", folder). Empty: none.
void SetCommitObserverForTests(std::function<void(const std::string& step, const std::string& path)> observer);

}  // namespace kelpath
