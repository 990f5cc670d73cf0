#include "app/senseerror.h"

#include <cstdio>
#include <string>
#include <vector>

#include "engine/cdrecords.h"
#include "engine/scsicd.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"

namespace {

constexpr UINT kNoSenseText = 162;

// String ids of the sense keys 0..15 (0: no sense, handled before).
constexpr UINT kKeyText[16] = {0, 227, 228, 229, 230, 231, 232, 233, 235, 235, 235, 234, 235, 235, 235, 235};

struct PairText {
  BYTE asc;
  BYTE ascq;
  UINT id;
};

// Additional sense codes and qualifiers with a text of their own.
constexpr PairText kPairText[] = {
    {0x00, 0x06, 236},  // I/O Process Terminated
    {0x00, 0x11, 237},  // Audio Play Operation in Progress
    {0x00, 0x12, 238},  // Audio Play Operation Paused
    {0x00, 0x13, 239},  // Audio Play Operation Successfully Completed
    {0x00, 0x14, 240},  // Audio Play Operation Stopped Due to Error
    {0x00, 0x15, 241},  // No Current Audio Status to Return
    {0x02, 0x00, 242},  // No Seek Complete
    {0x04, 0x01, 243},  // Unit Not Ready - In Progress of Becoming Ready
    {0x04, 0x02, 244},  // Unit Not Ready - Initialising Command Required
    {0x04, 0x03, 245},  // Unit Not Ready - Manual Intervention Required
    {0x06, 0x00, 246},  // No Reference Position Found
    {0x09, 0x00, 247},  // Track Following Error
    {0x09, 0x01, 248},  // Tracking Servo Error
    {0x09, 0x02, 249},  // Focus Servo Failure
    {0x09, 0x03, 250},  // Spindle Servo Failure
    {0x11, 0x00, 251},  // Unrecovered Read Error
    {0x11, 0x05, 252},  // L-EC Uncorrectable Error
    {0x11, 0x06, 253},  // CIRC Uncorrectable Error
    {0x14, 0x00, 254},  // Recorded Entity Not Found
    {0x14, 0x01, 255},  // Record Not Found
    {0x15, 0x00, 256},  // Random Positioning Error
    {0x15, 0x01, 257},  // Mechanical_Positioning Error
    {0x15, 0x02, 258},  // Positioning Error Detected by Read of Medium
    {0x17, 0x00, 259},  // Recovered Data with No Error Correction Applied
    {0x17, 0x01, 260},  // Recovered Data with Retries
    {0x17, 0x02, 261},  // Recovered Data with Positive Head Offset
    {0x17, 0x03, 262},  // Recovered Data with negative Head Offset
    {0x17, 0x04, 263},  // Recovered Data with Retries and/or CIRC Applied
    {0x17, 0x05, 264},  // Recovered Data using Previous Sector ID
    {0x18, 0x00, 265},  // Recovered Data with Error Correction Applied
    {0x18, 0x01, 266},  // Recovered Data with Error Correction & Retries Applied
    {0x18, 0x02, 267},  // Recovered Data with - The Data was Auto-Reallocated
    {0x18, 0x03, 268},  // Recovered Data with CIRC
    {0x18, 0x04, 269},  // Recovered Data with L-EC
    {0x18, 0x05, 270},  // Recovered Data - Recommand Reassignment
    {0x1A, 0x00, 271},  // Parameter List Length Error
    {0x20, 0x00, 272},  // Invalid Command Operation Code
    {0x21, 0x00, 273},  // Logical Block Address Out of Range
    {0x24, 0x00, 274},  // Invalid Field in Command Packed
    {0x25, 0x00, 275},  // Logical unit not supported
    {0x26, 0x00, 276},  // Invalid Field in Parameter List
    {0x26, 0x01, 277},  // Parameter Not Supported
    {0x26, 0x02, 278},  // Parameter Value Invalid
    {0x26, 0x03, 279},  // Threshold Parameters Not Supported
    {0x28, 0x00, 280},  // Not Ready to Ready Transition, Medium may Have Changed
    {0x29, 0x00, 281},  // Power On, Reset or Hardware Reset Occured
    {0x2A, 0x00, 282},  // Parameters Changed
    {0x2A, 0x01, 283},  // Mode Parameters Changed
    {0x2C, 0x00, 284},  // Command Sequence Error
    {0x30, 0x00, 285},  // Incompatible Medium Installed
    {0x30, 0x01, 286},  // Cannot Read Medium - Unknown Format
    {0x30, 0x02, 287},  // Cannot Read Medium - Incompatible Format
    {0x37, 0x00, 288},  // Rounded Parameter
    {0x39, 0x00, 289},  // Saving Parameters Not Supported
    {0x3A, 0x00, 290},  // Medium Not Present
    {0x3E, 0x00, 291},  // Logical Unit Has Not Self-configured Yet
    {0x3F, 0x00, 292},  // Target Operating Conditions Have Changed
    {0x3F, 0x01, 293},  // Microcode Has Been Changed
    {0x3F, 0x02, 294},  // Changed Operating Definition
    {0x3F, 0x03, 295},  // Data Has Changed
    {0x40, 0x80, 296},  // Diagnostic Failure on Audio Processor LSI
    {0x40, 0x81, 297},  // Diagnostic Failure on Memories
    {0x40, 0x82, 298},  // Diagnostic Failure on ECC Circuit
    {0x40, 0x83, 299},  // Diagnostic Failure on Gate Array
    {0x40, 0x84, 300},  // Diagnostic Failure on Internal SCSI Controller
    {0x44, 0x00, 301},  // Internal C/DVD Logical unit Failure
    {0x4A, 0x00, 302},  // Command Phase Error
    {0x4B, 0x00, 303},  // Data Phase Error
    {0x4C, 0x00, 304},  // Logical Unit Failed Self-Configuration
    {0x4E, 0x00, 305},  // Overlapped Commands Attempted
    {0x53, 0x00, 306},  // Media Load or Eject Failed
    {0x53, 0x02, 307},  // Medium Removal Prevented
    {0x57, 0x00, 308},  // Unable To Recover Table of Contents
    {0x5A, 0x00, 309},  // Operator Request or State Change Input (unspecified)
    {0x5A, 0x01, 310},  // Operator Medium Removal Request
    {0x5B, 0x00, 311},  // Threshold Condition Met
    {0x63, 0x00, 312},  // End of User Area Encountered on This Track
    {0x64, 0x00, 313},  // Illegal Mode for This Track
    {0x6F, 0x00, 314},  // Copy Protection Key Exchange Failure - Authentification Failure
    {0x6F, 0x01, 315},  // Copy Protection Key Exchange Failure - Key Not Present
    {0x6F, 0x02, 316},  // Copy Protection Key Exchange Failure - Key Not Established
    {0xB9, 0x00, 317},  // Audio Play Not in Progress
    {0xBF, 0x00, 318},  // Loss of Streaming
};
static_assert(sizeof kPairText / sizeof kPairText[0] == 83, "83 ASC/ASCQ texts");

// Fixed-format sense (current or deferred error).
bool FixedFormat(const TSenseInfo& sense) { return (sense.Data[0] & 0x7E) == 0x70; }

UINT PairId(BYTE asc, BYTE ascq) {
  for (const PairText& p : kPairText)
    if (p.asc == asc && p.ascq == ascq) return p.id;
  return 0;
}

}  // namespace

UINT ReportSenseError(CSCSICD* drive, BOOL quiet) {
  TSenseInfo sense = drive->GetLastSenseInfo();
  // No fixed-format record kept from the failed read (a route that keeps no
  // sense, or descriptor format): ask the drive now.
  if (!FixedFormat(sense)) sense = drive->GetSense();
  if (!FixedFormat(sense) || sense.SenseKey() == 0) {
    if (!quiet) AfxMessageBox(AfxLoadString(kNoSenseText).c_str(), MB_ICONEXCLAMATION);
    return kNoSenseText;
  }
  const UINT keyId = kKeyText[sense.SenseKey()];
  const UINT pairId = PairId(sense.ASC(), sense.ASCQ());
  std::string message = AfxLoadString(keyId);
  if (pairId) {
    const std::string key = message, pair = AfxLoadString(pairId);
    std::vector<char> buffer(key.size() + pair.size() + 2);
    std::snprintf(buffer.data(), buffer.size(), "%s\n%s", key.c_str(), pair.c_str());
    message = buffer.data();
  }
  if (!quiet) AfxMessageBox(message.c_str(), MB_ICONEXCLAMATION);
  return pairId ? pairId : keyId;
}
