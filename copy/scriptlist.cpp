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

// ---- quoting for the shell ----------------------------------------------------

using Refusal = CScriptList::ExpandFailure;

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Follows the quoting of the user's own text, character by character, and
// admits a value only where POSIX sh, dash and bash all read it as plain
// text that cannot join with the user's text around it, even when it is
// empty: as a word or a part of one, inside '...', or inside "..." when the
// user's character before it is no "$", no backslash and no variable name.
// Everywhere else the line is refused:
// - right after an active "$" or backslash, or after "$NAME" inside double
//   quotes: the value (or, when it is empty, the text after it) would
//   become the name, a "$'...'" string, or the escaped character; and
//   before a backslash that ends the line (Joins);
// - after a construct that the shell reads a second time or whose inside
//   this does not follow: command substitution, backquotes, "${...}" other
//   than "${NAME}", bash's "$[...]", "((...))", "[[...]]", "$'...'" and
//   "$\"...\"", process substitution and here-documents (ReadAgain);
// - in one word with an unquoted "*", "?" or "[", where the value would be
//   part of a pattern or an array subscript (InPattern).
class ShellPlace {
 public:
  // c is the user's character at position i of command.
  void Feed(std::string_view command, size_t i) {
    const char c = command[i];
    const bool afterDollar = dollar_;
    const bool inName = name_;
    const char prev = prev_;
    dollar_ = name_ = false;
    prev_ = 0;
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
        else if (c == '`') reread_ = true;
        else if (c == '$') Dollar(command, i, false, afterDollar);
        else if ((afterDollar || inName) && IsNameChar(c)) name_ = true;
        return;
      case Bare:
        break;
    }
    switch (c) {
      case '\\': escaped_ = true; break;
      case '\'': place_ = Single; break;
      case '"': place_ = Double; break;
      case '`': reread_ = true; break;
      case '$': Dollar(command, i, true, afterDollar); break;
      case '#':
        // After a construct that this does not follow, a "#" may stand
        // inside it (as in "${X#Y}"): no comment is taken for sure there.
        if (wordStart_ && !reread_) comment_ = true;
        break;
      case '*': case '?': case '[':
        // "[[" is bash's conditional, whose operands may be arithmetic.
        if (c == '[' && prev == '[') reread_ = true;
        if (wordValue_) late_ = Refusal::InPattern;
        wordGlob_ = true;
        prev_ = c;
        break;
      case '(': case '<':
        // "((" is bash's arithmetic command, "<<" a here-document (or
        // bash's here-string), "<(" and ">(" bash's process substitution.
        if (prev == '(' || prev == '<' || prev == '>') reread_ = true;
        [[fallthrough]];
      case ' ': case '\t': case ';': case '&': case '|': case '>': case ')':
        wordStart_ = true;
        wordGlob_ = wordValue_ = false;
        prev_ = c;
        return;
      default:
        if ((afterDollar || inName) && IsNameChar(c)) name_ = true;
        break;
    }
    wordStart_ = false;
  }

  // Appends value quoted for the current place; Refusal::None, or why it
  // cannot stand there.
  Refusal Insert(const std::string& value, std::string* out) {
    // First: a "#" inside a construct that this does not follow starts no
    // comment.
    if (reread_) return Refusal::ReadAgain;
    if (comment_) {
      // Never run; only a line end could end the comment.
      for (char c : value) *out += (c == '\n' || c == '\r') ? ' ' : c;
      return Refusal::None;
    }
    if (escaped_ || dollar_ || (place_ == Double && name_)) return Refusal::Joins;
    if (wordGlob_) return Refusal::InPattern;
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
    name_ = false;
    prev_ = 0;
    wordStart_ = false;
    wordValue_ = true;
    return Refusal::None;
  }

  // A refusal that the user's text after a value gave (a pattern character
  // in the value's word), or Refusal::None.
  Refusal Late() const { return late_; }
  // The line ends in an active backslash: bash drops it when a value
  // before it holds a line end, and keeps it otherwise.
  bool EndsEscaped() const { return escaped_ && !comment_; }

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
    if (afterDollar) return;
    const char next = i + 1 < command.size() ? command[i + 1] : 0;
    if (next == '(' || next == '[' || (bare && (next == '\'' || next == '"'))) {
      reread_ = true;
    } else if (next == '{') {
      size_t j = i + 2;
      while (j < command.size() && IsNameChar(command[j])) ++j;
      if (j == i + 2 || j >= command.size() || command[j] != '}') reread_ = true;
    }
  }

  Place place_ = Bare;
  bool escaped_ = false;    // the user's last character is an active backslash
  bool dollar_ = false;     // ... an active "$" with nothing after it yet
  bool name_ = false;       // ... part of the name after an active "$"
  char prev_ = 0;           // ... this unquoted character ("(", "<", ">", "[")
  bool wordStart_ = true;
  bool comment_ = false;
  bool reread_ = false;     // every later value is refused
  bool wordGlob_ = false;   // the current word holds an unquoted "*", "?" or "["
  bool wordValue_ = false;  // the current word holds a value
  Refusal late_ = Refusal::None;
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
    // The user's backslashes before a value are read as they are before
    // any other character, whatever the value begins with, empty included.
    literalRun_ += userRun_;
    userRun_ = 0;
    const bool open = !quoted_;
    if (open) {
      Emit(2 * literalRun_);
      *out_ += '"';
      literalRun_ = 0;
    }
    for (char c : value) {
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
  m_nCount = 0;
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
  ++m_nCount;
}

void CScriptList::Unlink(Node* n) {
  if (n->prev) n->prev->next = n->next;
  else m_pFirst = n->next;
  if (n->next) n->next->prev = n->prev;
  else m_pLast = n->prev;
  delete n;
  --m_nCount;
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
  std::swap(m_nCount, loaded.m_nCount);
  return !damaged && got == 0 ? TRUE : FALSE;
}

// ---- one command line for one file -----------------------------------------

BOOL CScriptList::ExpandCommand(int index, char cmdLine[260], BOOL* wait, const char* fileName, const char* folder,
                                const char* title, const char* trackName, const char* trackArtist,
                                const char* category, const char* discArtist, ExpandFailure* failure,
                                int* failedAt) const {
  Node* node = NodeAt(index);
  if (!node) {
    if (failure) *failure = ExpandFailure::NoEntry;
    return 0;
  }
  return ExpandEntry(node->command, cmdLine, wait, fileName, folder, title, trackName, trackArtist, category,
                     discArtist, failure, failedAt);
}

BOOL CScriptList::ExpandEntry(const TScriptCommand& entry, char cmdLine[260], BOOL* wait, const char* fileName,
                              const char* folder, const char* title, const char* trackName, const char* trackArtist,
                              const char* category, const char* discArtist, ExpandFailure* failure,
                              int* failedAt) {
  auto fail = [failure](ExpandFailure why) {
    if (failure) *failure = why;
    return BOOL(0);
  };
  if (!fileName || !*fileName) return fail(ExpandFailure::NoFile);
  auto text = [](const char* s) { return std::string(s ? s : ""); };
  const std::string file = text(fileName);
  const std::string dir = text(folder);

  // The file by its exact name (the platform's file search ignores case and
  // takes wildcards); either separator may end the folder.
  struct stat st;
  if (stat((kelpath::ToPosix(dir) + file).c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    return fail(ExpandFailure::NoFile);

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
  const std::string_view command(entry.Command, strnlen(entry.Command, sizeof entry.Command));
  auto user = [&](size_t i) {
    if (shell) {
      body += command[i];
      shellPlace.Feed(command, i);
    } else {
      splitPlace.User(command[i]);
    }
  };
  // The last value's placeholder: a pattern character after it refuses it.
  size_t lastValue = 0;
  bool anyValue = false;
  for (size_t i = 0; i < command.size(); ++i) {
    if (command[i] != '%') {
      user(i);
    } else if (i + 1 == command.size()) {
      break;  // a trailing "%" is dropped
    } else if (const std::optional<std::string> value = valueOf(command[i + 1]); !value) {
      user(i);
      user(++i);
    } else if (shell) {
      const ExpandFailure why = shellPlace.Insert(*value, &body);
      if (why != ExpandFailure::None) {
        if (failedAt) *failedAt = int(i);
        return fail(why);
      }
      lastValue = i++;
      anyValue = true;
    } else {
      splitPlace.Insert(*value);
      ++i;
    }
    if (shellPlace.Late() != ExpandFailure::None) {
      if (failedAt) *failedAt = int(lastValue);
      return fail(shellPlace.Late());
    }
  }
  if (!shell) splitPlace.End();
  if (shell && anyValue && shellPlace.EndsEscaped()) {
    if (failedAt) *failedAt = int(lastValue);
    return fail(ExpandFailure::Joins);
  }
  line += body;
  // Never cut: a line that does not fit is not run.
  if (line.size() > 259) return fail(ExpandFailure::TooLong);
  std::memset(cmdLine, 0, 260);
  std::memcpy(cmdLine, line.data(), line.size());
  if (wait) *wait = entry.WaitForEnd;
  if (failure) *failure = ExpandFailure::None;
  return 1;
}
