// The resource compiler: a preprocessor (#include, #define, conditionals)
// that turns the script into tokens with their file and line, and a parser
// that builds the resource table from them.
#include "tools/rc/compiler.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tools/rc/constants.h"

namespace kelrc {
namespace {

using namespace kelres;

struct Error {
  std::string message;  // "file:line: message"
};

enum class Kind { Name, Number, String, Punct, End };

struct Token {
  Kind kind = Kind::End;
  std::string text;  // name, punctuation, or the string's UTF-8 value
  uint32_t number = 0;
  int file = 0;
  int line = 0;
};

bool SameWord(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return i == a.size() && !b[i];
}

bool IsWord(const Token& t, const char* upper) { return t.kind == Kind::Name && SameWord(t.text, upper); }

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  *out = ss.str();
  return true;
}

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a script names (backslashes read as slashes): an absolute path
// as it is, else beside the file that names it, else in the first include
// folder that holds it; empty when none does.
std::string Locate(const std::string& name, const std::string& from,
                   const std::vector<std::string>& includeDirs) {
  std::string n = name;
  for (char& c : n)
    if (c == '\\') c = '/';
  if (!n.empty() && n[0] == '/') return std::ifstream(n) ? n : std::string();
  if (std::ifstream(DirOf(from) + n)) return DirOf(from) + n;
  for (const std::string& dir : includeDirs) {
    std::string p = dir.empty() || dir.back() == '/' ? dir + n : dir + "/" + n;
    if (std::ifstream(p)) return p;
  }
  return std::string();
}

void AppendUtf8(std::string& s, uint32_t cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n < 0 || (n == 1 && c < 0xC2) || i + n >= s.size() + (n ? 0 : 1)) return false;
    for (int k = 1; k <= n; ++k)
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

// ---- scanning ----

class Scanner {
 public:
  Scanner(const std::string& text, int file, std::vector<std::string>* names)
      : s_(text), file_(file), names_(names) {}

  int line() const { return line_; }
  bool Eof() const { return pos_ >= s_.size(); }
  char Peek(size_t k = 0) const { return pos_ + k < s_.size() ? s_[pos_ + k] : '\0'; }

  [[noreturn]] void Fail(const std::string& msg) const {
    throw Error{(*names_)[file_] + ":" + std::to_string(line_) + ": " + msg};
  }

  // Blanks, comments and escaped line ends; stops at a line end.
  void SkipBlanks() {
    for (;;) {
      char c = Peek();
      if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '\\' && (Peek(1) == '\n' || (Peek(1) == '\r' && Peek(2) == '\n'))) {
        pos_ += Peek(1) == '\n' ? 2 : 3;
        ++line_;
      } else if (c == '/' && Peek(1) == '/') {
        while (!Eof() && Peek() != '\n') ++pos_;
      } else if (c == '/' && Peek(1) == '*') {
        int start = line_;
        pos_ += 2;
        while (!Eof() && !(Peek() == '*' && Peek(1) == '/')) {
          if (Peek() == '\n') ++line_;
          ++pos_;
        }
        if (Eof()) {
          line_ = start;
          Fail("unterminated comment");
        }
        pos_ += 2;
      } else {
        return;
      }
    }
  }

  void Skip1() { ++pos_; }
  // To the line end, which stays (a directive's line in a skipped block).
  void NextLineKeep() {
    while (!Eof() && Peek() != '\n') ++pos_;
  }

  // Past the next line end.
  void NextLine() {
    while (!Eof() && Peek() != '\n') ++pos_;
    if (!Eof()) {
      ++pos_;
      ++line_;
    }
  }

  // The rest of the line, raw (for #include <...>).
  std::string UntilChar(char end) {
    std::string r;
    while (!Eof() && Peek() != end && Peek() != '\n') r += s_[pos_++];
    if (Peek() != end) Fail(std::string("missing '") + end + "'");
    ++pos_;
    return r;
  }

  // One token; the caller has skipped blanks and is not at a line end.
  Token Lex() {
    Token t;
    t.file = file_;
    t.line = line_;
    char c = Peek();
    if (c == '"' || ((c == 'L' || c == 'l') && Peek(1) == '"')) {
      bool wide = c != '"';
      pos_ += wide ? 2 : 1;
      t.kind = Kind::String;
      t.text = LexString(wide);
      return t;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t b = pos_;
      while (std::isalnum(static_cast<unsigned char>(Peek())) || Peek() == '_') ++pos_;
      t.kind = Kind::Name;
      t.text = s_.substr(b, pos_ - b);
      return t;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t b = pos_;
      while (std::isalnum(static_cast<unsigned char>(Peek())) || Peek() == '_') ++pos_;
      std::string word = s_.substr(b, pos_ - b);
      t.kind = Kind::Number;
      t.text = word;
      if (!ParseNumber(word, &t.number)) Fail("bad number '" + word + "'");
      return t;
    }
    static const char* const kTwo[] = {"&&", "||", "==", "!=", "<=", ">="};
    for (const char* two : kTwo)
      if (c == two[0] && Peek(1) == two[1]) {
        pos_ += 2;
        t.kind = Kind::Punct;
        t.text = two;
        return t;
      }
    if (std::string(",|&()+-*/~!{}<>").find(c) != std::string::npos) {
      ++pos_;
      t.kind = Kind::Punct;
      t.text = std::string(1, c);
      return t;
    }
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      Fail("unexpected character (code " + std::to_string(static_cast<unsigned char>(c)) + ")");
    Fail(std::string("unexpected character '") + c + "'");
  }

  static bool ParseNumber(std::string w, uint32_t* out) {
    while (!w.empty() && (w.back() == 'L' || w.back() == 'l' || w.back() == 'U' || w.back() == 'u'))
      w.pop_back();
    if (w.empty()) return false;
    uint64_t v = 0;
    size_t i = 0;
    int base = 10;
    if (w.size() > 1 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
      base = 16;
      i = 2;
      if (w.size() == 2) return false;
    }
    for (; i < w.size(); ++i) {
      int d;
      char ch = w[i];
      if (ch >= '0' && ch <= '9')
        d = ch - '0';
      else if (base == 16 && std::isxdigit(static_cast<unsigned char>(ch)))
        d = std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10;
      else
        return false;
      v = v * base + d;
      if (v > 0xFFFFFFFFull) return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
  }

 private:
  std::string LexString(bool wide) {
    std::string r;
    for (;;) {
      if (Eof() || Peek() == '\n') Fail("unterminated string");
      char c = s_[pos_++];
      if (c == '"') {
        if (Peek() == '"') {
          r += '"';
          ++pos_;
          continue;
        }
        break;
      }
      if (c != '\\') {
        r += c;
        continue;
      }
      if (Eof() || Peek() == '\n') Fail("unterminated string");
      char e = s_[pos_++];
      switch (e) {
        case 'n': r += '\n'; break;
        case 't': r += '\t'; break;
        case 'r': r += '\r'; break;
        case 'a': r += '\a'; break;
        case 'b': r += '\b'; break;
        case 'f': r += '\f'; break;
        case 'v': r += '\v'; break;
        case '\\': r += '\\'; break;
        case '"': r += '"'; break;
        case '\'': r += '\''; break;
        case '?': r += '?'; break;
        case 'x': case 'X': {
          uint32_t v = 0;
          int n = 0;
          while (n < (wide ? 4 : 2) && std::isxdigit(static_cast<unsigned char>(Peek()))) {
            char h = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[pos_++])));
            v = v * 16 + (h <= '9' ? h - '0' : h - 'a' + 10);
            ++n;
          }
          if (!n) Fail("bad \\x escape in string");
          AppendUtf8(r, v);
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            uint32_t v = e - '0';
            for (int n = 1; n < 3 && Peek() >= '0' && Peek() <= '7'; ++n) v = v * 8 + (s_[pos_++] - '0');
            AppendUtf8(r, v);
          } else {
            r += '\\';
            r += e;
          }
      }
    }
    if (!ValidUtf8(r)) Fail("string is not valid UTF-8");
    return r;
  }

  const std::string& s_;
  size_t pos_ = 0;
  int file_;
  int line_ = 1;
  std::vector<std::string>* names_;
};

// ---- expressions over a token list ----

class Eval {
 public:
  using Resolve = uint32_t (*)(const Token&, void*);
  Eval(const std::vector<Token>& t, size_t* pos, Resolve resolve, void* ctx, std::vector<std::string>* names)
      : t_(t), p_(*pos), resolve_(resolve), ctx_(ctx), names_(names) {}

  uint32_t Expr() { return LogOr(); }
  uint32_t Or() {
    uint32_t v = AndE();
    while (Take("|")) v |= AndE();
    return v;
  }
  // A style: terms joined by '|'; "NOT term" clears the term's bits.
  uint32_t Style(uint32_t base) {
    uint32_t v = base;
    for (;;) {
      if (IsWord(Cur(), "NOT")) {
        ++p_;
        v &= ~AndE();
      } else {
        v |= AndE();
      }
      if (!Is("|")) return v;
      ++p_;
    }
  }
  [[noreturn]] void Fail(const Token& at, const std::string& msg) {
    throw Error{(*names_)[at.file] + ":" + std::to_string(at.line) + ": " + msg};
  }
  const Token& Cur() const { return t_[p_]; }

 private:
  bool Is(const char* p) const { return Cur().kind == Kind::Punct && Cur().text == p; }
  // Steps over the operator p when it comes next.
  bool Take(const char* p) {
    if (!Is(p)) return false;
    ++p_;
    return true;
  }
  static int32_t Signed(uint32_t v) { return static_cast<int32_t>(v); }
  uint32_t LogOr() {
    uint32_t v = LogAnd();
    while (Take("||")) {
      uint32_t r = LogAnd();
      v = (v || r) ? 1 : 0;
    }
    return v;
  }
  uint32_t LogAnd() {
    uint32_t v = Or();
    while (Take("&&")) {
      uint32_t r = Or();
      v = (v && r) ? 1 : 0;
    }
    return v;
  }
  uint32_t AndE() {
    uint32_t v = Cmp();
    while (Take("&")) v &= Cmp();
    return v;
  }
  uint32_t Cmp() {
    uint32_t v = Add();
    for (;;) {
      if (Take("=="))
        v = v == Add();
      else if (Take("!="))
        v = v != Add();
      else if (Take("<"))
        v = Signed(v) < Signed(Add());
      else if (Take(">"))
        v = Signed(v) > Signed(Add());
      else if (Take("<="))
        v = Signed(v) <= Signed(Add());
      else if (Take(">="))
        v = Signed(v) >= Signed(Add());
      else
        return v;
    }
  }
  uint32_t Add() {
    uint32_t v = Mul();
    for (;;) {
      if (Take("+"))
        v += Mul();
      else if (Take("-"))
        v -= Mul();
      else
        return v;
    }
  }
  uint32_t Mul() {
    uint32_t v = Unary();
    for (;;) {
      const Token& at = Cur();
      if (Take("*")) {
        v *= Unary();
      } else if (Take("/")) {
        uint32_t d = Unary();
        if (!d) Fail(at, "division by zero");
        // The one signed quotient that does not fit in 32 bits.
        if (v == 0x80000000u && d == 0xFFFFFFFFu) Fail(at, "-2147483648 / -1 is out of range");
        v = static_cast<uint32_t>(static_cast<int32_t>(v) / static_cast<int32_t>(d));
      } else {
        return v;
      }
    }
  }
  // Every nesting (a parenthesis, a sign, a negation) passes through here;
  // a bound on it keeps a hostile script from exhausting the stack.
  uint32_t Unary() {
    const Token& t = Cur();
    if (depth_ >= kMaxNesting) Fail(t, "expression nested more than " + std::to_string(kMaxNesting) + " deep");
    ++depth_;
    struct Leave {
      int& d;
      ~Leave() { --d; }
    } leave{depth_};
    if (Take("-")) return 0u - Unary();
    if (Is("~") || IsWord(t, "NOT")) {
      ++p_;
      return ~Unary();
    }
    if (Take("!")) return Unary() ? 0 : 1;
    if (Take("+")) return Unary();
    if (Take("(")) {
      uint32_t v = Expr();
      if (!Take(")")) Fail(Cur(), "missing ')'");
      return v;
    }
    if (t.kind == Kind::Number) {
      ++p_;
      return t.number;
    }
    if (t.kind == Kind::Name) {
      ++p_;
      return resolve_(t, ctx_);
    }
    if (t.kind == Kind::End) Fail(t, "unexpected end of file, expected a number");
    Fail(t, "expected a number, found '" + t.text + "'");
  }

  static constexpr int kMaxNesting = 256;

  const std::vector<Token>& t_;
  size_t& p_;
  Resolve resolve_;
  void* ctx_;
  std::vector<std::string>* names_;
  int depth_ = 0;
};

// ---- the preprocessor ----

class Preprocessor {
 public:
  Preprocessor(const Options& opt, std::vector<std::string>* names, std::vector<std::string>* deps)
      : opt_(opt), names_(names), deps_(deps) {
    names_->push_back("<command line>");
    for (const auto& [name, value] : opt.defines) {
      Scanner sc(value, 0, names_);
      macros_[name] = LineTokens(sc);
    }
  }

  std::vector<Token> out;

  void RunFile(const std::string& path, const std::string& text, int depth) {
    int file = static_cast<int>(names_->size());
    names_->push_back(path);
    size_t ext = path.rfind('.');
    std::string suffix = ext == std::string::npos ? "" : path.substr(ext);
    bool header = SameWord(suffix, ".H") || SameWord(suffix, ".HPP");
    Scanner sc(text, file, names_);
    size_t condBase = conds_.size();
    bool lineStart = true;
    for (;;) {
      sc.SkipBlanks();
      if (sc.Eof()) break;
      if (sc.Peek() == '\n') {
        sc.NextLine();
        lineStart = true;
        continue;
      }
      if (lineStart && sc.Peek() == '#') {
        Directive(sc, path, depth, condBase);
        lineStart = true;
        continue;
      }
      lineStart = false;
      if (!Active() || header) {  // a header's declarations are not ours
        sc.NextLine();
        lineStart = true;
        continue;
      }
      std::set<std::string> busy;
      Emit(sc.Lex(), busy);
    }
    if (conds_.size() > condBase)
      throw Error{path + ":" + std::to_string(conds_.back().line) + ": #if without #endif"};
  }

 private:
  struct Cond {
    bool active;  // this branch is taken
    bool taken;   // some branch was taken
    bool parent;  // the enclosing block is active
    bool sawElse;
    int line;
  };

  bool Active() const { return conds_.empty() || (conds_.back().active && conds_.back().parent); }

  static std::vector<Token> LineTokens(Scanner& sc) {
    std::vector<Token> r;
    for (sc.SkipBlanks(); !sc.Eof() && sc.Peek() != '\n'; sc.SkipBlanks()) r.push_back(sc.Lex());
    return r;
  }

  // A name's expansion is bounded in depth (a chain of macros, each naming
  // the next) and in size (macros that each name the one before twice grow
  // as powers of two), so that no script can exhaust the stack or memory.
  static constexpr size_t kMaxMacroDepth = 256;
  static constexpr size_t kMaxExpansion = 65536;
  static constexpr size_t kMaxTokens = size_t(1) << 21;  // the whole script, includes and expansions
  size_t total_ = 0;

  void Emit(Token t, std::set<std::string>& busy, std::vector<Token>* to = nullptr) {
    if (!to) to = &out;
    size_t budget = kMaxExpansion;
    const Token origin = t;
    Expand(std::move(t), busy, to, origin, &budget);
  }

  void Expand(Token t, std::set<std::string>& busy, std::vector<Token>* to, const Token& origin, size_t* budget) {
    if (t.kind == Kind::Name) {
      auto it = macros_.find(t.text);
      if (it != macros_.end() && !busy.count(t.text)) {
        if (busy.size() >= kMaxMacroDepth)
          Fail(origin, "macro '" + origin.text + "' nests more than " + std::to_string(kMaxMacroDepth) + " deep");
        busy.insert(t.text);
        for (Token b : it->second) {
          b.file = t.file;
          b.line = t.line;
          Expand(b, busy, to, origin, budget);
        }
        busy.erase(t.text);
        return;
      }
    }
    if (*budget == 0)
      Fail(origin, "macro '" + origin.text + "' expands to more than " + std::to_string(kMaxExpansion) + " tokens");
    --*budget;
    if (++total_ > kMaxTokens)
      Fail(origin, "the script expands to more than " + std::to_string(kMaxTokens) + " tokens");
    to->push_back(std::move(t));
  }


  bool EvalIf(std::vector<Token> toks, const Token& at) {
    // defined(NAME) and defined NAME first, then macros, then the value.
    std::vector<Token> pre;
    for (size_t i = 0; i < toks.size(); ++i) {
      if (IsWord(toks[i], "DEFINED") && toks[i].text == "defined") {
        size_t j = i + 1;
        bool paren = j < toks.size() && toks[j].text == "(";
        if (paren) ++j;
        if (j >= toks.size() || toks[j].kind != Kind::Name) Fail(at, "bad defined() in #if");
        Token n = toks[j];
        n.kind = Kind::Number;
        n.number = macros_.count(toks[j].text) ? 1 : 0;
        pre.push_back(n);
        i = j;
        if (paren) {
          if (i + 1 >= toks.size() || toks[i + 1].text != ")") Fail(at, "bad defined() in #if");
          ++i;
        }
      } else {
        pre.push_back(toks[i]);
      }
    }
    std::vector<Token> expanded;
    for (Token& t : pre) {
      std::set<std::string> busy;
      Emit(t, busy, &expanded);
    }
    Token end;
    end.file = at.file;
    end.line = at.line;
    expanded.push_back(end);
    size_t pos = 0;
    Eval e(expanded, &pos, [](const Token&, void*) -> uint32_t { return 0; }, nullptr, names_);
    uint32_t v = e.Expr();
    if (expanded[pos].kind != Kind::End) Fail(expanded[pos], "unexpected '" + expanded[pos].text + "' in #if");
    return v != 0;
  }

  [[noreturn]] void Fail(const Token& at, const std::string& msg) const {
    throw Error{(*names_)[at.file] + ":" + std::to_string(at.line) + ": " + msg};
  }

  void Directive(Scanner& sc, const std::string& path, int depth, size_t condBase) {
    int line = sc.line();
    sc.Skip1();  // '#'
    sc.SkipBlanks();
    if (sc.Eof() || sc.Peek() == '\n') return;  // a lone '#'
    Token name = sc.Lex();
    if (name.kind != Kind::Name) Fail(name, "bad preprocessor directive");
    const std::string& d = name.text;
    bool active = Active();
    if (d == "ifdef" || d == "ifndef" || d == "if") {
      bool v = false;
      if (active) {
        std::vector<Token> t = LineTokens(sc);
        if (d == "if") {
          v = EvalIf(t, name);
        } else {
          if (t.size() != 1 || t[0].kind != Kind::Name) Fail(name, "#" + d + " needs one name");
          v = macros_.count(t[0].text) == (d == "ifdef" ? 1u : 0u);
        }
      } else {
        sc.NextLineKeep();
      }
      conds_.push_back(Cond{v, v, active, false, line});
      return;
    }
    if (d == "elif" || d == "else" || d == "endif") {
      if (conds_.size() <= condBase) Fail(name, "#" + d + " without #if");
      Cond& c = conds_.back();
      if (d == "endif") {
        conds_.pop_back();
        LineTokens(sc);
        return;
      }
      if (c.sawElse) Fail(name, "#" + d + " after #else");
      if (d == "else") {
        c.sawElse = true;
        c.active = !c.taken;
        c.taken = true;
        LineTokens(sc);
      } else {
        std::vector<Token> t = LineTokens(sc);
        bool v = !c.taken && c.parent && EvalIf(t, name);
        c.active = v;
        c.taken = c.taken || v;
      }
      return;
    }
    if (!active) {
      sc.NextLineKeep();
      return;
    }
    if (d == "include") {
      sc.SkipBlanks();
      std::string file;
      if (sc.Peek() == '<') {
        sc.Skip1();
        file = sc.UntilChar('>');
      } else {
        Token f = sc.Lex();
        if (f.kind != Kind::String) Fail(name, "#include needs a file name");
        file = f.text;
      }
      LineTokens(sc);
      std::string found = Locate(file, path, opt_.includeDirs);
      std::string text;
      if (found.empty() || !ReadFile(found, &text)) Fail(name, "cannot open include file '" + file + "'");
      if (depth >= 32) Fail(name, "includes nested too deeply");
      deps_->push_back(found);
      RunFile(found, text, depth + 1);
      return;
    }
    if (d == "define") {
      sc.SkipBlanks();
      Token n = sc.Lex();
      if (n.kind != Kind::Name) Fail(name, "#define needs a name");
      if (sc.Peek() == '(') Fail(name, "macros with arguments are not handled");
      macros_[n.text] = LineTokens(sc);
      return;
    }
    if (d == "undef") {
      std::vector<Token> t = LineTokens(sc);
      if (t.size() != 1 || t[0].kind != Kind::Name) Fail(name, "#undef needs one name");
      macros_.erase(t[0].text);
      return;
    }
    if (d == "pragma") {
      sc.NextLineKeep();
      return;
    }
    if (d == "error") {
      std::vector<Token> t = LineTokens(sc);
      std::string msg;
      for (const Token& k : t) msg += (msg.empty() ? "" : " ") + k.text;
      Fail(name, "#error " + msg);
    }
    Fail(name, "unknown preprocessor directive '#" + d + "'");
  }

  const Options& opt_;
  std::vector<std::string>* names_;
  std::vector<std::string>* deps_;
  std::map<std::string, std::vector<Token>> macros_;
  std::vector<Cond> conds_;
};

// ---- the parser ----

struct ControlKind {
  const char* word;
  const char* className;
  uint32_t style;  // besides WS_CHILD | WS_VISIBLE
  bool hasText;
  bool styleIsDefault = false;  // style holds only when the statement gives none
};

constexpr uint32_t kChild = 0x40000000, kVisible = 0x10000000, kTabStop = 0x00010000, kGroup = 0x00020000,
                   kBorder = 0x00800000;

constexpr ControlKind kControls[] = {
    {"LTEXT", "STATIC", 0x0 | kGroup, true},          {"RTEXT", "STATIC", 0x2 | kGroup, true},
    {"CTEXT", "STATIC", 0x1 | kGroup, true},          {"PUSHBUTTON", "BUTTON", 0x0 | kTabStop, true},
    {"DEFPUSHBUTTON", "BUTTON", 0x1 | kTabStop, true}, {"GROUPBOX", "BUTTON", 0x7, true},
    {"CHECKBOX", "BUTTON", 0x2 | kTabStop, true},     {"AUTOCHECKBOX", "BUTTON", 0x3 | kTabStop, true},
    {"RADIOBUTTON", "BUTTON", 0x4, true},             {"AUTORADIOBUTTON", "BUTTON", 0x9, true},
    {"EDITTEXT", "EDIT", 0x0 | kBorder | kTabStop, false}, {"COMBOBOX", "COMBOBOX", 0x1 | kTabStop, false, true},
    {"LISTBOX", "LISTBOX", 0x1 | kBorder, false},    {"SCROLLBAR", "SCROLLBAR", 0x0, false},
};

const char* const kPredefinedClasses[] = {"BUTTON", "EDIT", "STATIC", "LISTBOX", "SCROLLBAR", "COMBOBOX"};

class Parser {
 public:
  Parser(std::vector<Token> tokens, std::vector<std::string>* names, const Options& opt, Result* result)
      : t_(std::move(tokens)), names_(names), opt_(opt), result_(result) {}

  void Run() {
    while (Cur().kind != Kind::End) Statement();
  }

 private:
  const Token& Cur() const { return t_[p_]; }
  const Token& Next() {
    const Token& t = t_[p_];
    if (t.kind != Kind::End) ++p_;
    return t;
  }
  bool IsPunct(const char* p) const { return Cur().kind == Kind::Punct && Cur().text == p; }

  [[noreturn]] void Fail(const Token& at, const std::string& msg) const {
    throw Error{(*names_)[at.file] + ":" + std::to_string(at.line) + ": " + msg};
  }
  static std::string Show(const Token& t) { return t.kind == Kind::End ? "end of file" : "'" + t.text + "'"; }

  static uint32_t Resolve(const Token& t, void* self) {
    if (auto v = LookupConstant(t.text)) return *v;
    static_cast<Parser*>(self)->Fail(t, "unknown name '" + t.text + "'");
  }
  uint32_t Expr() {
    Eval e(t_, &p_, &Parser::Resolve, this, names_);
    return e.Expr();
  }
  // A value inside a comma-separated list: '|' joins, no comparisons.
  uint32_t Value() {
    Eval e(t_, &p_, &Parser::Resolve, this, names_);
    return e.Or();
  }
  uint32_t Style(uint32_t base) {
    Eval e(t_, &p_, &Parser::Resolve, this, names_);
    return e.Style(base);
  }
  int Int() { return static_cast<int>(static_cast<int32_t>(Value())); }

  std::string Str() {
    if (Cur().kind != Kind::String) Fail(Cur(), "expected a string in quotes, found " + Show(Cur()));
    return Next().text;
  }
  void Comma() {
    if (!IsPunct(",")) Fail(Cur(), "expected ',', found " + Show(Cur()));
    ++p_;
  }
  bool OptComma() {
    if (!IsPunct(",")) return false;
    ++p_;
    return true;
  }
  void Begin() {
    if (IsWord(Cur(), "BEGIN") || IsPunct("{")) {
      ++p_;
      return;
    }
    Fail(Cur(), "expected BEGIN, found " + Show(Cur()));
  }
  // True at END or '}' (consumed); an end of file is an error.
  bool AtEnd() {
    if (IsWord(Cur(), "END") || IsPunct("}")) {
      ++p_;
      return true;
    }
    if (Cur().kind == Kind::End) Fail(Cur(), "missing END");
    return false;
  }
  void MemoryOptions() {
    static const char* const kWords[] = {"DISCARDABLE", "MOVEABLE", "FIXED",  "PURE",     "IMPURE",
                                         "PRELOAD",     "LOADONCALL", "SHARED", "NONSHARED"};
    for (bool again = true; again;) {
      again = false;
      for (const char* w : kWords)
        if (IsWord(Cur(), w)) {
          ++p_;
          again = true;
        }
    }
  }
  // LANGUAGE, CHARACTERISTICS and VERSION before a block: read and dropped.
  bool CommonStatement() {
    if (IsWord(Cur(), "LANGUAGE")) {
      ++p_;
      Value();
      Comma();
      Value();
      return true;
    }
    if (IsWord(Cur(), "CHARACTERISTICS") || IsWord(Cur(), "VERSION")) {
      ++p_;
      Value();
      return true;
    }
    return false;
  }

  ResId NameOf(const Token& t) {
    if (t.kind == Kind::Number) return ResId(t.number);
    if (t.kind == Kind::String || t.kind == Kind::Name) return ResId(t.text);
    Fail(t, "expected a resource name or number, found " + Show(t));
  }
  static std::string Describe(const ResId& id) { return id.IsName() ? "'" + id.name + "'" : std::to_string(id.id); }

  void Statement() {
    if (CommonStatement()) return;
    if (IsWord(Cur(), "STRINGTABLE")) {
      ++p_;
      StringTable();
      return;
    }
    const Token& nameTok = Next();
    if (nameTok.kind == Kind::Punct) Fail(nameTok, "unexpected '" + nameTok.text + "'");
    ResId id = NameOf(nameTok);
    const Token& type = Next();
    if (type.kind != Kind::Name) {
      if (nameTok.kind == Kind::Name) Fail(nameTok, "unknown keyword '" + nameTok.text + "'");
      Fail(type, "expected a resource type, found " + Show(type));
    }
    if (IsWord(type, "MENU") || IsWord(type, "MENUEX")) {
      Menu(id, type, IsWord(type, "MENUEX"));
    } else if (IsWord(type, "ACCELERATORS")) {
      Accelerators(id, type);
    } else if (IsWord(type, "DIALOG") || IsWord(type, "DIALOGEX")) {
      Dialog(id, type, IsWord(type, "DIALOGEX"));
    } else if (IsWord(type, "TOOLBAR")) {
      Toolbar(id, type);
    } else if (IsWord(type, "BITMAP") || IsWord(type, "ICON") || IsWord(type, "CURSOR")) {
      ImageFile(id, type);
    } else if (IsWord(type, "VERSIONINFO")) {
      Version(id, type);
    } else if (IsWord(type, "BEGIN") && nameTok.kind == Kind::Name) {
      Fail(nameTok, "unknown keyword '" + nameTok.text + "'");
    } else {
      Fail(type, "unknown resource type '" + type.text + "'");
    }
  }

  void StringTable() {
    MemoryOptions();
    while (CommonStatement()) {
    }
    Begin();
    while (!AtEnd()) {
      const Token& at = Cur();
      uint32_t id = Value();
      OptComma();
      std::string s = Str();
      if (id > 0xFFFF) Fail(at, "string id " + std::to_string(id) + " out of range");
      if (!result_->table.AddString(id, std::move(s))) Fail(at, "duplicate string id " + std::to_string(id));
    }
  }

  // ---- menus ----

  void Menu(const ResId& id, const Token& at, bool ex) {
    MemoryOptions();
    while (CommonStatement()) {
    }
    MenuTemplate m;
    Items(&m.items, ex, 0);
    if (!result_->table.AddMenu(id, std::move(m))) Fail(at, "duplicate MENU " + Describe(id));
  }

  uint32_t ClassicOptions() {
    uint32_t flags = 0;
    for (;;) {
      bool comma = OptComma();
      const Token& t = Cur();
      uint32_t f = IsWord(t, "GRAYED")         ? MF_GRAYED
                   : IsWord(t, "INACTIVE")     ? MF_DISABLED
                   : IsWord(t, "CHECKED")      ? MF_CHECKED
                   : IsWord(t, "MENUBARBREAK") ? MF_MENUBARBREAK
                   : IsWord(t, "MENUBREAK")    ? MF_MENUBREAK
                   : IsWord(t, "HELP")         ? MF_HELP
                                               : 0;
      if (!f) {
        if (comma) Fail(t, "unknown menu option " + Show(t));
        return flags;
      }
      ++p_;
      flags |= f;
    }
  }

  // MENUEX: [, id [, type [, state [, helpid]]]], empty fields allowed.
  void ExFields(MenuItem* item, bool popup) {
    uint32_t fields[4] = {0, 0, 0, 0};
    for (int i = 0; i < (popup ? 4 : 3) && IsPunct(","); ++i) {
      ++p_;
      if (!IsPunct(",") && !IsWord(Cur(), "BEGIN") && !IsPunct("{") && !IsWord(Cur(), "MENUITEM") &&
          !IsWord(Cur(), "POPUP") && !IsWord(Cur(), "END") && !IsPunct("}"))
        fields[i] = Value();
    }
    item->id = fields[0];
    item->flags |= (fields[1] & (MF_SEPARATOR | MF_MENUBARBREAK | MF_MENUBREAK | MF_HELP)) |
                   (fields[2] & (MF_GRAYED | MF_DISABLED | MF_CHECKED));
  }

  void Items(std::vector<MenuItem>* items, bool ex, int depth) {
    Begin();
    while (!AtEnd()) {
      const Token& kw = Next();
      MenuItem item;
      if (IsWord(kw, "MENUITEM")) {
        if (IsWord(Cur(), "SEPARATOR")) {
          ++p_;
          item.flags = MF_SEPARATOR;
        } else {
          item.text = Str();
          if (ex) {
            ExFields(&item, false);
          } else {
            Comma();
            item.id = Value();
            item.flags = ClassicOptions();
          }
        }
      } else if (IsWord(kw, "POPUP")) {
        if (depth > 8) Fail(kw, "menus nested too deeply");
        item.text = Str();
        if (ex)
          ExFields(&item, true);
        else
          item.flags = ClassicOptions();
        item.flags |= MF_POPUP;
        Items(&item.children, ex, depth + 1);
      } else {
        Fail(kw, "unknown menu statement " + Show(kw));
      }
      items->push_back(std::move(item));
    }
  }

  // ---- accelerators ----

  void Accelerators(const ResId& id, const Token& at) {
    MemoryOptions();
    while (CommonStatement()) {
    }
    AcceleratorTable table;
    Begin();
    while (!AtEnd()) {
      const Token& ev = Cur();
      Accelerator a;
      bool caret = false;
      uint32_t key;
      if (ev.kind == Kind::String) {
        std::string s = Next().text;
        if (s.size() == 2 && s[0] == '^' && std::isalpha(static_cast<unsigned char>(s[1]))) {
          key = static_cast<uint32_t>(std::toupper(static_cast<unsigned char>(s[1])) - 'A' + 1);
          caret = true;
        } else if (s.size() == 1) {
          key = static_cast<unsigned char>(s[0]);
        } else {
          Fail(ev, "bad accelerator key \"" + s + "\"");
        }
      } else {
        key = Value();
      }
      Comma();
      a.command = Value();
      while (OptComma()) {
        const Token& o = Cur();
        uint16_t f = IsWord(o, "VIRTKEY")    ? FVIRTKEY
                     : IsWord(o, "NOINVERT") ? FNOINVERT
                     : IsWord(o, "SHIFT")    ? FSHIFT
                     : IsWord(o, "CONTROL")  ? FCONTROL
                     : IsWord(o, "ALT")      ? FALT
                                             : 0;
        if (!f && !IsWord(o, "ASCII")) Fail(o, "unknown accelerator option " + Show(o));
        ++p_;
        a.flags |= f;
      }
      if ((a.flags & FVIRTKEY) && ev.kind == Kind::String) {
        if (caret) Fail(ev, "a \"^\" key cannot be VIRTKEY");
        key = static_cast<uint32_t>(std::toupper(static_cast<int>(key)));
      }
      if (key > 0xFFFF) Fail(ev, "accelerator key out of range");
      a.key = static_cast<uint16_t>(key);
      table.entries.push_back(a);
    }
    if (!result_->table.AddAccelerators(id, std::move(table))) Fail(at, "duplicate ACCELERATORS " + Describe(id));
  }

  // ---- dialogs ----

  std::string ControlText() {
    const Token& t = Next();
    if (t.kind == Kind::String || t.kind == Kind::Name) return t.text;
    if (t.kind == Kind::Number) return "#" + std::to_string(t.number);
    Fail(t, "expected a control text, found " + Show(t));
  }

  void Trailer(DialogControl* c, uint32_t base, bool withStyle) {
    if (withStyle && OptComma()) c->style = Style(base);
    if (OptComma()) c->exStyle = Style(0);
    if (OptComma()) c->helpId = Value();
  }

  void Rect(DialogControl* c) {
    c->x = Int();
    Comma();
    c->y = Int();
    Comma();
    c->cx = Int();
    Comma();
    c->cy = Int();
  }

  DialogControl Control(const Token& kw) {
    DialogControl c;
    if (IsWord(kw, "CONTROL")) {
      c.text = ControlText();
      Comma();
      c.id = Value();
      Comma();
      const Token& cls = Next();
      if (cls.kind != Kind::String && cls.kind != Kind::Name) Fail(cls, "expected a control class");
      c.className = cls.text;
      bool predefined = false;
      for (const char* p : kPredefinedClasses)
        if (SameWord(cls.text, p)) {
          c.className = p;
          predefined = true;
        }
      if (cls.kind == Kind::Name && !predefined) Fail(cls, "unknown control class '" + cls.text + "'");
      Comma();
      c.style = Style(kChild | kVisible);
      Comma();
      Rect(&c);
      Trailer(&c, 0, false);
      return c;
    }
    if (IsWord(kw, "ICON")) {
      c.className = "STATIC";
      c.text = ControlText();
      Comma();
      c.id = Value();
      Comma();
      c.x = Int();
      Comma();
      c.y = Int();
      c.style = kChild | kVisible | 0x3;  // SS_ICON
      if (OptComma()) {
        c.cx = Int();
        Comma();
        c.cy = Int();
        Trailer(&c, c.style, true);
      }
      return c;
    }
    for (const ControlKind& k : kControls) {
      if (!IsWord(kw, k.word)) continue;
      c.className = k.className;
      if (k.hasText) {
        c.text = ControlText();
        Comma();
      }
      c.id = Value();
      Comma();
      Rect(&c);
      c.style = kChild | kVisible | k.style;
      // COMBOBOX's CBS_SIMPLE | WS_TABSTOP is a default: a given style replaces it, or CBS_SIMPLE
      // would turn every CBS_DROPDOWN into CBS_DROPDOWNLIST.
      Trailer(&c, k.styleIsDefault ? kChild | kVisible : c.style, true);
      return c;
    }
    Fail(kw, "unknown control " + Show(kw));
  }

  void Dialog(const ResId& id, const Token& at, bool ex) {
    MemoryOptions();
    DialogTemplate d;
    d.extended = ex;
    d.x = Int();
    Comma();
    d.y = Int();
    Comma();
    d.cx = Int();
    Comma();
    d.cy = Int();
    if (ex && OptComma()) Value();  // the dialog's help id
    d.style = 0x80000000 | kBorder | 0x00080000;  // WS_POPUP | WS_BORDER | WS_SYSMENU
    bool caption = false, font = false;
    while (!IsWord(Cur(), "BEGIN") && !IsPunct("{")) {
      const Token& s = Cur();
      if (CommonStatement()) continue;
      ++p_;
      if (IsWord(s, "STYLE")) {
        d.style = Style(0);
      } else if (IsWord(s, "EXSTYLE")) {
        d.exStyle = Style(0);
      } else if (IsWord(s, "CAPTION")) {
        d.caption = Str();
        caption = true;
      } else if (IsWord(s, "FONT")) {
        d.fontSize = Int();
        Comma();
        d.fontName = Str();
        font = true;
        if (ex && OptComma()) {
          d.fontWeight = Int();
          if (OptComma()) {
            d.fontItalic = Value() != 0;
            if (OptComma()) Value();  // character set
          }
        }
      } else if (IsWord(s, "MENU")) {
        d.menu = NameOf(Next());
      } else if (IsWord(s, "CLASS")) {
        const Token& c = Next();
        if (c.kind != Kind::String && c.kind != Kind::Name) Fail(c, "expected a class name");
        d.className = c.text;
      } else if (s.kind == Kind::End) {
        Fail(s, "missing BEGIN");
      } else {
        Fail(s, "unknown dialog statement " + Show(s));
      }
    }
    if (caption) d.style |= 0x00C00000;  // WS_CAPTION
    if (font) d.style |= 0x40;           // DS_SETFONT
    Begin();
    while (!AtEnd()) d.controls.push_back(Control(Next()));
    if (!result_->table.AddDialog(id, std::move(d))) Fail(at, "duplicate DIALOG " + Describe(id));
  }

  // ---- toolbars, images, version ----

  void Toolbar(const ResId& id, const Token& at) {
    MemoryOptions();
    ToolbarResource tb;
    tb.buttonWidth = Int();
    Comma();
    tb.buttonHeight = Int();
    Begin();
    while (!AtEnd()) {
      const Token& kw = Next();
      if (IsWord(kw, "BUTTON"))
        tb.buttons.push_back(Value());
      else if (IsWord(kw, "SEPARATOR"))
        tb.buttons.push_back(0);
      else
        Fail(kw, "unknown toolbar statement " + Show(kw));
    }
    if (!result_->table.AddToolbar(id, std::move(tb))) Fail(at, "duplicate TOOLBAR " + Describe(id));
  }


  void ImageFile(const ResId& id, const Token& type) {
    MemoryOptions();
    const Token& f = Cur();
    if (f.kind != Kind::String) Fail(f, "expected a file name in quotes, found " + Show(f));
    ++p_;
    std::string path = Locate(f.text, (*names_)[f.file], opt_.includeDirs);
    std::string data;
    if (path.empty() || !ReadFile(path, &data)) Fail(f, "cannot open file '" + f.text + "'");
    result_->dependencies.push_back(path);
    Image im;
    std::string err;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    bool bitmap = IsWord(type, "BITMAP");
    if (!(bitmap ? DecodeBmp(bytes, data.size(), &im, &err) : DecodeIco(bytes, data.size(), &im, &err)))
      Fail(f, "'" + f.text + "': " + err);
    bool added = bitmap                  ? result_->table.AddBitmap(id, std::move(im))
                 : IsWord(type, "ICON") ? result_->table.AddIcon(id, std::move(im))
                                        : result_->table.AddCursor(id, std::move(im));
    if (!added) Fail(type, "duplicate " + std::string(bitmap ? "BITMAP" : IsWord(type, "ICON") ? "ICON" : "CURSOR") +
                               " " + Describe(id));
  }

  void Version(const ResId& id, const Token& at) {
    VersionInfo v;
    bool langSeen = false;
    auto numbers = [&](uint16_t* out) {
      for (int i = 0; i < 4; ++i) {
        if (i && !OptComma()) break;
        out[i] = static_cast<uint16_t>(Value());
      }
    };
    while (!IsWord(Cur(), "BEGIN") && !IsPunct("{")) {
      const Token& s = Next();
      if (IsWord(s, "FILEVERSION")) {
        numbers(v.fileVersion);
      } else if (IsWord(s, "PRODUCTVERSION")) {
        numbers(v.productVersion);
      } else if (IsWord(s, "FILEFLAGSMASK") || IsWord(s, "FILEFLAGS") || IsWord(s, "FILEOS") ||
                 IsWord(s, "FILETYPE") || IsWord(s, "FILESUBTYPE")) {
        Value();
      } else if (s.kind == Kind::End) {
        Fail(s, "missing BEGIN");
      } else {
        Fail(s, "unknown version statement " + Show(s));
      }
    }
    Begin();
    while (!AtEnd()) {
      const Token& kw = Next();
      if (!IsWord(kw, "BLOCK")) Fail(kw, "expected BLOCK, found " + Show(kw));
      std::string name = Str();
      if (name == "StringFileInfo") {
        Begin();
        while (!AtEnd()) {
          const Token& b = Next();
          if (!IsWord(b, "BLOCK")) Fail(b, "expected BLOCK, found " + Show(b));
          const Token& langTok = Cur();
          std::string lang = Str();
          uint32_t code = 0;
          if (lang.size() != 8 || !Scanner::ParseNumber("0x" + lang, &code))
            Fail(langTok, "bad language block name \"" + lang + "\"");
          if (!langSeen) {
            v.language = static_cast<uint16_t>(code >> 16);
            v.codePage = static_cast<uint16_t>(code);
            langSeen = true;
          }
          Begin();
          while (!AtEnd()) {
            const Token& val = Next();
            if (!IsWord(val, "VALUE")) Fail(val, "expected VALUE, found " + Show(val));
            std::string key = Str();
            Comma();
            std::string text = Str();
            while (!text.empty() && text.back() == '\0') text.pop_back();
            v.strings[key] = text;
          }
        }
      } else if (name == "VarFileInfo") {
        Begin();
        while (!AtEnd()) {
          const Token& val = Next();
          if (!IsWord(val, "VALUE")) Fail(val, "expected VALUE, found " + Show(val));
          std::string key = Str();
          std::vector<uint32_t> nums;
          while (OptComma()) nums.push_back(Value());
          if (key == "Translation" && nums.size() >= 2) {
            v.language = static_cast<uint16_t>(nums[0]);
            v.codePage = static_cast<uint16_t>(nums[1]);
            langSeen = true;
          }
        }
      } else {
        Fail(kw, "unknown version block \"" + name + "\"");
      }
    }
    if (!result_->table.AddVersion(id, std::move(v))) Fail(at, "duplicate VERSIONINFO " + Describe(id));
  }

  std::vector<Token> t_;
  size_t p_ = 0;
  std::vector<std::string>* names_;
  const Options& opt_;
  Result* result_;
};

}  // namespace

bool CompileText(const std::string& text, const std::string& path, const Options& options, Result* result,
                 std::string* error) {
  *result = Result();
  std::vector<std::string> names;
  try {
    Preprocessor pre(options, &names, &result->dependencies);
    result->dependencies.push_back(path);
    pre.RunFile(path, text, 0);
    Token end;
    end.file = 1;
    end.line = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    pre.out.push_back(end);
    Parser parser(std::move(pre.out), &names, options, result);
    parser.Run();
  } catch (const Error& e) {
    *error = e.message;
    return false;
  }
  return true;
}

bool CompileFile(const std::string& path, const Options& options, Result* result, std::string* error) {
  std::string text;
  if (!ReadFile(path, &text)) {
    *result = Result();
    *error = path + ": cannot open file";
    return false;
  }
  return CompileText(text, path, options, result, error);
}

std::string GenerateSource(const std::vector<uint8_t>& blob, const std::string& symbol, bool exportC) {
  std::string s;
  s += "// Generated by kel-rc; do not edit.\n";
  s += "#include \"platform/res/restable.h\"\n\n";
  s += "namespace {\nconst uint8_t kBlob[" + std::to_string(blob.size() ? blob.size() : 1) + "] = {";
  char buf[8];
  for (size_t i = 0; i < blob.size(); ++i) {
    if (i % 16 == 0) s += "\n ";
    std::snprintf(buf, sizeof buf, " 0x%02x,", blob[i]);
    s += buf;
  }
  s += "\n};\n}  // namespace\n\n";
  std::string decl = exportC ? "extern \"C\" __attribute__((visibility(\"default\"))) const KelResourceBlob "
                             : "extern const KelResourceBlob ";
  s += decl + symbol + ";\n";
  s += "const KelResourceBlob " + symbol + " = {kBlob, " + std::to_string(blob.size()) + "};\n";
  return s;
}

}  // namespace kelrc
