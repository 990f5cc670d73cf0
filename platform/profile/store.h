// Internal to platform/profile: the in-memory registry store, its text form
// and its file.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/os/win32.h"

namespace kelprofile::detail {

struct Value {
  std::string name;  // "" is the default value
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
};

// The values of a key in the order in which they were made, found by name
// without regard to case through an index of their lower-case names.
class ValueList {
 public:
  using const_iterator = std::vector<Value>::const_iterator;
  const_iterator begin() const { return values_.begin(); }
  const_iterator end() const { return values_.end(); }
  size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  const Value& operator[](size_t i) const { return values_[i]; }

  Value* Find(const std::string& name);
  // Appends a value whose name the list does not hold yet.
  void Add(Value v);
  // Removes the value of that name; the others keep their order.
  bool Remove(const std::string& name);
  void clear();

 private:
  std::vector<Value> values_;
  std::unordered_map<std::string, size_t> index_;  // lower-case name -> position
};

struct Key {
  std::string name;  // the case of the first creation
  std::map<std::string, std::unique_ptr<Key>> children;  // by lower-case name
  ValueList values;                                      // in creation order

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

// One change that this process made to the store since its last flush; a
// flush applies the list to the file as it finds it, so that values that
// another process wrote in the meantime stay.
struct Change {
  enum Kind { kCreateKey, kSetValue, kDeleteValue, kDeleteKey };
  Change(Kind k, int r, std::vector<std::string> p, std::string n = std::string())
      : kind(k), root(r), path(std::move(p)), name(std::move(n)) {}
  Kind kind;
  int root;
  std::vector<std::string> path;
  std::string name;  // value name (kSetValue, kDeleteValue)
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
  bool recursive = false;  // kDeleteKey
};

class Store {
 public:
  static Store& Instance();
  std::mutex mutex;

  // All of these need mutex held.
  void EnsureLoadedLocked();
  Key* Root(int root) { return &roots_[root]; }
  Key* FindLocked(int root, const std::vector<std::string>& path);
  Key* CreateLocked(int root, const std::vector<std::string>& path, bool* created);
  // Sets a value (REG_SZ data is cut at its first NUL and terminated); an
  // unchanged value leaves the store clean.
  void SetValueLocked(int root, const std::vector<std::string>& path, Key* key, const std::string& name,
                      DWORD type, const uint8_t* data, size_t size);
  bool DeleteValueLocked(int root, const std::vector<std::string>& path, Key* key, const std::string& name);
  // Deletes the key at path (not a root). Without recursive a key with
  // subkeys stays and the result is ERROR_ACCESS_DENIED, as on Windows NT.
  LONG DeleteKeyLocked(int root, const std::vector<std::string>& path, bool recursive);
  // Under the folder's lock: reads the file again, applies this process's
  // changes to it, replaces the file and takes its contents as the store.
  bool FlushLocked(std::string* error);
  void ResetLocked();
  const std::string& MessageLocked() const { return message_; }
  const std::string& PathLocked() const { return path_; }
  bool LoadedLocked() const { return loaded_; }

 private:
  Store();
  void LoadLocked();
  Key roots_[kRootCount];
  std::vector<Change> changes_;  // since the last flush, in order
  std::string path_;
  std::string message_;
  bool loaded_ = false;
  bool dirty_ = false;
  bool readOnly_ = false;  // the file could not be read or moved aside: never overwrite it
  long loaderPid_ = 0;
};

}  // namespace kelprofile::detail
