// The output file of every writer (WAVE, codec, plug-in): written under its
// incomplete name (KelIncompleteFileName) beside its own name, and given its
// own name only when whole. Output folders may be shared, so a symbolic link
// at either name is never followed nor replaced: the file is refused with
// ELOOP, and FailedAt names the file where the link stands.
#pragma once
#include <cstdint>
#include <string>

#include "engine/kel32api.h"

class KEL_API CKelOutputFile {
 public:
  // Makes the incomplete file of `final` ready to be created: a link at
  // either name gives ELOOP, anything but a plain file at the incomplete
  // name EEXIST; an earlier incomplete file (a plain one) is removed. False
  // with errno set.
  bool Prepare(const std::string& final);
  // Prepare, then creates the incomplete file anew for reading and writing
  // (exclusively, never through a link planted meanwhile): its descriptor,
  // or -1 with errno set (ELOOP for a link that took its place).
  int Create(const std::string& final);
  // After an exclusive create of the incomplete file that failed with
  // `error`: ELOOP (FailedAt set) when a link took its name, else error.
  int CreateRefused(int error);
  // For a file that someone else created at the incomplete name after
  // Prepare (exclusively): notes it as this copy's file. False with errno
  // set when no plain file stands there.
  bool Adopt();
  // The data are on the disk: the incomplete file, still the one created,
  // gets its own name (kelpath::RenameIntoPlace). False with errno set:
  // ELOOP when a link stands at the final name or has taken the incomplete
  // file's place, ENOENT when the file (or its folder) is gone.
  bool Commit();

  const std::string& Final() const { return m_Final; }
  const std::string& Temp() const { return m_Temp; }
  // The name where a link stood when the last step failed for it; empty
  // otherwise (the message then names the output).
  const std::string& FailedAt() const { return m_FailedAt; }

 private:
  // ELOOP with FailedAt when a link stands at the name.
  bool NoLinkAt(const std::string& name);
  std::string m_Final, m_Temp, m_FailedAt;
  uint64_t m_Device = 0, m_Inode = 0;
  bool m_bKnown = false;  // the created file's identity is noted
};
