// The objects with which starts of the program find each other: a mutex
// that every process of the user can name (an flock-ed lock file in the
// user's private runtime folder, "<name>-<uid>.lock") and a small record
// that they all see (a file of the same folder, "<name>-<uid>.map", mapped
// shared). A lock whose holder ended, also by a crash, is free again at
// once. Both files are made with mode 0600 and are never opened through a
// symbolic link.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelos {

class ProcessMutex {
 public:
  ProcessMutex() = default;
  ~ProcessMutex() { Close(); }
  ProcessMutex(const ProcessMutex&) = delete;
  ProcessMutex& operator=(const ProcessMutex&) = delete;

  // Creates or opens the lock file of name; false with *why when the
  // runtime folder or the file cannot be had.
  bool Open(const std::string& name, std::string* why = nullptr);
  // Takes the lock, waiting up to timeoutMs (0: only a try). The wait polls
  // every few milliseconds. False when it was not had in time.
  bool Lock(uint32_t timeoutMs);
  void Unlock();
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  bool Held() const { return held_; }
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  bool held_ = false;
  std::string path_;
};

class SharedRecord {
 public:
  SharedRecord() = default;
  ~SharedRecord() { Close(); }
  SharedRecord(const SharedRecord&) = delete;
  SharedRecord& operator=(const SharedRecord&) = delete;

  // Creates or opens the record file of name with exactly size bytes (a
  // file of another size is resized first, so that the mapping never
  // reaches past its end) and maps it shared, for reading and writing or
  // for reading only.
  bool Open(const std::string& name, size_t size, bool writable, std::string* why = nullptr);
  void Close();
  void* Data() const { return data_; }
  size_t Size() const { return size_; }
  bool Writable() const { return writable_; }
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  void* data_ = nullptr;
  size_t size_ = 0;
  bool writable_ = false;
  std::string path_;
};

// "<runtime folder>/<name>-<uid><suffix>", or "" with *why when the user
// has no private runtime folder.
std::string ProcessObjectPath(const std::string& name, const char* suffix, std::string* why);

}  // namespace kelos
