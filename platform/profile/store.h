// Internal to platform/profile: the in-memory registry store, its text form
// and its file.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/win32.h"

namespace kelprofile::detail {

struct Value {
  std::string name;  // "" is the default value
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
};

struct Key {
  std::string name;  // the case of the first creation
  std::map<std::string, std::unique_ptr<Key>> children;  // by lower-case name
  std::vector<Value> values;                             // in creation order

  Key* Child(const std::string& name) const;
  Key* AddChild(const std::string& name, bool* created);
  Value* FindValue(const std::string& name);
  bool RemoveValue(const std::string& name);
};

std::string Lower(const std::string& s);
// Splits "a\\b\\c" at backslashes; empty parts are dropped.
std::vector<std::string> SplitKeyPath(const char* path);

enum RootIndex { kClassesRoot = 0, kCurrentUser = 1, kLocalMachine = 2, kRootCount = 3 };
const char* RootName(int root);

// The text form. Parse fills roots (cleared first); false with the line
// number and a reason.
std::string Serialize(const Key* const roots[kRootCount]);
bool Parse(const std::string& text, Key* roots[kRootCount], int* line, std::string* why);

class Store {
 public:
  static Store& Instance();
  std::mutex mutex;

  // All of these need mutex held.
  void EnsureLoadedLocked();
  Key* Root(int root) { return &roots_[root]; }
  Key* FindLocked(int root, const std::vector<std::string>& path);
  Key* CreateLocked(int root, const std::vector<std::string>& path, bool* created);
  void MarkDirtyLocked() { dirty_ = true; }
  // Sets a value (REG_SZ data is cut at its first NUL and terminated); an
  // unchanged value leaves the store clean.
  void SetValueLocked(Key* key, const std::string& name, DWORD type, const uint8_t* data,
                      size_t size);
  bool DeleteValueLocked(Key* key, const std::string& name);
  // Deletes the key at path (not a root). Without recursive a key with
  // subkeys stays and the result is ERROR_ACCESS_DENIED, as on Windows NT.
  LONG DeleteKeyLocked(int root, const std::vector<std::string>& path, bool recursive);
  bool FlushLocked(std::string* error);
  void ResetLocked();
  const std::string& MessageLocked() const { return message_; }
  const std::string& PathLocked() const { return path_; }
  bool LoadedLocked() const { return loaded_; }

 private:
  Store();
  void LoadLocked();
  Key roots_[kRootCount];
  std::string path_;
  std::string message_;
  bool loaded_ = false;
  bool dirty_ = false;
  bool readOnly_ = false;  // the file could not be read or moved aside: never overwrite it
  long loaderPid_ = 0;
};

}  // namespace kelprofile::detail
