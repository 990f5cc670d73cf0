/*
 * Runs SCSI commands on a device node through the Linux SG_IO ioctl. Open opens the node once
 * under the mutex and keeps the descriptor until destruction. Execute calls Open on every command,
 * so the first command opens the device. It then copies the command's CDB, data buffer, direction,
 * sense buffer and time-out into an sg_io_hdr_t, issues the ioctl, and maps the result onto the
 * command's status, sense length, residue and host result.
 */
#include "platform/scsi/sg_device.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelscsi {

SgDevice::SgDevice(std::string node, uint32_t maxTransfer)
    : node_(std::move(node)), maxTransfer_(maxTransfer) {}

SgDevice::~SgDevice() {
  if (fd_ >= 0) ::close(fd_);
}

bool SgDevice::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Already open: the same descriptor is kept, so calling Open before every command costs only the
  // lock.
  if (fd_ >= 0) return true;
  fd_ = ::open(node_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  // When read-write access is refused, a read-only descriptor still lets commands be issued.
  if (fd_ < 0) fd_ = ::open(node_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  return fd_ >= 0;
}

void SgDevice::Execute(ScsiCommand& cmd, const std::atomic<bool>* /*abort*/) {
  // SG_IO cannot be aborted from user space; the kernel's time-out bounds it.
  if (!Open()) {
    cmd.host = HostResult::NoDevice;
    return;
  }
  sg_io_hdr_t io;
  std::memset(&io, 0, sizeof io);
  io.interface_id = 'S';
  io.cmdp = cmd.cdb;
  io.cmd_len = cmd.cdbLength;
  io.dxferp = cmd.data;
  // With no data phase the length is forced to zero, whatever dataLength holds.
  io.dxfer_len = cmd.direction == Direction::None ? 0 : cmd.dataLength;
  io.dxfer_direction = cmd.direction == Direction::In    ? SG_DXFER_FROM_DEV
                       : cmd.direction == Direction::Out ? SG_DXFER_TO_DEV
                                                         : SG_DXFER_NONE;
  io.sbp = cmd.sense;
  io.mx_sb_len = sizeof cmd.sense;
  io.timeout = cmd.timeoutMs;
  int fd;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fd = fd_;
  }
  // A failing ioctl leaves status, sense and residue untouched. Errno values meaning the device is
  // gone map to NoDevice.
  if (::ioctl(fd, SG_IO, &io) < 0) {
    cmd.host = (errno == ENODEV || errno == ENXIO || errno == EIO) ? HostResult::NoDevice
                                                                    : HostResult::Error;
    return;
  }
  cmd.status = io.status;
  cmd.senseLength = io.sb_len_wr;
  cmd.residue = io.resid > 0 ? static_cast<uint32_t>(io.resid) : 0;
  constexpr unsigned kDidNoConnect = 0x01, kDidTimeOut = 0x03, kDidAbort = 0x05;
  constexpr unsigned kDriverTimeout = 0x06;
  // A time-out wins over the other host codes. For example, host_status 0 with driver_status 0x26
  // still gives TimedOut, because only the low four bits are compared.
  if (io.host_status == kDidTimeOut || (io.driver_status & 0x0F) == kDriverTimeout)
    cmd.host = HostResult::TimedOut;
  else if (io.host_status == kDidNoConnect)
    cmd.host = HostResult::NoDevice;
  else if (io.host_status == kDidAbort)
    cmd.host = HostResult::Aborted;
  else if (io.host_status != 0)
    cmd.host = HostResult::Error;
  else
    cmd.host = HostResult::Ok;
}

}  // namespace kelscsi
