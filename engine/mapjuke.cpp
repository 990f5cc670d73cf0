/*
 * Keeps the medium changers on the ASPI adapters as a linked list whose nodes own their
 * DriveMapping arrays. Reset scans every adapter, target and LUN 0..7 and keeps devices of type 8.
 * It reads each one's layout from page 1Dh, or falls back to a fixed layout, and with a CMapDrive
 * it maps each bay's target and LUN to a drive list entry. AppendInfo and SetInfo store deep
 * copies, and indexes count from the head in detection order.
 */
#include "engine/mapjuke.h"
#include "engine/bigendian.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "engine/aspi.h"
#include "engine/juke_commands.h"
#include "engine/mapdrive.h"

namespace kel_detail {

int32_t* CopyDriveMapping(const TJukeInfo& info) {
  // The result is also null when the allocation fails; AppendInfo tells this case apart by whether
  // the source had a mapping.
  if (!info.DriveMapping || info.NumDataTransfer == 0) return nullptr;
  auto* copy = new (std::nothrow) int32_t[info.NumDataTransfer];
  if (copy) std::memcpy(copy, info.DriveMapping, sizeof(int32_t) * info.NumDataTransfer);
  return copy;
}

}  // namespace kel_detail

namespace {

using kelbytes::Be16;

void DefaultLayout(TJukeInfo& info) {
  info.NumDataTransfer = 2;
  info.NumSlots = 100;
  info.TransportAddr = 0;
  info.FirstDataTransferAddr = 1;
  info.FirstSlotAddr = 11;
  info.FirstImportExportAddr = 0;
  info.NumImportExport = 0;
}

// The element address page, read only within the bytes that came back.
bool ReadLayout(const kel_detail::JukeAddress& a, TJukeInfo& info) {
  uint8_t d[32] = {};
  bool ok = kel_detail::JukeCommand(a, kDirIn, {0x1A, 0, 0x1D, 0, 32, 0}, d, sizeof d) != 0;
  // A failed first try is followed by REQUEST SENSE and one retry; the buffer is cleared so that
  // nothing from the failed try is parsed as a page.
  if (!ok) {
    uint8_t sense[18];
    kel_detail::JukeRequestSense(a, sense);
    std::memset(d, 0, sizeof d);
    ok = kel_detail::JukeCommand(a, kDirIn, {0x1A, 0, 0x1D, 0, 32, 0}, d, sizeof d) != 0;
  }
  if (!ok) return false;
  // Byte 0 counts the bytes after itself, and byte 3 the block descriptor bytes before the page.
  // Example: d[0]=23 and d[3]=0 give 24 bytes with the page at 4, and 22 fits; with d[3]=8 the
  // page needs 30 bytes and is refused.
  const size_t returned = std::min<size_t>(sizeof d, size_t(d[0]) + 1);
  const size_t at = 4 + size_t(d[3]);
  if (at + 18 > returned || (d[at] & 0x3F) != 0x1D) return false;
  const uint8_t* p = d + at;
  info.TransportAddr = Be16(p + 2);
  info.FirstSlotAddr = Be16(p + 6);
  info.NumSlots = Be16(p + 8);
  info.FirstImportExportAddr = Be16(p + 10);
  info.NumImportExport = Be16(p + 12);
  info.FirstDataTransferAddr = Be16(p + 14);
  info.NumDataTransfer = Be16(p + 16);
  return true;
}

// The drive list entry in one bay, -1 when none is known.
int32_t BayDrive(const kel_detail::JukeAddress& a, const TJukeInfo& info, int bay, CMapDrive* drives) {
  std::vector<uint8_t> report;
  if (!kel_detail::ReadElementStatus(a, 4, uint16_t(info.FirstDataTransferAddr + bay), 1, 40, report)) return -1;
  std::vector<kel_detail::ElementDescriptor> e;
  if (!kel_detail::ParseElementReport(report, 1, 4, e)) return -1;
  const uint8_t flags = e[0].busFlags;
  // Bit 20h must be set and bit 80h clear for the target to count; the LUN comes from the low
  // three bits only when bit 10h is set, else it is 0.
  if (!(flags & 0x20) || (flags & 0x80)) return -1;
  const int target = e[0].target;
  const int lun = (flags & 0x10) ? (flags & 7) : 0;
  for (int i = 0; i < drives->GetMaxDrives(); ++i) {
    const TDriveInfo& d = drives->GetInfo(i);
    if (d.ID == target && d.LUN == lun && d.HostadapterNumber == a.adapter) return i;
  }
  return -1;
}

}  // namespace

CMapJuke::CMapJuke(int reset) {
  char name[32];
  std::snprintf(name, sizeof name, "%lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
  m_hEvent = CreateEventA(nullptr, TRUE, FALSE, name);
  if (reset) Reset(nullptr);
}

CMapJuke::~CMapJuke() {
  DeleteAll();
  if (m_hEvent) CloseHandle(m_hEvent);
}

void CMapJuke::DeleteAll() {
  while (m_pHead) {
    TJukeNode* next = m_pHead->Next;
    delete[] m_pHead->Info.DriveMapping;
    delete m_pHead;
    m_pHead = next;
  }
}

CMapJuke::TJukeNode* CMapJuke::Node(int i) {
  if (i < 0) return nullptr;
  TJukeNode* n = m_pHead;
  while (n && i-- > 0) n = n->Next;
  return n;
}

void CMapJuke::Reset(CMapDrive* drives) {
  DeleteAll();
  CMapInfoJuke types;
  for (int adapter = 0; adapter < g_nHostAdapters; ++adapter) {
    char manager[17] = {}, identifier[17] = {};
    DWORD unique[4] = {};
    if (!HostAdapterInquiry(adapter, manager, identifier, unique)) continue;
    int targets = static_cast<int>((unique[0] >> 24) & 0xFF);
    if (targets == 0) targets = 8;
    for (int target = 0; target < targets; ++target)
      for (int lun = 0; lun < 8; ++lun) {
        const kel_detail::JukeAddress a{adapter, target, lun, m_hEvent};
        TJukeInfo info{};
        TestUnitReady(adapter, target, lun, m_hEvent);
        char vendor[9] = {}, product[17] = {}, revision[5] = {};
        int type = InquiryDevice(adapter, target, lun, nullptr, vendor, product, revision, m_hEvent);
        if ((type & 0x1F) != 8 || type == 31) continue;
        info.Type = types.FindType(vendor);
        if (!ReadLayout(a, info)) DefaultLayout(info);
        // The ranges are fitted first, so the mapping gets one entry per data transfer element
        // after fitting.
        kel_detail::FitJukeRanges(info);
        std::vector<int32_t> mapping(info.NumDataTransfer, -1);
        if (drives)
          for (int bay = 0; bay < info.NumDataTransfer; ++bay) mapping[size_t(bay)] = BayDrive(a, info, bay, drives);
        // AppendInfo copies the array, so the vector may go out of scope at the end of this
        // iteration.
        info.DriveMapping = mapping.empty() ? nullptr : mapping.data();
        info.ID = target;
        info.LUN = lun;
        info.HostAdapter = adapter;
        AppendInfo(info);
      }
  }
}

int CMapJuke::GetMaxJukes() {
  int n = 0;
  for (TJukeNode* p = m_pHead; p; p = p->Next) ++n;
  return n;
}

TJukeInfo& CMapJuke::GetInfo(int i) {
  if (TJukeNode* n = Node(i)) return n->Info;
  // The empty record is reset on each miss, so writes a caller made to an earlier empty record do
  // not show.
  m_Empty = TJukeInfo{};
  return m_Empty;
}

int CMapJuke::IsWorking(int i) {
  TJukeNode* n = Node(i);
  return n ? n->Working : 0;
}

void CMapJuke::SetWorking(int i, int working) {
  if (TJukeNode* n = Node(i)) n->Working = working;
}

void CMapJuke::AppendInfo(TJukeInfo info) {
  auto* node = new (std::nothrow) TJukeNode{info, 0, nullptr};
  if (!node) return;
  node->Info.DriveMapping = kel_detail::CopyDriveMapping(info);
  // If copying a real mapping failed, the count drops to 0 so the record claims no entries it
  // lacks; a record that came without a mapping keeps its count.
  if (!node->Info.DriveMapping) node->Info.NumDataTransfer = info.DriveMapping ? 0 : info.NumDataTransfer;
  TJukeNode** tail = &m_pHead;
  while (*tail) tail = &(*tail)->Next;
  *tail = node;
}

void CMapJuke::SetInfo(int i, TJukeInfo info) {
  TJukeNode* n = Node(i);
  if (!n) return;
  // The copy is made before the old array is freed, so info may point at this node's own mapping.
  int32_t* mapping = kel_detail::CopyDriveMapping(info);
  delete[] n->Info.DriveMapping;
  n->Info = info;
  n->Info.DriveMapping = mapping;
}

void CMapJuke::DeleteInfo(int i) {
  TJukeNode** link = &m_pHead;
  while (*link && i > 0) {
    link = &(*link)->Next;
    --i;
  }
  if (i != 0 || !*link) return;
  TJukeNode* gone = *link;
  *link = gone->Next;
  delete[] gone->Info.DriveMapping;
  delete gone;
}
