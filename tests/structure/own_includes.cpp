// Every source names the project headers whose names it uses: a file that
// uses a macro, type, function or constant that one of the tree's headers
// declares must include that header, directly or through the headers it
// includes. A build that compiles sources in batches lets a file lean on a
// header that an earlier file of its batch brought in; a build of each
// source on its own then fails. This reads the sources instead of
// compiling each of them once more.
//
// Declarations are what a header has at the start of a line (the tree's
// headers do not indent namespace contents): macros, class, struct, union
// and enum definitions, type aliases, functions and constants. A name that
// two headers declare, or that the using file declares itself, is left
// alone. Uses are names outside comments and literals that are not reached
// through a member access.
//
// Usage: own_includes <source tree> <folder>...
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Source {
  std::string path;                   // relative to the tree
  std::string text;                   // comments and literals blanked
  std::vector<std::string> includes;  // resolved project headers
  std::map<std::string, std::string> declared;  // names declared at namespace scope, with their namespace
  std::set<std::string> opened;       // namespaces it opens or takes with using
  std::set<std::string> inner;        // names declared inside classes and functions, and forward declarations
};

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The text with comments, string and character literals replaced by spaces
// (newlines kept), and the quoted include names collected first.
std::string Blank(const std::string& in, std::vector<std::string>& quotedIncludes) {
  std::istringstream lines(in);
  for (std::string line; std::getline(lines, line);) {
    size_t p = line.find_first_not_of(" \t");
    if (p == std::string::npos || line[p] != '#') continue;
    p = line.find_first_not_of(" \t", p + 1);
    if (line.compare(p, 7, "include") != 0) continue;
    const size_t open = line.find('"', p);
    const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close != std::string::npos) quotedIncludes.push_back(line.substr(open + 1, close - open - 1));
  }
  std::string out = in;
  for (size_t i = 0; i < out.size();) {
    if (out.compare(i, 2, "//") == 0) {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (out.compare(i, 2, "/*") == 0) {
      const size_t end = out.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? out.size() : end + 2;
      for (; i < stop; ++i)
        if (out[i] != '\n') out[i] = ' ';
    } else if (out[i] == 'R' && i + 1 < out.size() && out[i + 1] == '"' && (i == 0 || !IsIdent(out[i - 1]))) {
      const size_t paren = out.find('(', i);
      const std::string delim = ")" + out.substr(i + 2, paren - i - 2) + "\"";
      const size_t end = out.find(delim, paren);
      const size_t stop = end == std::string::npos ? out.size() : end + delim.size();
      for (; i < stop; ++i)
        if (out[i] != '\n') out[i] = ' ';
    } else if (out[i] == '"' || (out[i] == '\'' && (i == 0 || !std::isxdigit(static_cast<unsigned char>(out[i - 1]))))) {
      const char quote = out[i];
      out[i++] = ' ';
      while (i < out.size() && out[i] != quote && out[i] != '\n') {
        if (out[i] == '\\' && i + 1 < out.size()) out[i++] = ' ';
        out[i++] = ' ';
      }
      if (i < out.size() && out[i] == quote) out[i++] = ' ';
    } else {
      ++i;
    }
  }
  return out;
}

const std::set<std::string> kNotNames = {
    "if", "while", "for", "switch", "return", "sizeof", "decltype", "alignas", "alignof", "operator",
    "static_assert", "noexcept", "defined", "main", "extern", "static", "inline", "constexpr", "const",
    "namespace", "template", "typename", "using", "typedef", "class", "struct", "union", "enum", "void",
    "int", "char", "bool", "long", "short", "unsigned", "signed", "double", "float", "auto", "explicit",
    "virtual", "friend", "public", "private", "protected", "TEST", "TEST_F", "TEST_P", "INSTANTIATE_TEST_SUITE_P"};

// The names that lines at namespace scope declare, each with its
// namespace ("" for the global one, "#" for a macro); *opened gets the
// namespaces the text opens or takes in with using.
// The name that a declaration line declares before its first '(', '=',
// '[', '{' or ';' after a type, unless it is qualified; "" when none.
std::string DeclaredName(const std::string& decl) {
  const size_t stop = decl.find_first_of("(=[{;");
  if (stop == std::string::npos || stop == 0) return "";
  size_t e = stop;
  while (e > 0 && std::isspace(static_cast<unsigned char>(decl[e - 1]))) --e;
  size_t b = e;
  while (b > 0 && IsIdent(decl[b - 1])) --b;
  const bool typed = b > 0 && decl.find_first_not_of(" \t") < b;
  const bool qualified = b >= 2 && decl.compare(b - 2, 2, "::") == 0;
  if (b == e || !typed || qualified || !IsIdentStart(decl[b])) return "";
  const std::string name = decl.substr(b, e - b);
  return kNotNames.count(name) ? "" : name;
}

std::map<std::string, std::string> Declarations(const std::string& text, std::set<std::string>* opened,
                                                std::set<std::string>* inner) {
  std::map<std::string, std::string> names;
  std::vector<std::pair<std::string, int>> spaces;  // open namespaces and the depth inside each
  int depth = 0;
  std::istringstream lines(text);
  std::vector<bool> blocks;  // open #if blocks: whether each is a condition
  int conditional = 0;       // how many are
  for (std::string line; std::getline(lines, line);) {
    auto word = [&](size_t from) {
      size_t b = from;
      while (b < line.size() && std::isspace(static_cast<unsigned char>(line[b]))) ++b;
      size_t e = b;
      while (e < line.size() && (IsIdent(line[e]) || (line[e] == ':' && e + 1 < line.size() && line[e + 1] == ':')))
        e += line[e] == ':' ? 2 : 1;
      return std::pair{line.substr(b, e - b), e};
    };
    const int scope = spaces.empty() ? 0 : spaces.back().second;
    const std::string ns = spaces.empty() ? "" : spaces.back().first;
    const bool atScope = depth == scope && !line.empty() && !std::isspace(static_cast<unsigned char>(line[0]));
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "namespace") {
      auto [name, end] = word(line.find("namespace") + 9);
      if (line.find('{', end) != std::string::npos) {
        const std::string full = ns.empty() || name.empty() ? name : ns + "::" + name;
        opened->insert(name.empty() ? ns : full);
        spaces.emplace_back(full.empty() ? ns : full, depth + 1);
      }
    } else if (first == "using" && line.find("namespace") != std::string::npos) {
      auto [name, end] = word(line.find("namespace") + 9);
      opened->insert(name);
    } else if (first.rfind("#if", 0) == 0) {
      // An include guard is no condition.
      std::string guard;
      words >> guard;
      const bool isGuard = first == "#ifndef" && (guard.ends_with("_H") || guard.ends_with("_H_"));
      blocks.push_back(!isGuard);
      conditional += isGuard ? 0 : 1;
    } else if (first.rfind("#endif", 0) == 0 && !blocks.empty()) {
      conditional -= blocks.back() ? 1 : 0;
      blocks.pop_back();
    } else if (atScope && line.rfind("#define", 0) == 0) {
      // Not one that depends on a condition, such as a fallback for a
      // macro that a system header may define.
      if (auto [name, end] = word(7); !name.empty() && conditional == 0) names.emplace(name, "#");
    } else if (atScope && line[0] != '#' && line[0] != '}' && line[0] != '{') {
      std::string decl = line;
      if (first == "template") {
        // The declaration follows on this line, or on the next at scope.
        const size_t close = decl.find('>');
        decl = close == std::string::npos ? "" : decl.substr(close + 1);
        while (!decl.empty() && std::isspace(static_cast<unsigned char>(decl[0]))) decl.erase(0, 1);
        std::istringstream(decl) >> first;
      }
      if (first == "extern" || first == "static_assert" || decl.empty()) {
      } else if (first == "class" || first == "struct" || first == "union" || first == "enum") {
        line = decl;
        auto [name, end] = word(line.find(first) + first.size());
        if (name == "class" || name == "struct") std::tie(name, end) = word(end);
        const size_t rest = line.find_first_not_of(" \t", end);
        // A definition, not a forward declaration.
        if (!name.empty() && (rest == std::string::npos || line[rest] != ';')) names.emplace(name, ns);
        else if (!name.empty()) inner->insert(name);
      } else if (first == "using") {
        line = decl;
        if (auto [name, end] = word(line.find("using") + 5); !name.empty() && line.find('=', end) != std::string::npos)
          names.emplace(name, ns);
      } else if (first == "typedef") {
        line = decl;
        if (const size_t fn = line.find("(*"); fn != std::string::npos) {
          if (auto [name, end] = word(fn + 2); !name.empty()) names.emplace(name, ns);
        } else if (const size_t semi = line.rfind(';'); semi != std::string::npos) {
          size_t e = semi;
          while (e > 0 && !IsIdent(line[e - 1])) --e;
          size_t b = e;
          while (b > 0 && IsIdent(line[b - 1])) --b;
          if (b < e) names.emplace(line.substr(b, e - b), ns);
        }
      } else if (const std::string name = DeclaredName(decl); !name.empty()) {
        // A function or a constant.
        names.emplace(name, ns);
      }
    } else if (const std::string name = DeclaredName(line); !name.empty() && !atScope) {
      inner->insert(name);
    }
    for (char c : line) {
      if (c == '{') ++depth;
      if (c == '}') {
        --depth;
        if (!spaces.empty() && depth < spaces.back().second) spaces.pop_back();
      }
    }
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <source tree> <folder>...\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  std::map<std::string, Source> files;
  for (int a = 2; a < argc; ++a) {
    if (!fs::is_directory(root / argv[a])) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / argv[a])) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".c")) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream buffer;
      buffer << in.rdbuf();
      Source s;
      s.path = fs::relative(entry.path(), root).generic_string();
      std::vector<std::string> quoted;
      s.text = Blank(buffer.str(), quoted);
      for (const std::string& q : quoted) {
        // The tree's includes are written from its root; a few name a file
        // beside the including one.
        bool found = false;
        for (const fs::path& candidate : {root / q, entry.path().parent_path() / q})
          if (!found && fs::is_regular_file(candidate)) {
            s.includes.push_back(fs::relative(fs::weakly_canonical(candidate), fs::canonical(root)).generic_string());
            found = true;
          }
        // Else a file of that name in a folder that the build adds to the
        // include path; resolved once every file is known.
        if (!found) s.includes.push_back("?/" + q);
      }
      s.declared = Declarations(s.text, &s.opened, &s.inner);
      files.emplace(s.path, std::move(s));
    }
  }

  for (auto& [path, s] : files)
    for (std::string& inc : s.includes) {
      if (!inc.starts_with("?/")) continue;
      const std::string tail = "/" + inc.substr(2);
      std::string match;
      int matches = 0;
      for (const auto& [other, o] : files)
        if (other.ends_with(tail)) {
          match = other;
          ++matches;
        }
      if (matches == 1) inc = match;
    }

  // Each name that exactly one header declares, with that header.
  std::map<std::string, std::string> owner;
  std::set<std::string> shared;
  // Names that are also declared inside a class or a function somewhere
  // are too common to tell (macros excepted).
  for (const auto& [path, s] : files)
    for (const std::string& name : s.inner) shared.insert(name);
  for (const auto& [path, s] : files) {
    if (!path.ends_with(".h")) continue;
    for (const auto& [name, ns] : s.declared) {
      if (shared.count(name) && ns != "#") continue;
      auto [it, fresh] = owner.emplace(name, path);
      if (!fresh && it->second != path) {
        owner.erase(it);
        shared.insert(name);
      }
    }
  }

  std::map<std::string, std::set<std::string>> closures;
  auto closure = [&](const std::string& start) -> const std::set<std::string>& {
    if (auto it = closures.find(start); it != closures.end()) return it->second;
    std::set<std::string> seen{start};
    std::vector<std::string> todo{start};
    while (!todo.empty()) {
      const std::string f = todo.back();
      todo.pop_back();
      auto it = files.find(f);
      if (it == files.end()) continue;
      for (const std::string& inc : it->second.includes)
        if (seen.insert(inc).second) todo.push_back(inc);
    }
    return closures[start] = std::move(seen);
  };

  int faults = 0;
  for (const auto& [path, s] : files) {
    const std::set<std::string>& reach = closure(path);
    std::set<std::string> told;
    const std::string& t = s.text;
    int line = 1;
    for (size_t i = 0; i < t.size();) {
      if (t[i] == '\n') {
        ++line;
        ++i;
        continue;
      }
      if (!IsIdentStart(t[i]) || (i > 0 && IsIdent(t[i - 1]))) {
        ++i;
        continue;
      }
      size_t e = i;
      while (e < t.size() && IsIdent(t[e])) ++e;
      const std::string name = t.substr(i, e - i);
      size_t before = i;
      while (before > 0 && (t[before - 1] == ' ' || t[before - 1] == '\t')) --before;
      const bool member = (before >= 1 && t[before - 1] == '.') || (before >= 2 && t.compare(before - 2, 2, "->") == 0);
      i = e;
      if (member || s.declared.count(name) || s.inner.count(name)) continue;
      auto it = owner.find(name);
      if (it == owner.end() || reach.count(it->second) || told.count(name)) continue;
      // A name of a namespace counts where the file names that namespace
      // or works inside it; macros and global names count everywhere.
      const std::string& ns = files.at(it->second).declared.at(name);
      if (ns != "#" && !ns.empty()) {
        const std::string last = ns.substr(ns.rfind(':') == std::string::npos ? 0 : ns.rfind(':') + 1);
        const bool qualified = before >= last.size() + 2 && t.compare(before - 2, 2, "::") == 0 &&
                               t.compare(before - 2 - last.size(), last.size(), last) == 0;
        bool inside = false;
        for (const std::string& o : s.opened) inside = inside || o == ns || ns.starts_with(o + "::");
        if (!qualified && !inside) continue;
      }
      told.insert(name);
      std::printf("%s:%d: uses %s, which %s declares, without including it\n", path.c_str(), line, name.c_str(),
                  it->second.c_str());
      ++faults;
    }
  }
  if (faults) {
    std::printf("%d uses of names from headers that their files do not include\n", faults);
    return 1;
  }
  std::printf("every file includes the headers of the names it uses (%zu files, %zu names)\n", files.size(),
              owner.size());
  return 0;
}
