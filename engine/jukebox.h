// Operates one medium changer: the status (full, source) of every element,
// read with READ ELEMENT STATUS; moves with MOVE MEDIUM; re-initialising.
// Elements are named by logical numbers: slots 1..NumSlots, import/export
// elements 3000h.., drive bays 4000h.., the medium transport 5000h.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/cdrecords.h"
#include "engine/jukeinfo.h"
#include "engine/kel32api.h"
#include "platform/os/win32.h"

class CSCSICD;

class KEL_API CJukeBox {
 public:
  // Keeps a copy of the record (with its DriveMapping), reads every element.
  explicit CJukeBox(const TJukeInfo& info);

  // While a changer command is pending: 0 from ReZeroUnit and
  // InitializeElementStatus, 1 from MoveMedium.
  virtual void OnIdle(int waiting) { (void)waiting; }
  // After a successful move.
  virtual void OnUpdateElement(uint16_t from, uint16_t to) { (void)from, (void)to; }

  virtual ~CJukeBox();
  CJukeBox(const CJukeBox&) = delete;
  CJukeBox& operator=(const CJukeBox&) = delete;

  void UpdateAllElements();
  // Element numbers outside the changer's ranges do nothing. Nonzero when
  // the changer's report was applied.
  int UpdateElementStatus(uint16_t element);
  int UpdateElementStatus(uint16_t first, uint16_t last);
  TElementInfo GetElementStatus(uint16_t element);  // zeros for an unknown number
  int MoveMedium(uint16_t from, uint16_t to);      // nonzero on success
  int InitializeElementStatus();
  int ReZeroUnit();
  TSenseInfo GetSense();
  void SetDriveObject(int bay, CSCSICD* drive);  // bays 0..9
  CSCSICD* GetDriveObject(int bay);
  int GetUsedSlotElements() const { return m_nUsedSlots; }
  int GetUsedImportExportElements() const { return m_nUsedImportExport; }
  int GetUsedDataTransferElements() const { return m_nUsedDataTransfer; }
  TJukeInfo& GetInfo() { return m_Info; }

 private:
  static constexpr int kDriveObjects = 10;
  // The device address of a logical number; false for a number in no range.
  bool MapElementAddress(uint16_t element, uint16_t* address) const;
  // The logical number of a device address; 0 when it is in no range.
  uint16_t MapBack(uint16_t address) const;
  TElementInfo* Find(uint16_t element);
  void SetFull(TElementInfo& e, int full, uint16_t source);
  void CountUsed(uint16_t element, int delta);
  // Reads n elements from first (one range) and applies the report; the
  // command is tried once more after a unit attention.
  int ReadRange(uint16_t first, uint16_t n, int typeCode);
  int ReadPiece(uint16_t first, uint16_t n, int typeCode, bool* failed);
  void MarkEmpty(uint16_t first, uint16_t n);
  int ClassOne() const;
  void EjectBays(uint16_t a, uint16_t b, bool close);

  TJukeInfo m_Info;
  CMapInfoJuke m_Types;
  std::vector<TElementInfo> m_Elements;  // slots, import/export, bays, transport
  HANDLE m_hEvent = nullptr;
  CSCSICD* m_Drives[kDriveObjects] = {};
  int m_nUsedImportExport = 0;
  int m_nUsedDataTransfer = 0;
  int m_nUsedSlots = 0;
  uint32_t m_MaxTransfer = 65536;
};
