// kel-drives: lists the CD drives that the transport reaches, by ASPI address
// and by drive letter, with their INQUIRY data and table of contents, then
// the medium changers on the ASPI adapters: their elements, what each holds
// and which drive sits in which bay. When no drive is configured or found, a
// stand-in drive with a generated sample disc takes the place of one; a
// devices file that is refused ends it with the file's error and exit code 1.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devices/registry.h"
#include "engine/aspi.h"
#include "engine/jukebox.h"
#include "engine/mapdrive.h"
#include "engine/mapjuke.h"
#include "devices/sample_drive.h"
#include "platform/path/path.h"
#include "platform/scsi/device_table.h"

namespace {

void PrintToc(int adapter, int target, int lun, HANDLE handle) {
  // 804 bytes hold a 4-byte header and 100 descriptors of 8 bytes each.
  std::vector<BYTE> toc(804);
  // The LUN goes into the top three bits of byte 1, and bytes 7 and 8 give the length 0x0324,
  // which is 804, matching the buffer.
  BYTE cdb[10] = {0x43, BYTE(lun << 5), 0, 0, 0, 0, 0, 0x03, 0x24, 0};
  if (!ExecSCSICommand(adapter, target, lun, kDirIn, cdb, 10, toc.data(), 804, handle)) {
    std::printf("    no table of contents (no disc?)\n");
    return;
  }
  // Bytes 2 and 3 of the header give the first and the last track number.
  int first = toc[2], last = toc[3];
  int count = last - first + 1;
  // A first track of 0 or an empty range means there is no usable table. The count + 1 descriptors
  // (the tracks plus the lead-out) must also fit: 99 tracks need 4 + 8*100 = 804 bytes, exactly
  // the buffer.
  if (first == 0 || count <= 0 || 4 + 8 * (count + 1) > 804) {
    std::printf("    no table of contents\n");
    return;
  }
  // A descriptor's address is a big-endian 32-bit value in its bytes 4 to 7.
  auto lba = [&](int i) {
    const BYTE* d = &toc[size_t(4 + 8 * i)];
    return int32_t(uint32_t(d[4]) << 24 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 8 | d[7]);
  };
  std::printf("    tracks %d to %d\n", first, last);
  for (int i = 0; i < count; ++i) {
    // A track's length runs to the start of the next descriptor, so the last track ends at the
    // lead-out.
    int start = lba(i), length = lba(i + 1) - start;
    // Bit 0x04 of a descriptor's byte 1 marks a data track, and its byte 2 holds the track number
    // that is printed.
    bool data = toc[size_t(4 + 8 * i + 1)] & 0x04;
    // Times use 75 sectors per second and 4500 per minute, so a length of 33000 prints as
    // 07:20.00.
    std::printf("    %2d  %-5s start %6d  length %6d  %02d:%02d.%02d\n", toc[size_t(4 + 8 * i + 2)],
                data ? "data" : "audio", start, length, length / 4500, (length / 75) % 60, length % 75);
  }
  int leadout = lba(count);
  std::printf("    lead-out %d (%02d:%02d.%02d)\n", leadout, leadout / 4500, (leadout / 75) % 60, leadout % 75);
}

bool PrintDrive(int adapter, int target, int lun, HANDLE handle, const std::string& where) {
  BYTE ansi = 0;
  char vendor[9], product[17], revision[5];
  int type = InquiryDevice(adapter, target, lun, &ansi, vendor, product, revision, handle);
  // Only devices whose type is 5 or 4 are printed and counted; any other type returns false.
  if (type != 5 && type != 4) return false;
  std::printf("%s: \"%s\" \"%s\" \"%s\"  type %d  ANSI version %d%s\n", where.c_str(), vendor, product,
              revision, type, ansi, ansi == 0 ? " (ATAPI)" : "");
  PrintToc(adapter, target, lun, handle);
  return true;
}

std::string ElementName(uint16_t e) {
  // The transport address is matched first. Any other address is named after the first base it
  // reaches, tried in this order, with its offset from that base; an address below both bases is a
  // slot, numbered as it is.
  if (e == kJukeTransport) return "transport";
  if (e >= kJukeDataTransfer) return "bay " + std::to_string(e - kJukeDataTransfer);
  if (e >= kJukeImportExport) return "import/export " + std::to_string(e - kJukeImportExport);
  return "slot " + std::to_string(e);
}

void PrintElement(CJukeBox& box, uint16_t e, const std::string& extra = "") {
  TElementInfo info = box.GetElementStatus(e);
  std::string holds = info.Full ? "full" : "empty";
  // A source is printed only when it is nonzero, naming the element the disc came from.
  if (info.Full && info.Source) holds += " (from " + ElementName(info.Source) + ")";
  std::printf("    %-18s %s%s\n", ElementName(e).c_str(), holds.c_str(), extra.c_str());
}

int PrintChangers() {
  CMapDrive drives(1);
  CMapJuke jukes(0);
  // The changers are reset with the drive list before their info is read; the bay loop below
  // indexes into that same list.
  jukes.Reset(&drives);
  CMapInfoJuke types;
  for (int j = 0; j < jukes.GetMaxJukes(); ++j) {
    const TJukeInfo& info = jukes.GetInfo(j);
    std::printf("Changer %d:%d:%d: type \"%s\" (class %d): %u slot(s) from %Xh, %u import/export from %Xh, "
                "%u bay(s) from %Xh, transport %Xh\n",
                info.HostAdapter, info.ID, info.LUN, types.GetTypName(info.Type), types.GetTypMapping(info.Type),
                info.NumSlots, info.FirstSlotAddr, info.NumImportExport, info.FirstImportExportAddr,
                info.NumDataTransfer, info.FirstDataTransferAddr, info.TransportAddr);
    CJukeBox box(info);
    std::printf("  %d slot(s), %d import/export element(s) and %d bay(s) hold a disc\n", box.GetUsedSlotElements(),
                box.GetUsedImportExportElements(), box.GetUsedDataTransferElements());
    // Slot addresses start at 1 and are used as they are, while import/export and bay elements are
    // offsets from their bases.
    for (uint16_t s = 1; s <= info.NumSlots; ++s) PrintElement(box, s);
    for (uint16_t i = 0; i < info.NumImportExport; ++i) PrintElement(box, uint16_t(kJukeImportExport + i));
    for (uint16_t b = 0; b < info.NumDataTransfer; ++b) {
      std::string drive = ", no drive of the list";
      // Without a mapping, or with an index outside the drive list, the bay is shown as holding no
      // listed drive.
      const int index = info.DriveMapping ? info.DriveMapping[b] : -1;
      if (index >= 0 && index < drives.GetMaxDrives()) {
        const TDriveInfo& d = drives.GetInfo(index);
        drive = ", drive " + std::to_string(d.HostadapterNumber) + ":" + std::to_string(d.ID) + ":" +
                std::to_string(d.LUN) + " \"" + d.VendorID + "\" \"" + d.ProductID + "\"";
      }
      PrintElement(box, uint16_t(kJukeDataTransfer + b), drive);
    }
    PrintElement(box, kJukeTransport);
  }
  // The return value is the number of changers printed.
  return jukes.GetMaxJukes();
}

}  // namespace

int main(int argc, char** argv) {
  bool sample = false;
  for (int i = 1; i < argc; ++i) {
    // --sample is the only argument taken; anything else prints the usage and exits with 2.
    if (std::strcmp(argv[i], "--sample") == 0) {
      sample = true;
    } else {
      std::fprintf(stderr, "usage: kel-drives [--sample]\n");
      return 2;
    }
  }
  // A devices file that is refused is an error, not a reason to fall back
  // to the sample disc: the user asked for the drives it describes.
  const std::string refused = keldev::Registry::Instance().LastError();
  if (!refused.empty()) {
    std::fprintf(stderr, "kel-drives: %s\n", refused.c_str());
    return 1;
  }
  if (sample || kelscsi::CountDevices() == 0) {
    std::string cue, error;
    if (!keldev::UseSampleDrive(&cue, &error)) {
      std::fprintf(stderr, "kel-drives: %s\n", error.c_str());
      return 1;
    }
    std::printf("No drive found: using a stand-in drive with the sample disc %s\n\n", cue.c_str());
  }

  if (LoadASPI())
    std::printf("ASPI layer loaded: %d host adapter(s)\n", g_nHostAdapters);
  else
    std::printf("ASPI layer not usable: drive letters only\n");

  int found = 0;
  // One manual-reset event, created unsignalled, is shared by every command sent through the ASPI
  // adapters.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  for (int a = 0; a < g_nHostAdapters; ++a) {
    char manager[17], identifier[17];
    DWORD unique[4];
    if (!HostAdapterInquiry(a, manager, identifier, unique)) continue;
    // The top byte of unique[0] gives the number of targets, and 0 means 8.
    int targets = int(unique[0] >> 24) ? int(unique[0] >> 24) : 8;
    std::printf("Host adapter %d: \"%s\", %d targets, %u bytes per transfer\n", a, identifier, targets,
                unique[1]);
    for (int t = 0; t < targets; ++t)
      for (int l = 0; l < 8; ++l)
        if (PrintDrive(a, t, l, event, "  " + std::to_string(a) + ":" + std::to_string(t) + ":" + std::to_string(l)))
          ++found;
  }
  CloseHandle(event);

  // When g_bNT is set, the CD drive letters are also opened directly and queried through their
  // handles.
  if (g_bNT) {
    char list[128];
    // The list holds drive roots, each ending in a null, with an empty string at the end. n is its
    // length; a value not below the buffer size means the list did not fit, and then nothing is
    // listed.
    DWORD n = GetLogicalDriveStringsA(sizeof list, list);
    // Drives found by letter take adapter numbers after the ASPI ones, one more for each drive
    // printed.
    int k = g_nHostAdapters;
    for (const char* root = list; n && n < sizeof list && *root; root += std::strlen(root) + 1) {
      if (GetDriveTypeA(root) != DRIVE_CDROM) continue;
      // OR with 0x20 lowers an ASCII capital, so the root "D:\" gives 'd' and target 3.
      char letter = static_cast<char>(root[0] | 0x20);
      std::string path = std::string("\\\\.\\") + letter + ":";
      HANDLE device = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
      if (device == INVALID_HANDLE_VALUE) {
        std::printf("Drive %c: cannot be opened\n", letter);
        continue;
      }
      if (PrintDrive(k, letter - 'a', 0, device, std::string("Drive ") + letter + ":")) {
        ++found;
        ++k;
      }
      CloseHandle(device);
    }
  }
  std::printf("%d CD drive(s)\n", found);
  // Changers are only looked for when the ASPI layer is loaded.
  if (g_bASPILoaded) std::printf("%d changer(s)\n", PrintChangers());
  FreeASPI();
  return 0;
}
