#include "settings/langmodule.h"

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/path/path.h"
#include "platform/path/win32_files.h"
#include "platform/res/printfformat.h"

HMODULE g_hLanguageModule = nullptr;

namespace {

// The ".so" files of a folder in byte order of their names, as absolute
// paths (the folder is made absolute first: modules load by absolute path).
std::vector<std::string> ModuleFiles(const std::string& folder) {
  std::vector<std::string> files;
  std::string dir = folder;
  if (!kelpath::IsAbsolute(dir)) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return files;
    dir = kelpath::Join(cwd, dir);
  }
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(kelpath::Join(dir, "*.so").c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return files;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back(kelpath::Join(dir, data.cFileName));
  } while (FindNextFileA(h, &data));
  FindClose(h);
  return files;
}

// Calls the module's export; true when it describes a module of this
// program and its resource table parses.
bool Describe(HMODULE module, TResourceInfo* info) {
  auto fn = reinterpret_cast<KelResGetResourceInfoFn>(GetProcAddress(module, kKelResGetResourceInfo));
  if (!fn) return false;
  std::memset(info, 0, sizeof *info);
  if (fn(info) == 0) return false;
  info->Name[sizeof info->Name - 1] = '\0';
  return info->Version == kResourceInfoVersion && info->Build == kResourceInfoBuild;
}

bool IsValidModule(HMODULE module, TResourceInfo* info) {
  return Describe(module, info) && kellang::ModuleTable(module) != nullptr;
}

constexpr uint16_t PrimaryLanguage(uint16_t id) { return id & 0x3FF; }

// Copies text into a field of size bytes, cut at a UTF-8 character boundary.
void CopyBounded(char* field, size_t size, const std::string& text) {
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

}  // namespace

namespace {

// What loading one file of the folder found.
struct ProbedFile {
  std::string file;
  bool described = false;  // a module of this program (Describe)
  TResourceInfo info{};
};

// Every ".so" file of the folder in byte order of the names, loaded, asked
// for its description and freed again.
std::vector<ProbedFile> ProbeFolder(const std::string& folder) {
  std::vector<ProbedFile> probed;
  for (const std::string& file : ModuleFiles(folder)) {
    HMODULE m = LoadLibraryA(file.c_str());
    if (!m) continue;
    ProbedFile p;
    p.file = file;
    p.described = Describe(m, &p.info);
    FreeLibrary(m);
    probed.push_back(std::move(p));
  }
  return probed;
}

bool OfLanguage(uint16_t id, uint16_t wanted) {
  return id == wanted || PrimaryLanguage(id) == PrimaryLanguage(wanted);
}

HMODULE Choose(const std::vector<ProbedFile>& probed, uint16_t wanted, uint16_t* language) {
  std::string remembered;
  for (const ProbedFile& p : probed) {
    // Only a module of the wanted language can be chosen: it alone is loaded
    // again and its table (a checksum over every byte) read.
    if (!p.described || !OfLanguage(p.info.LangID, wanted)) continue;
    HMODULE m = LoadLibraryA(p.file.c_str());
    if (!m) continue;
    TResourceInfo info;
    const bool valid = Describe(m, &info) && OfLanguage(info.LangID, wanted) && kellang::ModuleTable(m) != nullptr;
    FreeLibrary(m);
    if (!valid) continue;
    remembered = p.file;
    if (info.LangID == wanted) break;
  }
  if (remembered.empty()) {
    if (language) *language = kLangEnglishUS;
    return nullptr;
  }
  HMODULE m = LoadLibraryA(remembered.c_str());
  if (!m) {
    // Gone between the probe and the load: as without a module.
    if (language) *language = kLangEnglishUS;
    return nullptr;
  }
  TResourceInfo info;
  if (Describe(m, &info) && language) *language = info.LangID;
  return m;
}

// The look at the program folder that a worker makes while the program
// starts. Never destroyed: a process that ends before it is taken leaves the
// worker to the system.
struct EarlyProbe {
  std::mutex mutex;
  bool started = false;  // guarded by mutex
  bool taken = false;    // guarded by mutex
  std::string folder;    // set before the worker starts
  std::thread worker;
  std::vector<ProbedFile> found;  // the worker's; read once it has been joined
};

EarlyProbe& Early() {
  static auto* probe = new EarlyProbe;
  return *probe;
}

// Waits for the worker and hands over what it found in that folder, once.
bool TakeEarlyProbe(const std::string& folder, std::vector<ProbedFile>* probed) {
  EarlyProbe& e = Early();
  std::lock_guard<std::mutex> lock(e.mutex);
  if (!e.started || e.taken) return false;
  e.worker.join();
  e.taken = true;
  if (e.folder != folder) return false;
  *probed = std::move(e.found);
  return true;
}

}  // namespace

void kellang::StartProbingLanguageModules() {
  EarlyProbe& e = Early();
  std::lock_guard<std::mutex> lock(e.mutex);
  if (e.started) return;
  e.folder = kelpath::ProgramFolder();
  e.worker = std::thread([&e] { e.found = ProbeFolder(e.folder); });
  e.started = true;
}

void kellang::DropEarlyProbe() {
  EarlyProbe& e = Early();
  std::lock_guard<std::mutex> lock(e.mutex);
  if (!e.started || e.taken) return;
  e.worker.join();
  e.taken = true;
}

HMODULE FindLanguageModuleIn(const std::string& folder, uint16_t wanted, uint16_t* language) {
  return Choose(ProbeFolder(folder), wanted, language);
}

HMODULE FindLanguageModule(uint16_t wanted, TSettings& settings) {
  uint16_t language = wanted;
  const std::string folder = kelpath::ProgramFolder();
  std::vector<ProbedFile> probed;
  if (!TakeEarlyProbe(folder, &probed)) probed = ProbeFolder(folder);
  HMODULE m = Choose(probed, wanted, &language);
  settings.Language = language;
  return m;
}

CLanguageList::CLanguageList() { Build(kelpath::ProgramFolder()); }

CLanguageList::CLanguageList(const std::string& folder) { Build(folder); }

CLanguageList::~CLanguageList() {
  while (m_pHead) {
    LanguageEntry* next = m_pHead->pNext;
    delete m_pHead;
    m_pHead = next;
  }
}

void CLanguageList::Append(uint16_t id, const char* name) {
  auto* e = new LanguageEntry();
  e->LangID = id;
  CopyBounded(e->Name, 65, name ? name : "");
  LanguageEntry** tail = &m_pHead;
  while (*tail) tail = &(*tail)->pNext;
  *tail = e;
}

void CLanguageList::Build(const std::string& folder) {
  bool english = false;
  for (const std::string& file : ModuleFiles(folder)) {
    HMODULE m = LoadLibraryA(file.c_str());
    if (!m) continue;
    TResourceInfo info;
    if (IsValidModule(m, &info)) {
      Append(info.LangID, info.Name);
      english = english || info.LangID == kLangEnglishUS;
    }
    FreeLibrary(m);
  }
  if (!english) {
    const kelres::ResourceTable* own = kellang::EnglishResources();
    const std::string* name = own ? own->String(1) : nullptr;
    std::string text = name ? *name : std::string("English");
    char field[64];
    CopyBounded(field, sizeof field, text);
    Append(kLangEnglishUS, field);
  }
}

BOOL CLanguageList::GetFirst(LanguageEntry* entry) {
  m_bStarted = true;
  m_pCursor = m_pHead;
  if (!m_pCursor || !entry) return FALSE;
  entry->LangID = m_pCursor->LangID;
  std::memcpy(entry->Name, m_pCursor->Name, sizeof entry->Name);
  return TRUE;
}

BOOL CLanguageList::GetNext(LanguageEntry* entry) {
  if (!m_bStarted || !m_pCursor) return FALSE;
  m_pCursor = m_pCursor->pNext;
  if (!m_pCursor || !entry) return FALSE;
  entry->LangID = m_pCursor->LangID;
  std::memcpy(entry->Name, m_pCursor->Name, sizeof entry->Name);
  return TRUE;
}

namespace kellang {

const kelres::ResourceTable* EnglishResources() {
  static kelres::ResourceTable table;
  static bool parsed = table.Parse(KelProgramResources.data, KelProgramResources.size, nullptr);
  return parsed ? &table : nullptr;
}

std::unique_ptr<kelres::ResourceTable> ModuleTable(HMODULE module, std::string* error) {
  auto* blob = reinterpret_cast<const KelResourceBlob*>(GetProcAddress(module, kelres::kKelResourceBlobSymbol));
  if (!blob || !blob->data) {
    if (error) *error = "the module has no resource table";
    return nullptr;
  }
  auto table = std::make_unique<kelres::ResourceTable>();
  std::string why;
  if (!table->Parse(blob->data, blob->size, &why)) {
    if (error) *error = "the module's resource table is damaged: " + why;
    return nullptr;
  }
  return table;
}

CModuleResources::CModuleResources(std::unique_ptr<kelres::ResourceTable> module,
                                   const kelres::ResourceTable* english)
    : module_(std::move(module)), english_(english) {}

void CModuleResources::Note(const char* type, const kelres::ResId& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  fallbacks_.insert(std::string(type) + " " + (id.IsName() ? id.name : std::to_string(id.id)));
}

std::set<std::string> CModuleResources::Fallbacks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fallbacks_;
}

void CModuleResources::ClearFallbacks() {
  std::lock_guard<std::mutex> lock(mutex_);
  fallbacks_.clear();
}

const std::string* CModuleResources::String(uint32_t id) const {
  const std::string* m = module_ ? module_->String(id) : nullptr;
  const std::string* e = english_ ? english_->String(id) : nullptr;
  // A translation whose conversions differ from the English format would
  // read the wrong arguments: the English text is used instead.
  if (m && e && kelres::PrintfConversions(*m) != kelres::PrintfConversions(*e)) m = nullptr;
  return Pick(m, e, "string", id);
}

const kelres::DialogTemplate* CModuleResources::Dialog(const kelres::ResId& id) const {
  return Pick(module_ ? module_->Dialog(id) : nullptr, english_ ? english_->Dialog(id) : nullptr, "dialog", id);
}

const kelres::MenuTemplate* CModuleResources::Menu(const kelres::ResId& id) const {
  return Pick(module_ ? module_->Menu(id) : nullptr, english_ ? english_->Menu(id) : nullptr, "menu", id);
}

const kelres::AcceleratorTable* CModuleResources::Accelerators(const kelres::ResId& id) const {
  return Pick(module_ ? module_->Accelerators(id) : nullptr, english_ ? english_->Accelerators(id) : nullptr,
              "accelerator", id);
}

const kelres::ToolbarResource* CModuleResources::Toolbar(const kelres::ResId& id) const {
  return Pick(module_ ? module_->Toolbar(id) : nullptr, english_ ? english_->Toolbar(id) : nullptr, "toolbar",
              id);
}

const kelres::Image* CModuleResources::Bitmap(const kelres::ResId& id) const {
  return Pick(module_ ? module_->Bitmap(id) : nullptr, english_ ? english_->Bitmap(id) : nullptr, "bitmap", id);
}

const kelres::Image* CModuleResources::Icon(const kelres::ResId& id) const {
  return Pick(module_ ? module_->Icon(id) : nullptr, english_ ? english_->Icon(id) : nullptr, "icon", id);
}

const kelres::Image* CModuleResources::Cursor(const kelres::ResId& id) const {
  return Pick(module_ ? module_->Cursor(id) : nullptr, english_ ? english_->Cursor(id) : nullptr, "cursor", id);
}

}  // namespace kellang
