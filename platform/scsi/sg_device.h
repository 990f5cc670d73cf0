// A physical SCSI or ATAPI device reached with the SG_IO ioctl, on a SCSI
// generic node (/dev/sgN) or a CD-ROM block node (/dev/srN).
#pragma once
#include <mutex>
#include <string>

#include "platform/scsi/scsi_device.h"

namespace kelscsi {

class SgDevice : public ScsiDevice {
 public:
  SgDevice(std::string node, uint32_t maxTransfer);
  ~SgDevice() override;
  // Opens the node read-write, falling back to read-only; false when neither works.
  bool Open();
  void Execute(ScsiCommand& cmd, const std::atomic<bool>* abort) override;
  uint32_t MaxTransferLength() const override { return maxTransfer_; }
  std::string Name() const override { return node_; }

 private:
  std::string node_;
  uint32_t maxTransfer_;
  std::mutex mutex_;
  int fd_ = -1;
};

}  // namespace kelscsi
