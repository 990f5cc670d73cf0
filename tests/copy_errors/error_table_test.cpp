// The writer and engine error tables: the text of each code in the program's
// English resources, and the message box that shows it.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <cerrno>
#include <string>

#include "copy/copyerrors.h"
#include "tests/ui/answer_boxes.h"

namespace {

// One table row: the error code, the resource id its text is loaded from, and that English text.
struct CodeCase {
  int code;
  UINT id;
  const char* text;
};

TEST(WriterErrors, TextOfEachCode) {
  const CodeCase cases[] = {
      {512, 158, "Selected file could not be opened!"},
      {513, 159, "Couldn't write in file."},
      {514, 152, "Internal error!\nParameter for channelselection is invalid."},
      {515, 153, "Internal error!\nParameter for sampleresolution is invalid."},
      {516, 154, "Internal error!\nParamater for frequency is invalid."},
      {517, 155, "Internal error!\nFilename required."},
      {518, 156, "Not enough memory to allocate wave buffers.\nPlease close all applications and try it again."},
      {528, 220, "Audio CoDec couldn't be opened!"},
      {529, 221, "Error compressing the data!"},
      // Unknown codes read as a file that could not be opened.
      {0, 158, "Selected file could not be opened!"},
      {519, 158, "Selected file could not be opened!"},
      {259, 158, "Selected file could not be opened!"},
      {-1, 158, "Selected file could not be opened!"},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.code);
    // Both the id and the loaded text are checked, so a row that names the wrong resource fails
    // even if the right string is in the resources.
    EXPECT_EQ(WriterErrorId(c.code), c.id);
    EXPECT_EQ(WriterErrorText(c.code), c.text);
  }
}

// A failed open or write names its file and the system's reason; a link in
// the way has a reason of its own.
TEST(WriterErrors, FailureTextNamesTheFileAndTheReason) {
  // The open and write codes share the symbolic-link reason, and each system error maps to its own
  // reason line. A system error of 0 adds no Reason line at all, so the text ends after the file
  // name.
  const struct {
    int code;
    int systemError;
    const char* text;
  } cases[] = {
      {512, ELOOP, "Selected file could not be opened!\nFile: /m/a.incomplete.flac\nReason: a symbolic link is in the way."},
      {513, ELOOP, "Couldn't write in file.\nFile: /m/a.incomplete.flac\nReason: a symbolic link is in the way."},
      {513, ENOSPC, "Couldn't write in file.\nFile: /m/a.incomplete.flac\nReason: the disk is full."},
      {513, ENOENT, "Couldn't write in file.\nFile: /m/a.incomplete.flac\nReason: the folder does not exist."},
      {513, 0, "Couldn't write in file.\nFile: /m/a.incomplete.flac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WriterFailureText(c.code, "/m/a.incomplete.flac", c.systemError, false), c.text);
  }
}

// The engine table also carries writer codes 513, 528 and 529 with their writer ids, while the
// other writer codes get the unknown text.
TEST(EngineErrors, TextOfEachCode) {
  const CodeCase cases[] = {
      {2, 164, "Drive not ready!"},
      {11, 161, "An error occured during read operation from CD!"},
      {14, 163, "No CD inserted!"},
      {257, 157, "Not enough memory to allocate read buffers.\nPlease close all applications and try it again."},
      {258, 160,
       "CD-ROM is not able to read Audiodata!\n\nFor SCSI drives you can try to configure\nit to another drive type."},
      {259, 162, "An error occured during execution of ASPI command!"},
      {260, 165, "Copyprocess terminated by user!"},
      {261, 204, "Timeout during read operation!"},
      {513, 159, "Couldn't write in file."},
      {528, 220, "Audio CoDec couldn't be opened!"},
      {529, 221, "Error compressing the data!"},
      // Unknown codes, writer codes the engine does not carry among them.
      {0x200, 166, "Unknown error (0x200)!"},
      {514, 166, "Unknown error (0x202)!"},
      {0, 166, "Unknown error (0x0)!"},
      {0xABCDEF, 166, "Unknown error (0xABCDEF)!"},
      {-1, 166, "Unknown error (0xFFFFFFFF)!"},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(EngineErrorId(c.code), c.id);
    // Unknown codes print as uppercase hex of the code's unsigned 32-bit value: 514 becomes 0x202,
    // and -1 becomes 0xFFFFFFFF.
    EXPECT_EQ(EngineErrorText(c.code), c.text);
  }
}

// Code 512 is shown through both tables: the writer table gives its open failure, while the engine
// table, which has no row for 512, gives the unknown text.
TEST(ErrorBoxes, EachTableShowsItsTextWithExclamationAndOk) {
  struct BoxCase {
    const char* name;
    void (*show)(int);
    int code;
    const char* text;
  };
  const BoxCase cases[] = {
      {"writer", ShowWriterError, 512, "Selected file could not be opened!"},
      {"engine", ShowEngineError, 512, "Unknown error (0x200)!"},
      {"engine, known", ShowEngineError, 260, "Copyprocess terminated by user!"},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The shower runs while the boxes are answered. The checks below need exactly one box, with a
    // warning icon and OK as its only button.
    auto shown = uitest::Answering([&] { c.show(c.code); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, c.text);
    EXPECT_EQ(shown[0].icon, QMessageBox::Warning);
    EXPECT_EQ(shown[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  }
}

}  // namespace
