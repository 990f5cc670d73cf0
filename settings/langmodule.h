// The language modules of the program folder: the choice of the module
// whose language matches the setting (start-up), the list of all modules
// (the language box of the user-interface page), and the resource source
// that takes a module's resources and falls back to the program's English
// ones for anything the module lacks.
//
// A module is a shared library "X.so" of the program folder (the Windows
// pattern "*.dll" maps to "*.so"), listed in byte order of the names and
// loaded by absolute path. It counts when KelResGetResourceInfo returns
// nonzero with Version 1 and Build 550 and its resource table (the data
// symbol KelResourceBlobData) parses.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/os/win32.h"
#include "platform/res/resourceinfo.h"
#include "platform/res/restable.h"
#include "platform/ui/resources.h"
#include "settings/settings.h"

constexpr uint16_t kLangEnglishUS = 1033;

// Chooses and loads the language module for the wanted language id: the
// module with exactly that id, else the last one found with the same primary
// language (low 10 bits), else none. Sets settings.Language to the module's
// id, or to 1033 when there is none (also when the folder holds no module).
// The returned module stays loaded; the caller frees it at exit.
HMODULE FindLanguageModule(uint16_t wanted, TSettings& settings);
// The same search in another folder (tests); the language id comes back in
// *language instead of a settings record.
HMODULE FindLanguageModuleIn(const std::string& folder, uint16_t wanted, uint16_t* language);

namespace kellang {
// Loading every module of the program folder to ask for its language takes
// a while: a worker started early does it, and the first FindLanguageModule
// takes what it found (waiting for it) instead of loading them itself; only
// the modules of the wanted language are then loaded again. DropEarlyProbe
// waits for a worker whose result nobody took (a start that ends early).
void StartProbingLanguageModules();
void DropEarlyProbe();
}  // namespace kellang

// The module chosen at start-up (null: the program's English resources).
extern HMODULE g_hLanguageModule;

struct LanguageEntry {
  uint16_t LangID = 0;
  char Name[66] = {};
  LanguageEntry* pNext = nullptr;
};

// Every valid module of the program folder in the order found, then English
// (1033, the program's own string 1) unless a module reports 1033 itself.
class CLanguageList {
 public:
  CLanguageList();
  explicit CLanguageList(const std::string& folder);
  ~CLanguageList();
  CLanguageList(const CLanguageList&) = delete;
  CLanguageList& operator=(const CLanguageList&) = delete;

  // Copy the id and name of the first or the next entry into *entry; FALSE
  // when there is none (GetNext also before GetFirst and after the end).
  BOOL GetFirst(LanguageEntry* entry);
  BOOL GetNext(LanguageEntry* entry);

 private:
  void Build(const std::string& folder);
  void Append(uint16_t id, const char* name);
  LanguageEntry* m_pHead = nullptr;
  LanguageEntry* m_pCursor = nullptr;
  bool m_bStarted = false;
};

namespace kellang {

// The program's own English table (null when it does not parse).
const kelres::ResourceTable* EnglishResources();

// The parsed table of a loaded module (null when it has none or it does not
// parse; *error says why).
std::unique_ptr<kelres::ResourceTable> ModuleTable(HMODULE module, std::string* error = nullptr);

// A module's resources over the program's English ones: a resource the
// module lacks, and a string whose printf conversions differ from the
// English one, come from the English table. Every such fallback is noted.
class CModuleResources : public CResourceSource {
 public:
  CModuleResources(std::unique_ptr<kelres::ResourceTable> module, const kelres::ResourceTable* english);
  const std::string* String(uint32_t id) const override;
  const kelres::DialogTemplate* Dialog(const kelres::ResId& id) const override;
  const kelres::MenuTemplate* Menu(const kelres::ResId& id) const override;
  const kelres::AcceleratorTable* Accelerators(const kelres::ResId& id) const override;
  const kelres::ToolbarResource* Toolbar(const kelres::ResId& id) const override;
  const kelres::Image* Bitmap(const kelres::ResId& id) const override;
  const kelres::Image* Icon(const kelres::ResId& id) const override;
  const kelres::Image* Cursor(const kelres::ResId& id) const override;
  const kelres::ResourceTable* Module() const { return module_.get(); }

  // The lookups the module did not answer (from English or not at all), as
  // "type id" ("string 130", "dialog 100").
  std::set<std::string> Fallbacks() const;
  void ClearFallbacks();

 private:
  void Note(const char* type, const kelres::ResId& id) const;
  template <class T>
  const T* Pick(const T* fromModule, const T* fromEnglish, const char* type, const kelres::ResId& id) const {
    if (fromModule) return fromModule;
    Note(type, id);
    return fromEnglish;
  }
  std::unique_ptr<kelres::ResourceTable> module_;
  const kelres::ResourceTable* english_;
  mutable std::mutex mutex_;
  mutable std::set<std::string> fallbacks_;
};

}  // namespace kellang
