// The list of SCSI medium changers on the ASPI host adapters, each with its
// element layout and which drive list entry sits in each of its bays.
#pragma once
#include "engine/jukeinfo.h"
#include "engine/kel32api.h"
#include "platform/os/win32.h"

class CMapDrive;

class KEL_API CMapJuke {
 public:
  // Nonzero: detection without a drive list (no bay is mapped).
  explicit CMapJuke(int reset = 1);
  ~CMapJuke();
  CMapJuke(const CMapJuke&) = delete;
  CMapJuke& operator=(const CMapJuke&) = delete;

  // Detection; with a drive list the bays are mapped to its entries.
  void Reset(CMapDrive* drives = nullptr);
  int GetMaxJukes();
  // An index outside the list gives an empty record (and the calls below
  // do nothing).
  TJukeInfo& GetInfo(int i);
  int IsWorking(int i);
  void SetWorking(int i, int working);
  void AppendInfo(TJukeInfo info);  // copies DriveMapping; working flag 0
  void SetInfo(int i, TJukeInfo info);
  void DeleteInfo(int i);

 protected:
  void DeleteAll();

 private:
  struct TJukeNode {
    TJukeInfo Info;
    int32_t Working;
    TJukeNode* Next;
  };
  TJukeNode* Node(int i);
  TJukeNode* m_pHead = nullptr;
  HANDLE m_hEvent = nullptr;
  TJukeInfo m_Empty{};
};

namespace kel_detail {
// A deep copy of a record's DriveMapping (NumDataTransfer entries), null
// for none.
int32_t* CopyDriveMapping(const TJukeInfo& info);
}  // namespace kel_detail
