// The script: an ordered list of command lines that the copy job runs as
// child processes after each written file, the ".ksc" script file, and the
// expansion of one command line for one written file.
#pragma once
#include <cstdint>

#include "platform/os/win32.h"

// One command; passed and copied by value.
struct TScriptCommand {
  char Command[260];            // the line with placeholders, zero-terminated
  int32_t WaitForEnd;           // nonzero: the copy job waits for the process
  int32_t UseCommandProcessor;  // nonzero: the line runs through the shell
};
static_assert(sizeof(TScriptCommand) == 268, "TScriptCommand is 268 bytes");

// A doubly linked list of heap nodes addressed by 0-based position; the
// list owns its nodes. A copy is a deep copy (a copy job runs its own).
class CScriptList {
 private:
  struct Node {
    TScriptCommand command;
    Node* prev;
    Node* next;
  };

 public:
  CScriptList() = default;
  ~CScriptList();
  CScriptList(const CScriptList& other);
  CScriptList& operator=(const CScriptList& other);

  void RemoveAll();
  // A command is kept up to its first line end and to at most 259 bytes
  // (cut at a character boundary), so that a saved file stays one line per
  // entry.
  void Append(TScriptCommand command);
  void RemoveAt(int index);             // nothing without such an entry
  void Swap(int i, int j);              // contents only; nothing when i == j or one is missing
  int GetCount() const { return m_nCount; }
  // The entry, or an all-zero record without such an entry.
  void GetAt(TScriptCommand& command, int index) const;
  void SetAt(int index, TScriptCommand command);  // nothing without such an entry
  // Removes every entry with an empty command; TRUE when any went.
  BOOL RemoveEmpty();

  // Writes the script file: per entry "+" or "-" for WaitForEnd, "+" or "-"
  // for UseCommandProcessor, the command, CR LF. The file is written under a
  // temporary name in its folder and renamed over the old one, so a failed
  // save leaves the old file as it was.
  BOOL Save(const char* path) const;
  // Replaces the list from a script file; empty lines at its end are
  // skipped. FALSE, with the list unchanged, when the file cannot be
  // opened; FALSE, with the list holding the entries before it, at a line
  // shorter than 2 characters (an empty line followed by more lines
  // included) or longer than 261, a line end or zero byte inside a
  // command, or a read error.
  BOOL Load(const char* path);

  // The entries in order, each visited once: for (const TScriptCommand& c : list).
  class const_iterator {
   public:
    const TScriptCommand& operator*() const { return m_pNode->command; }
    const TScriptCommand* operator->() const { return &m_pNode->command; }
    const_iterator& operator++() {
      m_pNode = m_pNode->next;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return m_pNode == other.m_pNode; }
    bool operator!=(const const_iterator& other) const { return m_pNode != other.m_pNode; }

   private:
    friend class CScriptList;
    explicit const_iterator(const Node* node) : m_pNode(node) {}
    const Node* m_pNode;
  };
  const_iterator begin() const { return const_iterator(m_pFirst); }
  const_iterator end() const { return const_iterator(nullptr); }

  // The command line of entry index for one written file: fileName without
  // folder, folder ending in a separator. 1 = cmdLine holds the line and
  // wait the entry's WaitForEnd; 0 = no command (no such entry, the file is
  // not found under its exact name, the expanded line would not fit 259
  // bytes, or a placeholder stands where the command processor would not
  // read its value as plain text), and cmdLine is left untouched.
  //
  // Placeholders: %A/%a track artist (the disc artist when empty), %C/%c
  // category, %N/%n track name, %T/%t title, %P folder, %L file name, %l
  // file name without its last four characters, %S/%s the same (no short
  // names here). Any other "%x" stays as it is; a trailing "%" is dropped.
  // Values are data. Through the shell a value is quoted for its place and
  // admitted only where POSIX sh, dash and bash alike read it as plain text
  // that cannot join with the text around it, also when it is empty: as a
  // word or part of one, inside '...', or inside "..." not right after "$",
  // a backslash or "$NAME". Any other place refuses the line (Joins: after
  // "$", a backslash or "$NAME" in double quotes, or before a backslash
  // that ends the line; ReadAgain: inside or
  // after a substitution, backquotes, "${...}" other than "${NAME}", bash's
  // arithmetic "$[...]" and "((...))", "[[", "$'...'", "$\"...\"", process
  // substitution or a here-document; InPattern: in one word with an
  // unquoted "*", "?" or "["). Without the shell a value is encoded so that
  // the command-line split keeps it whole inside the argument where it
  // stands, and the user's backslashes are read as written before any
  // other character, whatever the value (empty included) begins with.
  //
  // failure, when given, tells why the result is 0 (None on 1); failedAt,
  // when given, is set on Joins, ReadAgain and InPattern to the position in
  // Command of the "%" of the placeholder that cannot stand where it is.
  enum class ExpandFailure { None, NoEntry, NoFile, TooLong, Joins, ReadAgain, InPattern };
  BOOL ExpandCommand(int index, char cmdLine[260], BOOL* wait, const char* fileName, const char* folder,
                     const char* title, const char* trackName, const char* trackArtist, const char* category,
                     const char* discArtist, ExpandFailure* failure = nullptr, int* failedAt = nullptr) const;
  // The same for an entry at hand (one taken while walking the list).
  static BOOL ExpandEntry(const TScriptCommand& entry, char cmdLine[260], BOOL* wait, const char* fileName,
                          const char* folder, const char* title, const char* trackName, const char* trackArtist,
                          const char* category, const char* discArtist, ExpandFailure* failure = nullptr,
                          int* failedAt = nullptr);

 private:
  Node* NodeAt(int index) const;
  void Unlink(Node* n);  // takes n out of the list and frees it

  Node* m_pFirst = nullptr;
  Node* m_pLast = nullptr;  // so that appending does not walk the list
  int m_nCount = 0;         // so that counting does not either
};
