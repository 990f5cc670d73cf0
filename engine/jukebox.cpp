#include "engine/jukebox.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/aspi.h"
#include "engine/juke_commands.h"
#include "engine/mapjuke.h"
#include "engine/scsicd.h"

namespace {
constexpr uint32_t kDescriptorBytes = 24;  // what a request allows per element
}

CJukeBox::CJukeBox(const TJukeInfo& info) : m_Info(info) {
  m_Info.DriveMapping = kel_detail::CopyDriveMapping(info);
  kel_detail::FitJukeRanges(m_Info);
  char name[32];
  std::snprintf(name, sizeof name, "%lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
  m_hEvent = CreateEventA(nullptr, TRUE, FALSE, name);
  char manager[17] = {}, identifier[17] = {};
  DWORD unique[4] = {};
  if (HostAdapterInquiry(m_Info.HostAdapter, manager, identifier, unique) && unique[1] >= 64)
    m_MaxTransfer = unique[1];
  m_Elements.reserve(size_t(m_Info.NumSlots) + m_Info.NumImportExport + m_Info.NumDataTransfer + 1);
  for (uint16_t i = 1; i <= m_Info.NumSlots; ++i) m_Elements.push_back({i, 0, 0});
  for (uint16_t i = 0; i < m_Info.NumImportExport; ++i) m_Elements.push_back({uint16_t(kJukeImportExport + i), 0, 0});
  for (uint16_t i = 0; i < m_Info.NumDataTransfer; ++i) m_Elements.push_back({uint16_t(kJukeDataTransfer + i), 0, 0});
  m_Elements.push_back({kJukeTransport, 0, 0});
  UpdateAllElements();
}

CJukeBox::~CJukeBox() {
  delete[] m_Info.DriveMapping;
  if (m_hEvent) CloseHandle(m_hEvent);
}

bool CJukeBox::MapElementAddress(uint16_t e, uint16_t* address) const {
  if (e >= 1 && e <= m_Info.NumSlots) {
    *address = uint16_t(m_Info.FirstSlotAddr + e - 1);
  } else if (e >= kJukeImportExport && e < kJukeImportExport + m_Info.NumImportExport) {
    *address = uint16_t(m_Info.FirstImportExportAddr + (e - kJukeImportExport));
  } else if (e >= kJukeDataTransfer && e < kJukeDataTransfer + m_Info.NumDataTransfer) {
    *address = uint16_t(m_Info.FirstDataTransferAddr + (e - kJukeDataTransfer));
  } else if (e == kJukeTransport) {
    *address = m_Info.TransportAddr;
  } else {
    *address = 0;
    return false;
  }
  return true;
}

uint16_t CJukeBox::MapBack(uint16_t a) const {
  const TJukeInfo& i = m_Info;
  if (a >= i.FirstSlotAddr && a < i.FirstSlotAddr + i.NumSlots) return uint16_t(a - i.FirstSlotAddr + 1);
  if (a >= i.FirstDataTransferAddr && a < i.FirstDataTransferAddr + i.NumDataTransfer)
    return uint16_t(a - i.FirstDataTransferAddr + kJukeDataTransfer);
  if (a >= i.FirstImportExportAddr && a < i.FirstImportExportAddr + i.NumImportExport)
    return uint16_t(a - i.FirstImportExportAddr + kJukeImportExport);
  if (a == i.TransportAddr) return kJukeTransport;
  return 0;  // unknown: never a number that names another element
}

TElementInfo* CJukeBox::Find(uint16_t element) {
  uint16_t address;
  if (!MapElementAddress(element, &address)) return nullptr;
  size_t index;
  if (element == kJukeTransport)
    index = m_Elements.size() - 1;
  else if (element >= kJukeDataTransfer)
    index = size_t(m_Info.NumSlots) + m_Info.NumImportExport + (element - kJukeDataTransfer);
  else if (element >= kJukeImportExport)
    index = size_t(m_Info.NumSlots) + (element - kJukeImportExport);
  else
    index = size_t(element - 1);
  return &m_Elements[index];
}

void CJukeBox::CountUsed(uint16_t element, int delta) {
  if (element == kJukeTransport) return;
  if (element >= kJukeDataTransfer)
    m_nUsedDataTransfer += delta;
  else if (element >= kJukeImportExport)
    m_nUsedImportExport += delta;
  else
    m_nUsedSlots += delta;
}

void CJukeBox::SetFull(TElementInfo& e, int full, uint16_t source) {
  if (full != e.Full) CountUsed(e.Element, full ? 1 : -1);
  e.Full = full;
  e.Source = full ? source : 0;
}

void CJukeBox::MarkEmpty(uint16_t first, uint16_t n) {
  for (uint16_t k = 0; k < n; ++k)
    if (TElementInfo* e = Find(uint16_t(first + k))) SetFull(*e, 0, 0);
}

int CJukeBox::ReadPiece(uint16_t first, uint16_t n, int typeCode, bool* failed) {
  uint16_t address;
  MapElementAddress(first, &address);
  const kel_detail::JukeAddress a{m_Info.HostAdapter, m_Info.ID, m_Info.LUN, m_hEvent};
  const uint32_t allocation = n == 1 && typeCode == 0 ? 40 : n * kDescriptorBytes + 16;
  std::vector<uint8_t> report;
  int ok = kel_detail::ReadElementStatus(a, typeCode, address, n, allocation, report);
  if (!ok) {
    // A magazine opened or a power-on: the changer answers the next one.
    uint8_t sense[18];
    if (kel_detail::JukeRequestSense(a, sense) && (sense[2] & 0x0F) == 0x06)
      ok = kel_detail::ReadElementStatus(a, typeCode, address, n, allocation, report);
  }
  if (!ok) {
    *failed = true;
    return 0;
  }
  std::vector<kel_detail::ElementDescriptor> d;
  if (!kel_detail::ParseElementReport(report, n, typeCode, d)) return 0;
  for (uint16_t k = 0; k < n; ++k) {
    TElementInfo* e = Find(uint16_t(first + k));
    if (!e) continue;
    const int full = d[k].flags & 0x01;
    SetFull(*e, full, full && d[k].sourceValid ? MapBack(d[k].source) : 0);
  }
  return 1;
}

int CJukeBox::ReadRange(uint16_t first, uint16_t n, int typeCode) {
  // Pieces that fit the adapter's transfer limit.
  const uint32_t most = std::max<uint32_t>(1, (m_MaxTransfer - 16) / kDescriptorBytes);
  int applied = 1;
  for (uint32_t done = 0; done < n;) {
    const uint16_t count = uint16_t(std::min<uint32_t>(most, n - done));
    bool failed = false;
    const uint16_t from = uint16_t(first + done);
    if (!ReadPiece(from, count, typeCode, &failed)) {
      applied = 0;
      if (failed) MarkEmpty(from, count);
    }
    done += count;
  }
  return applied;
}

int CJukeBox::UpdateElementStatus(uint16_t first, uint16_t last) {
  if (last < first) return 0;
  struct Range {
    uint32_t lo, count;
    int type;
  } ranges[] = {{1, m_Info.NumSlots, 2},
                {kJukeImportExport, m_Info.NumImportExport, 3},
                {kJukeDataTransfer, m_Info.NumDataTransfer, 4},
                {kJukeTransport, 1, 1}};
  for (const Range& r : ranges)
    if (first >= r.lo && last < r.lo + r.count) return ReadRange(first, uint16_t(last - first + 1), r.type);
  return 0;  // not one range of this changer
}

int CJukeBox::UpdateElementStatus(uint16_t element) {
  if (!Find(element)) return 0;
  return ReadRange(element, 1, 0);
}

void CJukeBox::UpdateAllElements() {
  if (m_Info.NumSlots) UpdateElementStatus(1, m_Info.NumSlots);
  if (m_Info.NumImportExport)
    UpdateElementStatus(kJukeImportExport, uint16_t(kJukeImportExport + m_Info.NumImportExport - 1));
  if (m_Info.NumDataTransfer)
    UpdateElementStatus(kJukeDataTransfer, uint16_t(kJukeDataTransfer + m_Info.NumDataTransfer - 1));
  UpdateElementStatus(kJukeTransport);
}

TElementInfo CJukeBox::GetElementStatus(uint16_t element) {
  if (TElementInfo* e = Find(element)) return *e;
  return TElementInfo{0, 0, 0};
}

int CJukeBox::ClassOne() const { return m_Types.GetTypMapping(m_Info.Type) == 1; }

void CJukeBox::EjectBays(uint16_t a, uint16_t b, bool close) {
  for (uint16_t e : {a, b}) {
    if (e < kJukeDataTransfer || e >= kJukeDataTransfer + m_Info.NumDataTransfer) continue;
    const int bay = e - kJukeDataTransfer;
    if (bay >= kDriveObjects || !m_Drives[bay]) continue;  // no drive object: nothing to do
    if (close)
      m_Drives[bay]->CloseTray();
    else
      m_Drives[bay]->EjectDisk();
  }
}

int CJukeBox::MoveMedium(uint16_t from, uint16_t to) {
  uint16_t source, destination;
  if (!MapElementAddress(from, &source) || !MapElementAddress(to, &destination)) return 0;
  const kel_detail::JukeAddress a{m_Info.HostAdapter, m_Info.ID, m_Info.LUN, m_hEvent};
  auto idle = [this] { OnIdle(1); };
  auto isImportExport = [this](uint16_t e) {
    return e >= kJukeImportExport && e < kJukeImportExport + m_Info.NumImportExport;
  };
  if (!kel_detail::JukeWaitReady(a, idle)) return 0;
  if (ClassOne()) {
    EjectBays(from, to, false);
    if (isImportExport(from) || isImportExport(to)) kel_detail::JukeCommand(a, kDirNone, {0x0C, 0, 0, 0, 0, 0}, nullptr, 0);
  }
  int moved = 0;
  if (kel_detail::JukeWaitReady(a, idle)) {
    const uint16_t t = m_Info.TransportAddr;
    moved = kel_detail::JukePosted(a,
                                   {0xA5, 0, t >> 8, t & 0xFF, source >> 8, source & 0xFF, destination >> 8,
                                    destination & 0xFF, 0, 0, 0, 0},
                                   idle, kel_detail::kMoveLimitMs);
  }
  if (ClassOne()) {
    EjectBays(from, to, true);
    if (isImportExport(to)) kel_detail::JukeCommand(a, kDirNone, {0x0C, 0, 0, 0, 1, 0}, nullptr, 0);
  }
  // Either way the list says what the changer holds now.
  UpdateElementStatus(from);
  UpdateElementStatus(to);
  if (moved) OnUpdateElement(from, to);
  return moved;
}

int CJukeBox::InitializeElementStatus() {
  const kel_detail::JukeAddress a{m_Info.HostAdapter, m_Info.ID, m_Info.LUN, m_hEvent};
  int ok = kel_detail::JukePosted(a, {0x07, 0, 0, 0, 0, 0}, [this] { OnIdle(0); }, kel_detail::kInitializeLimitMs);
  UpdateAllElements();
  return ok;
}

int CJukeBox::ReZeroUnit() {
  const kel_detail::JukeAddress a{m_Info.HostAdapter, m_Info.ID, m_Info.LUN, m_hEvent};
  return kel_detail::JukePosted(a, {0x01, 0, 0, 0, 0, 0}, [this] { OnIdle(0); }, kel_detail::kInitializeLimitMs);
}

TSenseInfo CJukeBox::GetSense() {
  TSenseInfo info{};
  const kel_detail::JukeAddress a{m_Info.HostAdapter, m_Info.ID, m_Info.LUN, m_hEvent};
  uint8_t sense[18];
  if (kel_detail::JukeRequestSense(a, sense)) std::memcpy(info.Data, sense, 18);
  return info;
}

void CJukeBox::SetDriveObject(int bay, CSCSICD* drive) {
  if (bay < 0 || bay >= kDriveObjects) return;
  m_Drives[bay] = drive;
  if (drive) drive->CloseTray();
}

CSCSICD* CJukeBox::GetDriveObject(int bay) { return bay >= 0 && bay < kDriveObjects ? m_Drives[bay] : nullptr; }
