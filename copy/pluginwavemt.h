// The plug-in writer: streams a copy's frames into an encoder plug-in.
//
// The plug-in writes under KelIncompleteFileName of the output name, a file
// that the writer creates anew before it hands the name over (a symbolic
// link at either name refuses the file, CKelOutputFile); the file gets its
// name when the stream closed well and the file is there and not empty.
//
// With a maximum of instances above 0 every writer of the plug-in (in every
// process of the user) shares the named semaphore "WinKel32_PlugIn_Synch%d";
// Init waits for a unit in 100 ms steps, running the wait step between them.
// Its count is the maximum of the first writer that opened it while no
// other had it open (as a system semaphore keeps its first count).
//
// While the stream runs, the writer starts every few elements the write-back
// of what the plug-in has put into the file (the file the writer created,
// through its own descriptor), so that the sync before the rename has little
// left to wait for.
//
// Kel_WriteBuffer runs on a thread of the stream's own, which the writer
// thread waits for: a plug-in that never returns from a write holds up a
// stop only briefly. When the stream is stopped (Done with abort, or a Done
// whose writer made no progress for a while) and the write still has not
// returned, the writer leaves the stream behind: its file keeps the
// incomplete name (an empty one is removed), and the stream's thread closes the stream, unloads the
// plug-in and gives the semaphore unit back once the write returns, if it
// ever does.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "copy/plugin.h"
#include "engine/basewavemt.h"
#include "engine/outputfile.h"
#include "platform/os/slots.h"

class CPlugInWaveMT : public CBaseWaveMT {
 public:
  CPlugInWaveMT(uint32_t ringBytes, int highPriority, int sectorsPerElement, uint32_t extraPerSector);
  ~CPlugInWaveMT() override;

  // Runs while Init waits for a unit: pumps the copy's messages; false ends
  // the wait (the copy was cancelled).
  void SetWaitStep(std::function<bool()> step) { m_WaitStep = std::move(step); }

  // Lasterror afterwards: 0; ERR_FILE_OPEN for an unknown id, a mode without
  // a valid extension, a semaphore that cannot be made, a file that cannot
  // be created or a refused stream; ERR_COPY_STOPPED when the wait was
  // cancelled; ERR_NO_WAVE_MEMORY when the writer thread cannot start. A
  // failed Init leaves nothing open or held and no file.
  void Init(const char* fileName, uint32_t uniqueId, int mode, int maxInstances, const TPlugInTagInfo* tags);
  // Lasterror afterwards: ERR_FILE_WRITE (a write, the close, the sync or
  // the rename failed, or the file went with its folder), ERR_FILE_OPEN (the
  // stream closed well but left its file empty or gone), ERR_COPY_STOPPED
  // (abort); the file then keeps its incomplete name.
  void Done(int abort);

  void WritePuffer(int32_t frames, const DWORD* data) override;

  // How long a stopped writer waits for a plug-in write in progress.
  static constexpr unsigned kStopWaitMs = 1000;

  // Elements between two starts of the file's write-back.
  static constexpr int kWriteBackElements = 8;

  // At most this many instances count (a higher setting means this many).
  static constexpr int kMaxInstances = kelos::InstanceSlots::kMaxUnits;

 private:
  void ReleaseAll();
  // Ends the stream's call thread (no write pending).
  void EndCalls();

  CPlugIn* m_pPlugIn = nullptr;
  uint32_t m_nStream = 0;
  bool m_bStreamOpen = false;  // 0 is a valid stream handle
  std::unique_ptr<kelos::InstanceSlots> m_pSemaphore;
  struct Calls;                     // the stream's call thread and its hand-over
  std::shared_ptr<Calls> m_pCalls;  // while the stream is open
  std::thread m_CallThread;
  std::atomic<int> m_nOutputFd{-1};  // the file as the writer created it, while the stream is open
  int m_nSinceWriteBack = 0;          // the writer thread's
  std::atomic<bool> m_bLeftBehind{false};  // a write did not return after the stop
  std::function<bool()> m_WaitStep;
  std::atomic<int> m_nStreamError{0};  // the first failure of this file
  std::string m_Final;
  std::string m_Temp;
  CKelOutputFile m_Output;
};
