// platform/path: files that the design opens in text mode (INI files, ".ksc"
// scripts, playlists, the trace, the update reply). As the Windows runtime
// does, writing turns every LF into CR LF and reading drops a CR before an LF
// (a lone CR stays), so that the files move between systems unchanged.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace kelpath {

std::string ToTextMode(const std::string& text);      // LF -> CR LF
std::string FromTextMode(const std::string& bytes);   // CR LF -> LF

// The whole file, CR LF read as LF. False when it cannot be read.
bool ReadTextFile(const std::string& path, std::string* text);
// The file's bytes as they are (no line-end conversion), read as
// ReadTextFile reads them.
bool ReadFileBytes(const std::string& path, std::string* bytes);
// Every line without its line end; a last line without one counts, an empty
// file gives no lines.
bool ReadTextLines(const std::string& path, std::vector<std::string>* lines);
// Writes (or appends) text with LF written as CR LF.
bool WriteTextFile(const std::string& path, const std::string& text, bool append = false);
// Writes (or appends) each line followed by CR LF.
bool WriteTextLines(const std::string& path, const std::vector<std::string>& lines,
                    bool append = false);

// A file open in text mode, line by line.
class TextFile {
 public:
  // ForWrite truncates; ForWrite and ForAppend create (0666 less umask).
  // Neither follows a link at the name (the open fails with ELOOP), and
  // ForAppend creates a missing file exclusively.
  enum Mode { ForRead, ForWrite, ForAppend };

  TextFile() = default;
  ~TextFile() { Close(); }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  TextFile(TextFile&& other) noexcept;
  TextFile& operator=(TextFile&& other) noexcept;

  bool Open(const std::string& path, Mode mode);
  bool IsOpen() const { return file_ != nullptr; }
  // Next line without its line end; false at the end of the file.
  bool ReadLine(std::string* line);
  // Text with LF written as CR LF.
  bool Write(const std::string& text);
  // The line followed by CR LF.
  bool WriteLine(const std::string& line);
  // Writes buffered data to the file.
  bool Flush();
  // False when any write failed or the close did.
  bool Close();

 private:
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

}  // namespace kelpath
