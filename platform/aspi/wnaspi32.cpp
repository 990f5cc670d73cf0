// The ASPI for Win32 layer over the device table. Execute requests run on one
// worker thread per target, in the order sent, as on a SCSI bus; the caller
// learns the end from SRB_Status, the notification event or the post routine.
#include "platform/aspi/wnaspi32.h"

#include <algorithm>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include "platform/os/kelos.h"
#include "platform/scsi/device_table.h"

namespace {

using kelscsi::DeviceTable;
using kelscsi::HostResult;
using kelscsi::ScsiCommand;
using kelscsi::ScsiDevice;

void CopyPadded(BYTE* dst, const std::string& src, size_t width) {
  std::memset(dst, ' ', width);
  std::memcpy(dst, src.data(), std::min(src.size(), width));
}

// An accepted execute request. The notification event is held by a
// reference of its own: the caller may close it as soon as it sees the
// status change, while the completion still signals it.
struct Request {
  SRB_ExecSCSICmd* srb = nullptr;
  HANDLE event = nullptr;
  void (*post)(SRB_ExecSCSICmd*) = nullptr;
};

Request Accept(SRB_ExecSCSICmd* srb) {
  Request r;
  r.srb = srb;
  if (srb->SRB_Flags & SRB_EVENT_NOTIFY) {
    r.event = static_cast<HANDLE>(srb->SRB_PostProc);
    if (r.event && !DuplicateHandleRef(r.event)) r.event = nullptr;
  } else if (srb->SRB_Flags & SRB_POSTING) {
    r.post = reinterpret_cast<void (*)(SRB_ExecSCSICmd*)>(srb->SRB_PostProc);
  }
  return r;
}

// Completes a request: the results are in place; the event is set before
// the status changes, so that a caller who sees the new status is past the
// signal and may reset or close its event at once. Its sleeping waiters are
// woken only after the status store, so that they find the status there and
// need not look again until it comes. After the status store the SRB
// belongs to the caller again.
void Complete(const Request& r, BYTE status) {
  if (r.event) {
    kelos::SetEventAround(r.event, [&] { SrbStatusStore(&r.srb->SRB_Status, status); });
    CloseHandle(r.event);
    return;
  }
  SrbStatusStore(&r.srb->SRB_Status, status);
  if (r.post) r.post(r.srb);
}

// Runs the request and gives the status that completes it.
BYTE Run(ScsiDevice& device, const Request& request, const std::atomic<bool>* abort) {
  SRB_ExecSCSICmd* srb = request.srb;
  ScsiCommand cmd;
  cmd.cdbLength = srb->SRB_CDBLen;
  std::memcpy(cmd.cdb, srb->CDBByte, cmd.cdbLength);
  BYTE dir = srb->SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT);
  cmd.direction = dir == SRB_DIR_IN    ? kelscsi::Direction::In
                  : dir == SRB_DIR_OUT ? kelscsi::Direction::Out
                                       : kelscsi::Direction::None;
  if (srb->SRB_BufLen == 0) cmd.direction = kelscsi::Direction::None;
  cmd.data = srb->SRB_BufPointer;
  cmd.dataLength = srb->SRB_BufLen;
  // The caller bounds its wait and then aborts; a physical device ignores
  // the abort, so the kernel's time-out is that bound.
  cmd.timeoutMs = kelscsi::KernelTimeoutMs(cmd.cdb);
  device.Execute(cmd, abort);
  srb->SRB_HaStat = HASTAT_OK;
  srb->SRB_TargStat = cmd.status;
  switch (cmd.host) {
    case HostResult::Ok:
      break;
    case HostResult::Aborted:
      return SS_ABORTED;
    case HostResult::NoDevice:
      srb->SRB_HaStat = HASTAT_SEL_TO;
      return SS_ERR;
    case HostResult::TimedOut:
      srb->SRB_HaStat = HASTAT_COMMAND_TIMEOUT;
      return SS_ERR;
    case HostResult::Error:
      srb->SRB_HaStat = HASTAT_PHASE_ERR;
      return SS_ERR;
  }
  // An audio read that moved less than its block is a failed transfer, not
  // a good read: the buffer's end still holds what was there before.
  const bool underrun = kelscsi::IsShortAudioRead(cmd.cdb, cmd.status, cmd.sense, cmd.dataLength,
                                                  cmd.dataLength - std::min(cmd.residue, cmd.dataLength));
  if (underrun) srb->SRB_HaStat = HASTAT_DO_DU;
  std::memset(srb->SenseArea, 0, sizeof srb->SenseArea);
  if (cmd.status == kelscsi::kStatusGood) return underrun ? SS_ERR : SS_COMP;
  size_t n = std::min<size_t>({srb->SRB_SenseLen, sizeof srb->SenseArea, cmd.senseLength});
  std::memcpy(srb->SenseArea, cmd.sense, n);
  return SS_ERR;
}

// One queue and worker thread per target.
class Target {
 public:
  explicit Target(std::shared_ptr<ScsiDevice> device) : device_(std::move(device)) {
    thread_ = std::thread([this] {
      kelos::SetThreadName("kel-aspi");
      Loop();
    });
  }
  ~Target() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      running_abort_.store(true);
    }
    Wake();
    thread_.join();
  }
  void Post(const Request& request) {
    bool sleeping;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(request);
      changes_.fetch_add(1);
      sleeping = sleeping_;
    }
    // A worker that is busy finds the request when it looks next.
    if (sleeping) Wake();
  }
  // True when the SRB was waiting or running here.
  bool Abort(void* srb) {
    Request removed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = std::find_if(queue_.begin(), queue_.end(), [srb](const Request& r) { return r.srb == srb; });
      if (it != queue_.end()) {
        removed = *it;
        queue_.erase(it);
      } else if (running_ == srb) {
        running_abort_.store(true);
        return true;
      } else {
        return false;
      }
    }
    Complete(removed, SS_ABORTED);
    return true;
  }

 private:
  void Wake() {
    changes_.fetch_add(1);
    syscall(SYS_futex, &changes_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
  // Sleeps on the change counter without the lock, as the waits of the
  // platform's events do: a post after the look moves the counter and the
  // futex does not sleep; the lock is never taken back by a condition
  // variable, whose hand-back always costs a wake-up call.
  void Loop() {
    for (;;) {
      Request request;
      uint32_t seen = 0;
      bool have = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!queue_.empty()) {
          request = queue_.front();
          queue_.pop_front();
          running_ = request.srb;
          running_abort_.store(stop_);
          have = true;
        } else if (stop_) {
          return;
        } else {
          seen = changes_.load();
          sleeping_ = true;
        }
      }
      if (!have) {
        syscall(SYS_futex, &changes_, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
        std::lock_guard<std::mutex> lock(mutex_);
        sleeping_ = false;
        continue;
      }
      const BYTE status = Run(*device_, request, &running_abort_);
      // The request leaves the worker before it completes: once its status
      // is stored the SRB is the caller's again, and an abort of it (or of
      // the next request in the same SRB) must not find it running here.
      {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = nullptr;
      }
      Complete(request, status);
    }
  }
  std::shared_ptr<ScsiDevice> device_;
  std::mutex mutex_;
  std::atomic<uint32_t> changes_{0};  // moved by every post and the stop
  bool sleeping_ = false;              // under mutex_: the worker waits on changes_
  std::deque<Request> queue_;
  SRB_ExecSCSICmd* running_ = nullptr;
  std::atomic<bool> running_abort_{false};
  bool stop_ = false;
  std::thread thread_;
};

class Layer {
 public:
  static Layer& Instance() {
    static Layer layer;
    return layer;
  }
  Target* TargetFor(int adapter, int target, int lun) {
    std::shared_ptr<ScsiDevice> device = DeviceTable::Instance().Find(adapter, target, lun);
    if (!device) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    auto& slot = targets_[device.get()];
    if (!slot) slot = std::make_unique<Target>(device);
    return slot.get();
  }
  bool Abort(void* srb) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [key, target] : targets_)
      if (target->Abort(srb)) return true;
    return false;
  }

 private:
  std::mutex mutex_;
  std::map<ScsiDevice*, std::unique_ptr<Target>> targets_;
};

BYTE HaInquiry(SRB_HAInquiry* srb) {
  int count = DeviceTable::Instance().AdapterCount();
  kelscsi::AdapterInfo info;
  if (!DeviceTable::Instance().Adapter(srb->SRB_HaId, &info)) return SS_INVALID_HA;
  srb->HA_Count = static_cast<BYTE>(count);
  srb->HA_SCSI_ID = 7;
  CopyPadded(srb->HA_ManagerId, "ASPI for WIN32", 16);
  CopyPadded(srb->HA_Identifier, info.identifier, 16);
  std::memset(srb->HA_Unique, 0, sizeof srb->HA_Unique);
  srb->HA_Unique[3] = static_cast<BYTE>(std::min(info.maxTargets, 255));
  for (int i = 0; i < 4; ++i) srb->HA_Unique[4 + i] = static_cast<BYTE>(info.maxTransfer >> (8 * i));
  return SS_COMP;
}

BYTE GetDevType(SRB_GDEVBlock* srb) {
  std::shared_ptr<ScsiDevice> device =
      DeviceTable::Instance().Find(srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun);
  if (!device) {
    kelscsi::AdapterInfo info;
    return DeviceTable::Instance().Adapter(srb->SRB_HaId, &info) ? SS_NO_DEVICE : SS_INVALID_HA;
  }
  ScsiCommand cmd;
  uint8_t data[36] = {};
  cmd.cdb[0] = 0x12;
  cmd.cdb[1] = static_cast<uint8_t>(srb->SRB_Lun << 5);
  cmd.cdb[4] = sizeof data;
  cmd.cdbLength = 6;
  cmd.direction = kelscsi::Direction::In;
  cmd.data = data;
  cmd.dataLength = sizeof data;
  cmd.timeoutMs = 10000;
  device->Execute(cmd, nullptr);
  if (!cmd.Succeeded() || (data[0] & 0xE0) != 0) return SS_NO_DEVICE;
  srb->SRB_DeviceType = data[0] & 0x1F;
  return SS_COMP;
}

DWORD Exec(SRB_ExecSCSICmd* srb) {
  kelscsi::AdapterInfo info;
  if (!DeviceTable::Instance().Adapter(srb->SRB_HaId, &info)) return SS_INVALID_HA;
  if (srb->SRB_CDBLen == 0 || srb->SRB_CDBLen > 16 || (srb->SRB_BufLen && !srb->SRB_BufPointer))
    return SS_INVALID_SRB;
  if (srb->SRB_BufLen > info.maxTransfer) return SS_BUFFER_TO_BIG;
  Target* target = Layer::Instance().TargetFor(srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun);
  if (!target) return SS_NO_DEVICE;
  srb->SRB_HaStat = 0;
  srb->SRB_TargStat = 0;
  SrbStatusStore(&srb->SRB_Status, SS_PENDING);
  target->Post(Accept(srb));
  return SS_PENDING;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) DWORD GetASPI32SupportInfo() {
  int count = DeviceTable::Instance().AdapterCount();
  if (count == 0) return DWORD(SS_NO_ADAPTERS) << 8;
  return (DWORD(SS_COMP) << 8) | DWORD(std::min(count, 255));
}

extern "C" __attribute__((visibility("default"))) DWORD SendASPI32Command(LPSRB p) {
  if (!p) return SS_INVALID_SRB;
  auto* header = static_cast<SRB_Header*>(p);
  BYTE status;
  switch (header->SRB_Cmd) {
    case SC_HA_INQUIRY:
      status = HaInquiry(static_cast<SRB_HAInquiry*>(p));
      break;
    case SC_GET_DEV_TYPE:
      status = GetDevType(static_cast<SRB_GDEVBlock*>(p));
      break;
    case SC_EXEC_SCSI_CMD: {
      auto* srb = static_cast<SRB_ExecSCSICmd*>(p);
      DWORD r = Exec(srb);
      if (r != SS_PENDING) SrbStatusStore(&srb->SRB_Status, static_cast<BYTE>(r));
      return r;
    }
    case SC_ABORT_SRB: {
      auto* abort = static_cast<SRB_Abort*>(p);
      status = abort->SRB_ToAbort && Layer::Instance().Abort(abort->SRB_ToAbort) ? SS_COMP
                                                                               : SS_ABORT_FAIL;
      break;
    }
    case SC_RESET_DEV:
      status = SS_COMP;
      break;
    default:
      status = SS_INVALID_CMD;
      break;
  }
  SrbStatusStore(&header->SRB_Status, status);
  return status;
}
