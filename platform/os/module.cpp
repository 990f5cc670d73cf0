// platform/os: modules over dlopen, with the module table and the built-in
// pseudo modules.
//
// Rules: a bare name is loaded only from the program folder; a name with a
// folder only when that folder (and the file) pass kelpath's trust rule; a
// relative path is never handed to dlopen (which would search
// LD_LIBRARY_PATH), and neither is a drive-letter path.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/os/kelos.h"
#include "platform/path/path.h"
#include "platform/path/fdio.h"
#include "platform/path/win32_files.h"

namespace kelos {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The key of a pseudo module: upper case, without ".DLL".
std::string PseudoKey(const std::string& name) {
  std::string k = Upper(kelpath::FileNameOf(name));
  if (k.size() > 4 && k.compare(k.size() - 4, 4, ".DLL") == 0) k.resize(k.size() - 4);
  return k;
}

struct PseudoModule {
  std::string name;  // as first registered, e.g. "KERNEL32.DLL"
  std::map<std::string, FARPROC> functions;
};

struct RealModule {
  void* dl = nullptr;
  std::string path;
  int fd = -1;  // the file dlopen loaded, as "/proc/self/fd/<fd>"
  int refs = 0;
};

struct ModuleTable {
  std::mutex mutex;
  std::map<std::string, PseudoModule*> pseudo;  // by PseudoKey
  std::map<std::string, RealModule*> byPath;
  std::set<void*> real;  // valid RealModule handles

  ModuleTable() {
    Pseudo("KERNEL32.DLL")->functions["GetDiskFreeSpaceExA"] =
        reinterpret_cast<FARPROC>(&::GetDiskFreeSpaceExA);
    Pseudo("KERNEL32.DLL")->functions["GetDiskFreeSpaceA"] =
        reinterpret_cast<FARPROC>(&::GetDiskFreeSpaceA);
    Pseudo("WININET.DLL");
  }
  PseudoModule* Pseudo(const std::string& name) {
    auto& slot = pseudo[PseudoKey(name)];
    if (!slot) {
      slot = new PseudoModule();
      slot->name = Upper(kelpath::FileNameOf(name));
      if (slot->name.find('.') == std::string::npos) slot->name += ".DLL";
    }
    return slot;
  }
  PseudoModule* FindPseudo(HMODULE m) {
    for (auto& [key, p] : pseudo)
      if (static_cast<void*>(p) == m) return p;
    return nullptr;
  }
};

ModuleTable& Table() {
  static auto* table = new ModuleTable();  // never destroyed
  return *table;
}

thread_local std::string t_loadMessage;

// The file of that name in folder; when no file has exactly that name, the
// first (byte order) whose name matches without regard to case, as the
// Windows file system would find it. Empty when there is none.
std::string FindInFolder(const std::string& folder, const std::string& file) {
  std::string exact = kelpath::Join(folder, file);
  if (access(exact.c_str(), F_OK) == 0) return exact;
  std::string found;
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(exact.c_str(), &data);  // patterns match without regard to case
  if (h != INVALID_HANDLE_VALUE) {
    do {
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          file.find_first_of("*?") == std::string::npos) {
        found = kelpath::Join(folder, data.cFileName);
        break;
      }
    } while (FindNextFileA(h, &data));
    FindClose(h);
  }
  return found;
}

// True when the file is a shared object of this process's kind whose headers
// fit the file: the ELF header, the program headers, and every loadable
// segment's bytes within its size. dlopen maps the segments that the headers
// name whatever the file holds, and the first touch of a page beyond its end
// kills the process with SIGBUS; so a file cut short is refused here.
bool IsWholeSharedObject(int fd, std::string* why) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "not a regular file";
    return false;
  }
  const uint64_t size = uint64_t(st.st_size);
  auto readAt = [fd](void* to, size_t bytes, uint64_t at) {
    size_t got = 0;
    return kelpath::ReadAt(fd, to, bytes, at, &got) && got == bytes;
  };
  ElfW(Ehdr) eh{};
  if (size < sizeof eh || !readAt(&eh, sizeof eh, 0) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
    *why = "not an ELF file";
    return false;
  }
  const unsigned char ownClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  if (eh.e_ident[EI_CLASS] != ownClass || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_type != ET_DYN ||
      eh.e_ehsize != sizeof eh) {
    *why = "not a shared object of this system";
    return false;
  }
  if (eh.e_phentsize != sizeof(ElfW(Phdr)) || eh.e_phnum == 0 || eh.e_phnum == PN_XNUM ||
      eh.e_phoff > size || uint64_t(eh.e_phnum) * sizeof(ElfW(Phdr)) > size - eh.e_phoff) {
    *why = "its program headers do not fit the file (" + std::to_string(size) + " bytes): cut short or damaged";
    return false;
  }
  bool loads = false;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    ElfW(Phdr) ph{};
    if (!readAt(&ph, sizeof ph, eh.e_phoff + uint64_t(i) * sizeof ph)) {
      *why = "its program headers cannot be read";
      return false;
    }
    if (ph.p_type != PT_LOAD && ph.p_type != PT_DYNAMIC) continue;
    loads = loads || ph.p_type == PT_LOAD;
    if (ph.p_offset > size || ph.p_filesz > size - ph.p_offset || ph.p_filesz > ph.p_memsz) {
      *why = "a segment lies beyond the end of the file (" + std::to_string(size) +
             " bytes): cut short or damaged";
      return false;
    }
  }
  if (!loads) {
    *why = "no loadable segment";
    return false;
  }
  return true;
}

HMODULE Fail(DWORD code, const std::string& message) {
  t_loadMessage = message;
  SetLastError(code);
  return nullptr;
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The file is checked and loaded through one descriptor, so that a file put
// in its place after the check is never loaded. The loader knows the module
// by the name "/proc/self/fd/<fd>" and hands out a loaded module again for
// that name; so the descriptor stays open while the module is loaded (see
// Unload), and no other file is opened under that number meanwhile.
HMODULE LoadChecked(ModuleTable& t, const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return Fail(ERROR_BAD_EXE_FORMAT,
                "cannot load '" + path + "': cannot be opened: " + std::strerror(errno));
  std::string damaged;
  if (!IsWholeSharedObject(fd, &damaged)) {
    close(fd);
    return Fail(ERROR_BAD_EXE_FORMAT, "cannot load '" + path + "': " + damaged);
  }
  const std::string name = FdPath(fd);
  void* dl = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    const char* err = dlerror();
    std::string text = err ? err : "?";
    if (text.compare(0, name.size(), name) == 0) text.replace(0, name.size(), path);
    close(fd);
    return Fail(ERROR_MOD_NOT_FOUND, "cannot load '" + path + "': " + text);
  }
  auto* m = new RealModule();
  m->dl = dl;
  m->path = path;
  m->fd = fd;
  m->refs = 1;
  t.byPath[path] = m;
  t.real.insert(m);
  return m;
}

// dlclose, and the descriptor closed when the loader let go of the module. A
// module that stays loaded (one marked not to be unloaded, or one that another
// loaded module needs) still holds its name, so its descriptor is kept.
int Unload(RealModule* m) {
  const int rc = dlclose(m->dl);
  const std::string name = FdPath(m->fd);
  if (void* still = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD))
    dlclose(still);
  else
    close(m->fd);
  return rc;
}

}  // namespace

std::string MapModuleFileName(const std::string& windowsName) {
  std::string name = kelpath::FileNameOf(windowsName);
  std::string upper = Upper(name);
  if (upper == "WNASPI32.DLL" || upper == "WNASPI32") return "libwnaspi32.so";
  if (upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".DLL") == 0)
    return name.substr(0, name.size() - 4) + ".so";
  if (!name.empty() && name.back() == '.') return name.substr(0, name.size() - 1) + ".so";
  if (name.find('.') == std::string::npos) return name + ".so";
  return name;
}

void RegisterPseudoModuleFunction(const char* module, const char* function, FARPROC fp) {
  if (!module || !function) return;
  auto& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  PseudoModule* p = t.Pseudo(module);
  if (fp)
    p->functions[function] = fp;
  else
    p->functions.erase(function);
}

std::string LastModuleLoadMessage() { return t_loadMessage; }

}  // namespace kelos

HMODULE LoadLibraryA(LPCSTR name) {
  using namespace kelos;
  t_loadMessage.clear();
  if (!name || !*name) return Fail(ERROR_INVALID_PARAMETER, "no module name");
  const std::string given = name;
  auto& t = Table();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.pseudo.find(PseudoKey(given));
    if (it != t.pseudo.end()) return it->second;
  }

  std::string path;
  const std::string file = MapModuleFileName(given);
  if (file.find_first_of("*?") != std::string::npos)
    return Fail(ERROR_MOD_NOT_FOUND, "'" + given + "' is not a module name");
  if (given.find_first_of("/\\") == std::string::npos) {
    path = FindInFolder(kelpath::ProgramFolder(), file);
    if (path.empty())
      return Fail(ERROR_MOD_NOT_FOUND,
                  "'" + file + "' is not in the program folder " + kelpath::ProgramFolder());
  } else {
    std::string posix = kelpath::ToPosix(given);
    if (kelpath::HasDriveLetter(given) || !kelpath::IsAbsolute(posix))
      return Fail(ERROR_MOD_NOT_FOUND, "'" + given + "' is not an absolute path; refused");
    std::string folder = kelpath::FolderOf(posix);
    std::string why;
    if (!kelpath::IsFolderTrusted(folder, &why))
      return Fail(ERROR_ACCESS_DENIED, "folder of '" + given + "' refused: " + why);
    path = FindInFolder(folder, file);
    if (path.empty())
      return Fail(ERROR_MOD_NOT_FOUND, "'" + kelpath::Join(folder, file) + "' does not exist");
    if (!kelpath::IsFileTrusted(path, &why))
      return Fail(ERROR_ACCESS_DENIED, "'" + path + "' refused: " + why);
  }
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.byPath.find(path);
  if (it != t.byPath.end()) {
    it->second->refs++;
    return it->second;
  }
  return LoadChecked(t, path);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  using namespace kelos;
  // Lookups by ordinal (a "name" below 0x10000) are not offered.
  if (!name || reinterpret_cast<uintptr_t>(name) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  auto& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (PseudoModule* p = t.FindPseudo(module)) {
    auto it = p->functions.find(name);
    if (it == p->functions.end()) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    return it->second;
  }
  if (!t.real.count(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* sym = dlsym(static_cast<RealModule*>(module)->dl, name);
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

BOOL FreeLibrary(HMODULE module) {
  using namespace kelos;
  auto& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.FindPseudo(module)) return TRUE;
  if (!t.real.count(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto* m = static_cast<RealModule*>(module);
  if (--m->refs > 0) return TRUE;
  const int rc = Unload(m);
  t.byPath.erase(m->path);
  t.real.erase(m);
  delete m;
  if (rc != 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  return TRUE;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  using namespace kelos;
  std::string path;
  if (!module) {
    char buf[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) {
      SetLastError(ERROR_GEN_FAILURE);
      return 0;
    }
    path.assign(buf, size_t(n));
  } else {
    auto& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (PseudoModule* p = t.FindPseudo(module)) {
      // A pseudo module lives in this library: name it after its folder.
      Dl_info info{};
      if (dladdr(reinterpret_cast<void*>(&GetModuleFileNameA), &info) && info.dli_fname)
        path = kelpath::Join(kelpath::FolderOf(info.dli_fname), p->name);
      else
        path = kelpath::Join(kelpath::ProgramFolder(), p->name);
    } else if (t.real.count(module)) {
      path = static_cast<RealModule*>(module)->path;
    } else {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
  }
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() + 1 > size) {
    // As Windows does (Vista and later): truncated, terminated, size returned.
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return DWORD(path.size());
}
