#include "copy/scriptlist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/process.h"
#include "platform/path/fdio.h"
#include "platform/path/path.h"

namespace {

// The longest line of a script file: two flag characters and 259 of command.
constexpr size_t kMaxLine = 2 + 259;

// The command kept up to its first line end, in at most 259 bytes and not
// ending inside a UTF-8 sequence.
void Normalize(TScriptCommand& c) {
  std::string_view text(c.Command, strnlen(c.Command, sizeof c.Command));
  size_t keep = std::min(text.find_first_of("\r\n"), text.size());
  if (keep > sizeof c.Command - 1) {
    keep = sizeof c.Command - 1;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  }
  std::memset(c.Command + keep, 0, sizeof c.Command - keep);
}

// ---- quoting for sh -----------------------------------------------------------

// Follows the quoting of the user's own text, character by character, so
// that a value can be quoted for the place where its placeholder stands.
// Constructs whose inside this does not follow (command substitution,
// parameter expansion beyond ${NAME}, ANSI-C quotes) make every later
// placeholder refused. A placeholder right after a "$" gets its value's
// first character escaped, so that the "$" stays a plain character.
class ShellPlace {
 public:
  // c is the user's character at position i of command.
  void Feed(std::string_view command, size_t i) {
    const char c = command[i];
    const bool afterDollar = dollar_;
    dollar_ = false;
    if (comment_) return;
    if (escaped_) {
      escaped_ = false;
      wordStart_ = false;
      return;
    }
    switch (place_) {
      case Single:
        if (c == '\'') place_ = Bare;
        return;
      case Double:
        if (c == '\\') escaped_ = true;
        else if (c == '"') place_ = Bare;
        else if (c == '`') unsafe_ = true;
        else if (c == '$') Dollar(command, i, false, afterDollar);
        return;
      case Bare:
        break;
    }
    switch (c) {
      case '\\': escaped_ = true; break;
      case '\'': place_ = Single; break;
      case '"': place_ = Double; break;
      case '`': unsafe_ = true; break;
      case '$': Dollar(command, i, true, afterDollar); break;
      case '#':
        if (wordStart_) comment_ = true;
        break;
      case ' ': case '\t': case ';': case '&': case '|': case '<': case '>': case '(': case ')':
        wordStart_ = true;
        return;
      default: break;
    }
    wordStart_ = false;
  }

  // Appends value quoted for the current place; false when it cannot be.
  bool Insert(const std::string& value, std::string* out) {
    if (comment_) {
      // Never run; only a line end could end the comment.
      for (char c : value) *out += (c == '\n' || c == '\r') ? ' ' : c;
      return true;
    }
    if (unsafe_) return false;
    if (escaped_) {
      // The user's backslash would take the value's first character: a
      // line continuation after it removes both.
      *out += '\n';
      escaped_ = false;
    }
    if (dollar_) {
      // The user's "$" would take the value's start as a parameter name,
      // "(", "{" or, in bash, a quote: the value's first character has to
      // end the "$" and stand for itself.
      dollar_ = false;
      wordStart_ = false;
      if (place_ == Double) {
        // "...$" followed by '...' and the double quote opened again.
        *out += "\"'";
        AppendSingleQuoted(value, out);
        *out += "'\"";
        return true;
      }
      if (value.empty()) return true;
      // A backslash before a line end would join the lines and give the
      // "$" the next character after all.
      if (value[0] == '\n') return false;
      size_t first = 1;
      while (first < value.size() && (static_cast<unsigned char>(value[first]) & 0xC0) == 0x80) ++first;
      *out += '\\';
      out->append(value, 0, first);
      if (first < value.size()) {
        *out += '\'';
        AppendSingleQuoted(value.substr(first), out);
        *out += '\'';
      }
      return true;
    }
    switch (place_) {
      case Bare:
        *out += '\'';
        AppendSingleQuoted(value, out);
        *out += '\'';
        break;
      case Single:
        AppendSingleQuoted(value, out);
        break;
      case Double:
        for (char c : value) {
          if (c == '$' || c == '`' || c == '"' || c == '\\') *out += '\\';
          *out += c;
        }
        break;
    }
    wordStart_ = false;
    return true;
  }

 private:
  enum Place { Bare, Double, Single };

  static void AppendSingleQuoted(const std::string& value, std::string* out) {
    for (char c : value) {
      if (c == '\'') *out += "'\\''";
      else *out += c;
    }
  }

  // The user's "$" at position i; afterDollar: it follows an open "$" and
  // so is the name of "$$".
  void Dollar(std::string_view command, size_t i, bool bare, bool afterDollar) {
    dollar_ = !afterDollar;
    const char next = i + 1 < command.size() ? command[i + 1] : 0;
    if (next == '(' || (bare && next == '\'')) {
      unsafe_ = true;
    } else if (next == '{') {
      size_t j = i + 2;
      while (j < command.size() && (std::isalnum(static_cast<unsigned char>(command[j])) || command[j] == '_')) ++j;
      if (j == i + 2 || j >= command.size() || command[j] != '}') unsafe_ = true;
    }
  }

  Place place_ = Bare;
  bool escaped_ = false;
  bool wordStart_ = true;
  bool comment_ = false;
  bool unsafe_ = false;
  bool dollar_ = false;  // the user's last character is a "$" still open
};

// ---- quoting for the command-line split ----------------------------------

// Builds a line that kelos::SplitCommandLine splits as the user's text says,
// with every value taken literally into the argument where it stands.
// Backslashes are held back until the character after their run is known:
// a run before a double quote gives half its backslashes, so the literal
// ones (the value's, and the user's that a value follows) are doubled there.
class SplitPlace {
 public:
  void User(char c) {
    if (c == '\\') {
      ++userRun_;
      return;
    }
    if (c == '"') {
      Emit(2 * literalRun_ + userRun_);
      *out_ += '"';
      if (userRun_ % 2 == 0) quoted_ = !quoted_;
    } else {
      Emit(literalRun_ + userRun_);
      *out_ += c;
    }
    literalRun_ = userRun_ = 0;
  }

  void Insert(const std::string& value) {
    const bool open = !quoted_;
    if (open) {
      Emit(2 * (literalRun_ + userRun_));
      *out_ += '"';
      literalRun_ = userRun_ = 0;
    }
    for (char c : value) {
      literalRun_ += userRun_;
      userRun_ = 0;
      if (c == '\\') {
        ++literalRun_;
        continue;
      }
      if (c == '"') {
        Emit(2 * literalRun_ + 1);
      } else {
        Emit(literalRun_);
      }
      *out_ += c;
      literalRun_ = 0;
    }
    if (open) {
      Emit(2 * literalRun_);
      *out_ += '"';
      literalRun_ = 0;
    }
  }

  void End() {
    Emit(literalRun_ + userRun_);
    literalRun_ = userRun_ = 0;
  }

  explicit SplitPlace(std::string* out) : out_(out) {}

 private:
  void Emit(size_t backslashes) { out_->append(backslashes, '\\'); }

  std::string* out_;
  bool quoted_ = false;
  size_t literalRun_ = 0;  // backslashes that stand for themselves
  size_t userRun_ = 0;     // the user's backslashes after them, meant as written
};

// text without its last four bytes, not ending inside a UTF-8 sequence.
std::string WithoutLastFour(const std::string& text) {
  if (text.size() <= 4) return std::string();
  size_t keep = text.size() - 4;
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return text.substr(0, keep);
}

// Reads one line of at most kMaxLine bytes (line end excluded, CR LF read
// as LF). 1 = a line, 0 = the end of the file, -1 = a read error or a line
// that is too long or holds a CR or zero byte.
int ReadScriptLine(std::FILE* f, std::string* line) {
  line->clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (c == '\r') {
      const int d = std::fgetc(f);
      if (d == '\n') break;
      return -1;  // a line end inside a command
    }
    if (c == 0 || line->size() >= kMaxLine) return -1;
    *line += static_cast<char>(c);
  }
  if (std::ferror(f)) return -1;
  return any ? 1 : 0;
}

bool WriteAll(int fd, const std::string& bytes) { return kelpath::WriteAll(fd, bytes.data(), bytes.size()); }

}  // namespace

// ---- the list ------------------------------------------------------------------

CScriptList::~CScriptList() { RemoveAll(); }

CScriptList::CScriptList(const CScriptList& other) { *this = other; }

CScriptList& CScriptList::operator=(const CScriptList& other) {
  if (this == &other) return *this;
  RemoveAll();
  for (Node* n = other.m_pFirst; n; n = n->next) Append(n->command);
  return *this;
}

void CScriptList::RemoveAll() {
  Node* n = m_pFirst;
  while (n) {
    Node* next = n->next;
    delete n;
    n = next;
  }
  m_pFirst = m_pLast = nullptr;
}

CScriptList::Node* CScriptList::NodeAt(int index) const {
  if (index < 0) return nullptr;
  Node* n = m_pFirst;
  while (n && index-- > 0) n = n->next;
  return n;
}

void CScriptList::Append(TScriptCommand command) {
  Normalize(command);
  auto* node = new Node{command, m_pLast, nullptr};
  if (m_pLast) m_pLast->next = node;
  else m_pFirst = node;
  m_pLast = node;
}

void CScriptList::Unlink(Node* n) {
  if (n->prev) n->prev->next = n->next;
  else m_pFirst = n->next;
  if (n->next) n->next->prev = n->prev;
  else m_pLast = n->prev;
  delete n;
}

void CScriptList::RemoveAt(int index) {
  if (Node* n = NodeAt(index)) Unlink(n);
}

void CScriptList::Swap(int i, int j) {
  if (i == j) return;
  Node* a = NodeAt(i);
  Node* b = NodeAt(j);
  if (!a || !b) return;
  std::swap(a->command, b->command);
}

int CScriptList::GetCount() const {
  int count = 0;
  for (Node* n = m_pFirst; n; n = n->next) ++count;
  return count;
}

void CScriptList::GetAt(TScriptCommand& command, int index) const {
  Node* n = NodeAt(index);
  if (n) command = n->command;
  else std::memset(&command, 0, sizeof command);
}

void CScriptList::SetAt(int index, TScriptCommand command) {
  Node* n = NodeAt(index);
  if (!n) return;
  Normalize(command);
  n->command = command;
}

BOOL CScriptList::RemoveEmpty() {
  BOOL removed = FALSE;
  Node* n = m_pFirst;
  while (n) {
    Node* next = n->next;
    if (n->command.Command[0] == 0) {
      Unlink(n);
      removed = TRUE;
    }
    n = next;
  }
  return removed;
}

// ---- the script file ---------------------------------------------------------

BOOL CScriptList::Save(const char* path) const {
  if (!path || !*path) return FALSE;
  std::string bytes;
  for (Node* n = m_pFirst; n; n = n->next) {
    bytes += n->command.WaitForEnd ? '+' : '-';
    bytes += n->command.UseCommandProcessor ? '+' : '-';
    bytes += n->command.Command;
    bytes += "\r\n";
  }
  const std::string target = kelpath::ToPosix(path);
  std::string folder = kelpath::FolderOf(target);
  if (folder.empty()) folder = ".";
  std::string temp;
  if (!kelpath::CreateTempFile("." + kelpath::FileNameOf(target) + ".", &temp, folder, ".tmp")) return FALSE;
  int fd = open(temp.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  bool ok = fd >= 0;
  if (ok) {
    struct stat old;
    fchmod(fd, stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777) : 0644);
    ok = WriteAll(fd, bytes) && kelpath::SyncData(fd, temp);
    ok = close(fd) == 0 && ok;
  }
  if (ok) ok = kelpath::RenameIntoPlace(temp, target);
  if (!ok) unlink(temp.c_str());
  return ok ? TRUE : FALSE;
}

BOOL CScriptList::Load(const char* path) {
  if (!path || !*path) return FALSE;
  const std::string name = kelpath::ToPosix(path);
  struct stat st;
  if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return FALSE;
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return FALSE;
  // The list holds what was read before a damaged line; empty lines at the
  // end of the file (what an editor leaves) are no damage.
  CScriptList loaded;
  std::string line;
  int got;
  bool damaged = false;
  bool emptyLine = false;
  while ((got = ReadScriptLine(f, &line)) == 1) {
    if (line.empty()) {
      emptyLine = true;
      continue;
    }
    if (emptyLine || line.size() < 2) {
      damaged = true;
      break;
    }
    TScriptCommand c{};
    c.WaitForEnd = line[0] == '+' ? 1 : 0;
    c.UseCommandProcessor = line[1] == '+' ? 1 : 0;
    std::memcpy(c.Command, line.data() + 2, line.size() - 2);
    loaded.Append(c);
  }
  std::fclose(f);
  std::swap(m_pFirst, loaded.m_pFirst);
  std::swap(m_pLast, loaded.m_pLast);
  return !damaged && got == 0 ? TRUE : FALSE;
}

// ---- one command line for one file -----------------------------------------

BOOL CScriptList::ExpandCommand(int index, char cmdLine[260], BOOL* wait, const char* fileName, const char* folder,
                                const char* title, const char* trackName, const char* trackArtist,
                                const char* category, const char* discArtist, ExpandFailure* failure) const {
  auto fail = [failure](ExpandFailure why) {
    if (failure) *failure = why;
    return BOOL(0);
  };
  Node* node = NodeAt(index);
  if (!node) return fail(ExpandFailure::NoEntry);
  if (!fileName || !*fileName) return fail(ExpandFailure::NoFile);
  auto text = [](const char* s) { return std::string(s ? s : ""); };
  const std::string file = text(fileName);
  const std::string dir = text(folder);

  // The file by its exact name (the platform's file search ignores case and
  // takes wildcards); either separator may end the folder.
  struct stat st;
  if (stat((kelpath::ToPosix(dir) + file).c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    return fail(ExpandFailure::NoFile);

  const TScriptCommand& entry = node->command;
  const bool shell = entry.UseCommandProcessor != 0;
  auto valueOf = [&](char c) -> std::optional<std::string> {
    switch (c) {
      case 'A': case 'a': {
        std::string artist = text(trackArtist);
        return artist.empty() ? text(discArtist) : artist;
      }
      case 'C': case 'c': return text(category);
      case 'N': case 'n': return text(trackName);
      case 'T': case 't': return text(title);
      case 'P': return dir;
      case 'L': case 'S': return file;
      case 'l': case 's': return WithoutLastFour(file);
      default: return std::nullopt;
    }
  };

  std::string line = shell ? kelos::CommandProcessorPrefix() : std::string();
  std::string body;
  ShellPlace shellPlace;
  SplitPlace splitPlace(&body);
  const std::string_view command(entry.Command);
  auto user = [&](size_t i) {
    if (shell) {
      body += command[i];
      shellPlace.Feed(command, i);
    } else {
      splitPlace.User(command[i]);
    }
  };
  for (size_t i = 0; i < command.size(); ++i) {
    if (command[i] != '%') {
      user(i);
      continue;
    }
    if (i + 1 == command.size()) break;  // a trailing "%" is dropped
    const std::optional<std::string> value = valueOf(command[i + 1]);
    if (!value) {
      user(i);
      user(i + 1);
    } else if (shell) {
      if (!shellPlace.Insert(*value, &body)) return fail(ExpandFailure::NotQuotable);
    } else {
      splitPlace.Insert(*value);
    }
    ++i;
  }
  if (!shell) splitPlace.End();
  line += body;
  // Never cut: a line that does not fit is not run.
  if (line.size() > 259) return fail(ExpandFailure::TooLong);
  if (line.find('\0') != std::string::npos) return fail(ExpandFailure::NotQuotable);
  std::memset(cmdLine, 0, 260);
  std::memcpy(cmdLine, line.data(), line.size());
  if (wait) *wait = entry.WaitForEnd;
  if (failure) *failure = ExpandFailure::None;
  return 1;
}
