/*
 * Keeps a singly linked list of drive records and two per-adapter tables, one of transfer memory
 * and one of target counts, and saves or loads them as one binary file. Reset empties the list and
 * detects drives anew: first the ASPI host adapters, then, when g_bNT is set, the CD-ROM drive
 * letters, which take adapter numbers after the ASPI ones. Store writes the memory table, the
 * record count, the records and the target table, in that order, to a temporary file and renames
 * it over the named one. Read accepts a file only when its size and every record check out. Every
 * index lookup walks the list from its head.
 */
#include "engine/mapdrive.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/aspi.h"
#include "engine/mapdrive_rules.h"
#include "engine/mapinfo.h"
#include "platform/path/fdio.h"

namespace {

// The drive-settings file: memory table, record count, records, target table.
constexpr long long kTableBytes = kMaxAdapterSlots * 4;
// The header is the memory table plus a 4-byte record count. A file holding N records is
// kHeaderBytes + N * kRecordBytes + kTableBytes bytes long, so an empty list still takes
// kHeaderBytes + kTableBytes.
constexpr long long kHeaderBytes = kTableBytes + 4;
constexpr long long kRecordBytes = sizeof(TDriveInfo);

// A transfer length as the table holds it: an int that saturates.
int TableBytes(uint64_t bytes) { return bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes); }

// A new record with the defaults of detection.
TDriveInfo NewRecord(int adapter, int target, int lun, int type, int maxSektors, int mode,
                     const char* vendor, const char* product, int oldTocFlag) {
  // Every field starts at zero, padding included, because Store writes the record to the file byte
  // for byte.
  TDriveInfo info;
  std::memset(&info, 0, sizeof info);
  info.ID = target;
  info.LUN = lun;
  info.HostadapterNumber = adapter;
  info.Type = type;
  info.MaxSektors = maxSektors;
  info.SynchSektors = DefaultSynchSektors(maxSektors);
  info.Mode = mode;
  // snprintf cuts an over-long vendor or product name to the field's size and always ends it with
  // a terminator.
  std::snprintf(info.VendorID, sizeof info.VendorID, "%s", vendor);
  std::snprintf(info.ProductID, sizeof info.ProductID, "%s", product);
  info.Speed = 0;
  info.PerformDATest = 1;
  info.SpinUpMode = 2;
  info.SpinUpTime = 5;
  info.MaximumTries = 20;
  info.MinimumTries = 5;
  info.CDTextMode = 1;
  // Takes the flag that DecideDriveType set through its last argument.
  info.ReadStandardTOC = oldTocFlag;
  info.ExtendedTOCFormat = 0;
  return info;
}

}  // namespace

CMapDrive::CMapDrive(int reset) {
  char name[32];
  // The event's name is this object's address in hex (an object at 0x1A2B gives "1A2B"), so two
  // objects alive at once never share an event. The event is manual-reset and starts
  // non-signalled.
  std::snprintf(name, sizeof name, "%lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
  m_hEvent = CreateEventA(nullptr, TRUE, FALSE, name);
  if (reset) Reset();
}

// Delegating with reset 0 skips detection here; drives are detected only when the file cannot be
// read.
CMapDrive::CMapDrive(const char* file) : CMapDrive(0) {
  if (!Read(file)) Reset();
}

CMapDrive::~CMapDrive() {
  DeleteAll();
  if (m_hEvent) CloseHandle(m_hEvent);
}

void CMapDrive::SetMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(m_szLastMessage, sizeof m_szLastMessage, format, args);
  va_end(args);
}

void CMapDrive::DeleteAll() {
  // Leaves m_pHead null, so the list is empty afterwards.
  while (m_pHead) {
    TDriveNode* next = m_pHead->Next;
    delete m_pHead;
    m_pHead = next;
  }
}

void CMapDrive::Reset() {
  DeleteAll();
  MEMORYSTATUS memory{};
  memory.dwLength = sizeof memory;
  // The total physical memory feeds ComputeMaxSektors for every drive that is detected.
  GlobalMemoryStatus(&memory);
  DetectAspiDrives(memory.dwTotalPhys);
  if (g_bNT) DetectLetterDrives(memory.dwTotalPhys);
}

void CMapDrive::DetectAspiDrives(DWORD totalPhys) {
  // Adapters past the tables' slots cannot be recorded and are not scanned.
  const int adapters = g_nHostAdapters < kMaxAdapterSlots ? g_nHostAdapters : kMaxAdapterSlots;
  for (int a = 0; a < adapters; ++a) {
    char manager[17], identifier[17];
    DWORD unique[4] = {};
    if (!HostAdapterInquiry(a, manager, identifier, unique)) continue;
    // The identifier field may come padded with blanks.
    size_t length = std::strlen(identifier);
    while (length > 0 && identifier[length - 1] == ' ') identifier[--length] = 0;
    // An adapter whose identifier, with its trailing blanks removed, equals "fastcdmp" in any case
    // gets no entries at all.
    if (strcasecmp(identifier, "fastcdmp") == 0) continue;
    // The second unique word is stored as the adapter's transfer memory, capped at INT_MAX:
    // 0x80000000 becomes 2147483647.
    m_AdapterMemory[a] = TableBytes(unique[1]);
    // The top byte of the first unique word gives the number of targets; 0 falls back to 8.
    const int targets = static_cast<int>((unique[0] >> 24) & 0xFF);
    m_AdapterTargets[a] = targets ? targets : 8;

    for (int t = 0; t < m_AdapterTargets[a]; ++t) {
      for (int l = 0; l < 8; ++l) {
        BYTE ansi = 0;
        char vendor[9] = {}, product[17] = {}, revision[5] = {};
        if (!kelmap::IsCdDrive(InquiryDevice(a, t, l, &ansi, vendor, product, revision, m_hEvent)))
          continue;
        int oldToc = 0;
        int type = kelmap::DecideDriveType(
            ansi, vendor, product,
            [&](BYTE buffer[64]) { return ModeSense10(a, t, l, buffer, 34, 0x2A, m_hEvent) != 0; },
            &oldToc);
        int sectors = kelmap::ComputeMaxSektors(totalPhys, m_AdapterMemory[a], false);
        // ASPI records get mode 2, while letter-drive records get mode 0.
        AppendInfo(NewRecord(a, t, l, type, sectors, 2, vendor, product, oldToc));
      }
    }
  }
}

void CMapDrive::DetectLetterDrives(DWORD totalPhys) {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);
  // Before major version 5 the device is opened for reading only.
  const DWORD access = version.dwMajorVersion < 5 ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  CMapInfo map;

  char drives[128 + 2] = {};
  DWORD length = GetLogicalDriveStringsA(128, drives);
  // A return of 0 means the call failed, and a value above 128 is the buffer size it would need;
  // either way no letter drive is scanned.
  if (length == 0 || length > 128) return;
  // Letter drives take adapter numbers after the ASPI adapters. With two ASPI adapters, the first
  // recorded letter drive becomes adapter 2, and k advances only when a drive is recorded.
  int k = g_nHostAdapters;
  for (const char* root = drives; *root; root += std::strlen(root) + 1) {
    if (GetDriveTypeA(root) != DRIVE_CDROM) continue;
    char letter = root[0];
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
    if (letter < 'a' || letter > 'z') continue;
    // Letter drives past the tables' slots are not listed.
    if (k < 0 || k >= kMaxAdapterSlots) break;
    // A physical drive that the ASPI scan listed is not listed again.
    if (kelmap::LetterIsListedDrive(*this, g_nHostAdapters, letter)) continue;

    char path[8];
    // Builds the device path of the letter, for example \\.\d: for d.
    std::snprintf(path, sizeof path, "\\\\.\\%c:", letter);
    HANDLE device = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE || !device) continue;
    // The target is the letter's place in the alphabet, so d gives 3.
    const int target = letter - 'a';
    BYTE ansi = 0;
    char vendor[9] = {}, product[17] = {}, revision[5] = {};
    if (kelmap::IsCdDrive(InquiryDevice(k, target, 0, &ansi, vendor, product, revision, device))) {
      int maxTransfer = 0;
      if (GetMaxTransferLength(device, &maxTransfer))
        m_AdapterMemory[k] = TableBytes(static_cast<uint32_t>(maxTransfer));
      int oldToc = 0;
      // The lambda captures a copy of k, taken before k advances below.
      const int kk = k;
      int type = kelmap::DecideDriveType(
          ansi, vendor, product,
          [&](BYTE buffer[64]) { return ModeSense10(kk, target, 0, buffer, 34, 0x2A, device) != 0; },
          &oldToc);
      int sectors =
          kelmap::ComputeMaxSektors(totalPhys, m_AdapterMemory[k], map.GetTypMapping(type) == 4);
      AppendInfo(NewRecord(k, target, 0, type, sectors, 0, vendor, product, oldToc));
      ++k;
    }
    // The handle is closed whether or not a drive was recorded.
    CloseHandle(device);
  }
}

int CMapDrive::GetMaxDrives() {
  int count = 0;
  for (TDriveNode* n = m_pHead; n; n = n->Next) ++count;
  return count;
}

TDriveInfo& CMapDrive::GetInfo(int i) {
  TDriveNode* n = m_pHead;
  // A negative i skips the loop and yields the first record.
  for (int j = 0; n && j < i; ++j) n = n->Next;
  if (n) return n->Info;
  // An index past the end is the caller's error; it gets a blank record
  // rather than a wild reference.
  static TDriveInfo blank;
  // The fallback record is zeroed again on each call, so anything a caller wrote into it earlier
  // does not carry over.
  std::memset(&blank, 0, sizeof blank);
  return blank;
}

int CMapDrive::GetInfoEx(int i, TDriveInfo*& out) {
  TDriveNode* n = m_pHead;
  for (int j = 0; n && j < i; ++j) n = n->Next;
  if (!n) return 0;
  out = &n->Info;
  return 1;
}

void CMapDrive::SetInfo(int i, TDriveInfo info) {
  TDriveInfo* target = nullptr;
  // Negative indices are rejected here; GetInfoEx alone would hand back the first record for them.
  if (i >= 0 && GetInfoEx(i, target)) *target = info;
}

void CMapDrive::AppendInfo(TDriveInfo info) {
  // The node is linked at the tail, so records keep their detection or file order.
  auto* node = new TDriveNode{info, nullptr};
  TDriveNode** tail = &m_pHead;
  while (*tail) tail = &(*tail)->Next;
  *tail = node;
}

void CMapDrive::DeleteInfo(int i) {
  if (i < 0) return;
  TDriveNode** link = &m_pHead;
  // An index past the end leaves *link null, and the list is left unchanged.
  for (int j = 0; *link && j < i; ++j) link = &(*link)->Next;
  if (!*link) return;
  TDriveNode* gone = *link;
  *link = gone->Next;
  delete gone;
}

int CMapDrive::GetMaxHostAdapters() { return g_nHostAdapters; }

namespace {
bool IsAspiSlot(int adapter) {
  // Only ASPI adapters within the table slots count. The adapter accessors below return -1, or
  // ignore the value, for any other number, including the slots of letter drives.
  return adapter >= 0 && adapter < g_nHostAdapters && adapter < kMaxAdapterSlots;
}
}  // namespace

int CMapDrive::GetSupportedHostAdapterMemory(int adapter) {
  return IsAspiSlot(adapter) ? m_AdapterMemory[adapter] : -1;
}

int CMapDrive::GetMaximumHostAdapterTargets(int adapter) {
  return IsAspiSlot(adapter) ? m_AdapterTargets[adapter] : -1;
}

void CMapDrive::SetSupportedHostAdapterMemory(int adapter, int value) {
  if (IsAspiSlot(adapter)) m_AdapterMemory[adapter] = value;
}

void CMapDrive::SetMaximumHostAdapterTargets(int adapter, int value) {
  if (IsAspiSlot(adapter)) m_AdapterTargets[adapter] = value;
}

int CMapDrive::GetMaxSektors(int adapter) {
  // Unlike the accessors above, this accepts any slot in the table, letter-drive slots included.
  if (adapter < 0 || adapter >= kMaxAdapterSlots) return 0;
  return kelmap::AdapterMaxSektors(m_AdapterMemory[adapter]);
}

int CMapDrive::Store(const char* file) {
  m_szLastMessage[0] = 0;
  if (!file || !*file) {
    SetMessage("no drive-settings file named");
    return 0;
  }
  // The file is written beside its final name and renamed over it, so that
  // a failed write leaves the previous file as it was.
  std::string temp = std::string(file) + ".XXXXXX";
  // mkstemp replaces the six X's with a unique suffix and creates the file there, so the final
  // name is not touched until the rename.
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    SetMessage("cannot create a temporary file beside %s: %s", file, std::strerror(errno));
    return 0;
  }
  // The count is written as a 4-byte int32_t, matching what the header size assumes.
  const int32_t count = GetMaxDrives();
  bool ok = kelpath::WriteAll(fd, m_AdapterMemory, sizeof m_AdapterMemory) &&
            kelpath::WriteAll(fd, &count, sizeof count);
  for (TDriveNode* n = m_pHead; ok && n; n = n->Next) ok = kelpath::WriteAll(fd, &n->Info, sizeof n->Info);
  ok = ok && kelpath::WriteAll(fd, m_AdapterTargets, sizeof m_AdapterTargets);
  // The data is synced before the rename, so the new name never points at unwritten data.
  ok = ok && kelpath::SyncData(fd, temp);
  // errno is saved before close, which may change it.
  int error = ok ? 0 : errno;
  // A failed close counts only when everything before it succeeded, so the first error is the one
  // reported.
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && !kelpath::RenameIntoPlace(temp, file)) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    // On any failure the temporary file is removed and the existing file is left as it was.
    unlink(temp.c_str());
    SetMessage("cannot write the drive-settings file %s: %s", file,
               error ? std::strerror(error) : "short write");
    return 0;
  }
  return 1;
}

int CMapDrive::Read(const char* file) {
  // The list is emptied first, so a failed read leaves it empty while both adapter tables keep
  // their earlier values.
  DeleteAll();
  m_szLastMessage[0] = 0;
  if (!file || !*file) {
    SetMessage("no drive-settings file named");
    return 0;
  }
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetMessage("cannot open the drive-settings file %s: %s", file, std::strerror(errno));
    return 0;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    SetMessage("%s is not a drive-settings file: not a regular file", file);
    return 0;
  }
  const long long size = st.st_size;
  int memory[kMaxAdapterSlots];
  int32_t count = 0;
  // Files too small to hold an empty list are refused before anything is read from them.
  if (size < kHeaderBytes + kTableBytes || !kelpath::ReadAll(fd, memory, sizeof memory) ||
      !kelpath::ReadAll(fd, &count, sizeof count)) {
    close(fd);
    SetMessage("%s is not a drive-settings file: %lld bytes, an empty list alone takes %lld", file,
               size, kHeaderBytes + kTableBytes);
    return 0;
  }
  // The size must match exactly. A count of 3 needs kHeaderBytes + 3 * kRecordBytes + kTableBytes
  // bytes, neither more nor fewer.
  const long long expected = kHeaderBytes + kRecordBytes * count + kTableBytes;
  if (count < 0 || expected != size) {
    close(fd);
    if (count < 0)
      SetMessage("%s is not a drive-settings file: it counts %d drives", file, count);
    else
      SetMessage("%s is not a drive-settings file: %d drives take %lld bytes, the file has %lld",
                 file, count, expected, size);
    return 0;
  }
  // Everything is read and checked before the list takes any of it.
  TDriveNode* head = nullptr;
  TDriveNode** tail = &head;
  bool ok = true;
  // The first failing record stops the loop, and its message is the one that remains.
  for (int i = 0; ok && i < count; ++i) {
    TDriveInfo info;
    if (!kelpath::ReadAll(fd, &info, sizeof info)) {
      SetMessage("cannot read drive %d of the drive-settings file %s", i, file);
      ok = false;
    } else if (!CMapInfo::IsValidType(info.Type)) {
      SetMessage("%s is not a drive-settings file: drive %d has type %d, outside 0..%d", file, i,
                 info.Type, kDriveTypeCount - 1);
      ok = false;
    } else if (!IsValidMaxSektors(info.MaxSektors)) {
      SetMessage("%s is not a drive-settings file: drive %d reads %d sectors at a time, outside 1..%d", file, i,
                 info.MaxSektors, kMaxSektorsLimit);
      ok = false;
    } else if (!IsValidSynchSektors(info.SynchSektors, info.MaxSektors)) {
      SetMessage("%s is not a drive-settings file: drive %d overlaps %d sectors, not below its %d sectors per read",
                 file, i, info.SynchSektors, info.MaxSektors);
      ok = false;
    } else if (!IsValidMaximumTries(info.MaximumTries)) {
      SetMessage("%s is not a drive-settings file: drive %d reads a block at most %d times, fewer than once", file,
                 i, info.MaximumTries);
      ok = false;
    } else {
      // The name fields are forced to end in a terminator whatever the file held.
      info.VendorID[sizeof info.VendorID - 1] = 0;
      info.ProductID[sizeof info.ProductID - 1] = 0;
      *tail = new TDriveNode{info, nullptr};
      tail = &(*tail)->Next;
    }
  }
  int targets[kMaxAdapterSlots];
  if (ok && !kelpath::ReadAll(fd, targets, sizeof targets)) {
    SetMessage("cannot read the adapter table of the drive-settings file %s", file);
    ok = false;
  }
  close(fd);
  if (!ok) {
    // On failure every node built so far is freed; m_pHead was never touched.
    while (head) {
      TDriveNode* next = head->Next;
      delete head;
      head = next;
    }
    return 0;
  }
  // The list and both tables change together, and only after every part of the file has been read
  // and checked.
  m_pHead = head;
  std::memcpy(m_AdapterMemory, memory, sizeof memory);
  std::memcpy(m_AdapterTargets, targets, sizeof targets);
  return 1;
}
