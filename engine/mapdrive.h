// The engine's list of CD drives: one TDriveInfo per drive, plus per host
// adapter the largest transfer it allows and its number of targets. Built by
// detection or read from the program's stored records.
#pragma once
#include "engine/driveinfo.h"
#include "engine/kel32api.h"
#include "platform/os/win32.h"

// Slots of the adapter tables, shared by ASPI adapters and drive letters.
constexpr int kMaxAdapterSlots = 34;

class KEL_API CMapDrive {
 public:
  explicit CMapDrive(int reset = 1);
  explicit CMapDrive(const char* file);
  ~CMapDrive();
  CMapDrive(const CMapDrive&) = delete;
  CMapDrive& operator=(const CMapDrive&) = delete;

  void Reset();  // detection; the old list is freed first
  int GetMaxDrives();
  TDriveInfo& GetInfo(int i);  // i must be below GetMaxDrives
  int GetInfoEx(int i, TDriveInfo*& out);
  void SetInfo(int i, TDriveInfo info);
  void AppendInfo(TDriveInfo info);
  void DeleteInfo(int i);
  int GetMaxHostAdapters();
  int GetSupportedHostAdapterMemory(int adapter);
  int GetMaximumHostAdapterTargets(int adapter);
  void SetSupportedHostAdapterMemory(int adapter, int value);
  void SetMaximumHostAdapterTargets(int adapter, int value);
  int GetMaxSektors(int adapter);
  int Store(const char* file);
  int Read(const char* file);
  // Why the last Store or Read failed ("" after a success).
  const char* LastMessage() const { return m_szLastMessage; }

 protected:
  void DeleteAll();

 private:
  struct TDriveNode {
    TDriveInfo Info;
    TDriveNode* Next;
  };
  TDriveNode* m_pHead = nullptr;
  int m_AdapterMemory[kMaxAdapterSlots] = {};
  int m_AdapterTargets[kMaxAdapterSlots] = {};
  HANDLE m_hEvent = nullptr;
  char m_szLastMessage[256] = {};

  void SetMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void DetectAspiDrives(DWORD totalPhys);
  void DetectLetterDrives(DWORD totalPhys);
};
