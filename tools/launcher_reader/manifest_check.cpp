#include "tools/launcher_reader/manifest_check.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

namespace {

constexpr std::string_view kAsmV1 = "urn:schemas-microsoft-com:asm.v1";
constexpr std::string_view kAsmV3 = "urn:schemas-microsoft-com:asm.v3";
constexpr std::string_view kCompatibility = "urn:schemas-microsoft-com:compatibility.v1";

// Microsoft's public key token for the common controls library.
constexpr std::string_view kCommonControlsToken = "6595b64144ccf1df";

struct Element {
  std::string Namespace;
  std::string Name;  // local name
  std::map<std::string, std::string> Attributes;  // by local name, xmlns excluded
  std::string Text;
  std::vector<Element> Children;
};

struct Document {
  std::map<std::string, std::string> Declaration;
  Element Root;
};

class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A small XML reader, enough for a manifest: declaration, comments, elements,
// attributes, text and the predefined and numeric character references. A
// DOCTYPE or CDATA section is refused, as no manifest needs one.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Document Parse() {
    Document doc;
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    if (Starts("<?xml")) {
      pos_ += 5;
      doc.Declaration = ReadAttributes("?>");
      Expect("?>");
    }
    SkipMisc();
    if (!Starts("<")) Fail("no root element");
    std::vector<std::map<std::string, std::string>> scopes;
    doc.Root = ReadElement(scopes);
    SkipMisc();
    if (pos_ != s_.size()) Fail("text after the root element");
    return doc;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    std::size_t line = 1;
    for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i) line += s_[i] == '\n';
    throw ParseError("line " + std::to_string(line) + ": " + what);
  }
  bool Starts(std::string_view t) const { return s_.substr(pos_, t.size()) == t; }
  void Expect(std::string_view t) {
    if (!Starts(t)) Fail("expected '" + std::string(t) + "'");
    pos_ += t.size();
  }
  static bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  void SkipBlanks() {
    while (pos_ < s_.size() && Blank(s_[pos_])) ++pos_;
  }
  void SkipComment() {
    const std::size_t end = s_.find("-->", pos_ + 4);
    if (end == std::string_view::npos) Fail("unterminated comment");
    pos_ = end + 3;
  }
  void SkipMisc() {
    for (;;) {
      SkipBlanks();
      if (Starts("<!--"))
        SkipComment();
      else if (Starts("<!"))
        Fail("DOCTYPE and CDATA are not supported in a manifest");
      else if (Starts("<?"))
        Fail("processing instruction after the declaration");
      else
        return;
    }
  }
  std::string ReadName() {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && !Blank(s_[pos_]) && s_[pos_] != '=' && s_[pos_] != '>' && s_[pos_] != '/' &&
           s_[pos_] != '?' && s_[pos_] != '<' && s_[pos_] != '"' && s_[pos_] != '\'')
      ++pos_;
    if (pos_ == start) Fail("expected a name");
    return std::string(s_.substr(start, pos_ - start));
  }
  std::string Decode(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        out += raw[i];
        continue;
      }
      const std::size_t end = raw.find(';', i);
      if (end == std::string_view::npos) Fail("unterminated character reference");
      const std::string_view ref = raw.substr(i + 1, end - i - 1);
      static const std::map<std::string_view, char> named = {
          {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
      if (auto it = named.find(ref); it != named.end()) {
        out += it->second;
      } else if (ref.size() > 1 && ref[0] == '#') {
        unsigned long c = 0;
        try {
          c = ref[1] == 'x' ? std::stoul(std::string(ref.substr(2)), nullptr, 16)
                            : std::stoul(std::string(ref.substr(1)), nullptr, 10);
        } catch (const std::exception&) {
          Fail("bad character reference '&" + std::string(ref) + ";'");
        }
        if (c < 0x80) out += static_cast<char>(c);
        else out += '?';  // no manifest value that matters here lies outside ASCII
      } else {
        Fail("unknown entity '&" + std::string(ref) + ";'");
      }
      i = end;
    }
    return out;
  }
  std::map<std::string, std::string> ReadAttributes(std::string_view end) {
    std::map<std::string, std::string> out;
    for (;;) {
      SkipBlanks();
      if (pos_ >= s_.size()) Fail("unexpected end of the manifest");
      if (Starts(end) || Starts(">") || Starts("/>")) return out;
      const std::string name = ReadName();
      SkipBlanks();
      Expect("=");
      SkipBlanks();
      if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) Fail("attribute value without quotes");
      const char quote = s_[pos_++];
      const std::size_t close = s_.find(quote, pos_);
      if (close == std::string_view::npos) Fail("unterminated attribute value");
      if (!out.emplace(name, Decode(s_.substr(pos_, close - pos_))).second)
        Fail("attribute '" + name + "' given twice");
      pos_ = close + 1;
    }
  }
  static std::pair<std::string, std::string> Split(const std::string& qname) {
    const std::size_t colon = qname.find(':');
    if (colon == std::string::npos) return {"", qname};
    return {qname.substr(0, colon), qname.substr(colon + 1)};
  }

  Element ReadElement(std::vector<std::map<std::string, std::string>>& scopes) {
    if (scopes.size() > 64) Fail("elements nested too deeply");
    Expect("<");
    const std::string qname = ReadName();
    std::map<std::string, std::string> raw = ReadAttributes(">");
    std::map<std::string, std::string> scope;
    Element e;
    for (const auto& [name, value] : raw) {
      if (name == "xmlns") scope[""] = value;
      else if (name.rfind("xmlns:", 0) == 0) scope[name.substr(6)] = value;
    }
    scopes.push_back(scope);
    for (const auto& [name, value] : raw)
      if (name != "xmlns" && name.rfind("xmlns:", 0) != 0) e.Attributes[Split(name).second] = value;
    const auto [prefix, local] = Split(qname);
    e.Name = local;
    bool bound = false;
    for (auto it = scopes.rbegin(); it != scopes.rend() && !bound; ++it)
      if (auto found = it->find(prefix); found != it->end()) {
        e.Namespace = found->second;
        bound = true;
      }
    if (!bound && !prefix.empty()) Fail("namespace prefix '" + prefix + "' is not declared");

    if (Starts("/>")) {
      pos_ += 2;
    } else {
      Expect(">");
      for (;;) {
        const std::size_t lt = s_.find('<', pos_);
        if (lt == std::string_view::npos) Fail("element '" + qname + "' is not closed");
        e.Text += Decode(s_.substr(pos_, lt - pos_));
        pos_ = lt;
        if (Starts("</")) {
          pos_ += 2;
          if (ReadName() != qname) Fail("element '" + qname + "' is closed by another name");
          SkipBlanks();
          Expect(">");
          break;
        }
        if (Starts("<!--")) {
          SkipComment();
        } else if (Starts("<!") || Starts("<?")) {
          Fail("DOCTYPE, CDATA and processing instructions are not supported in a manifest");
        } else {
          e.Children.push_back(ReadElement(scopes));
        }
      }
    }
    scopes.pop_back();
    return e;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

std::string Trimmed(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

class Checker {
 public:
  explicit Checker(std::vector<std::string>& problems) : problems_(problems) {}

  // The one child with this namespace and name; reports none or several.
  const Element* Child(const Element* parent, const std::string& path, std::string_view ns,
                       std::string_view name) {
    if (!parent) return nullptr;
    const Element* found = nullptr;
    for (const Element& c : parent->Children) {
      if (c.Namespace != ns || c.Name != name) continue;
      if (found) {
        problems_.push_back("manifest: " + path + "/" + std::string(name) + " appears more than once");
        return nullptr;
      }
      found = &c;
    }
    if (!found) problems_.push_back("manifest: " + path + " has no " + std::string(name) + " element (namespace " + std::string(ns) + ")");
    return found;
  }

  void Attributes(const Element* e, const std::string& path,
                  std::initializer_list<std::pair<std::string_view, std::string_view>> expected,
                  bool case_blind_values = false) {
    if (!e) return;
    for (const auto& [name, value] : expected) {
      const auto it = e->Attributes.find(std::string(name));
      if (it == e->Attributes.end()) {
        problems_.push_back("manifest: " + path + " has no " + std::string(name) + " attribute (must be \"" +
                            std::string(value) + "\")");
      } else if (case_blind_values ? Lower(it->second) != Lower(std::string(value)) : it->second != value) {
        problems_.push_back("manifest: " + path + " " + std::string(name) + " is \"" + it->second +
                            "\", must be \"" + std::string(value) + "\"");
      }
    }
  }

 private:
  std::vector<std::string>& problems_;
};

}  // namespace

std::vector<std::string> CheckManifest(std::string_view xml) {
  std::vector<std::string> problems;
  Document doc;
  try {
    doc = Parser(xml).Parse();
  } catch (const ParseError& e) {
    problems.push_back(std::string("manifest is not well-formed XML: ") + e.what());
    return problems;
  }
  const auto decl = [&](const char* name) {
    const auto it = doc.Declaration.find(name);
    return it == doc.Declaration.end() ? std::string() : it->second;
  };
  if (doc.Declaration.empty()) {
    problems.push_back("manifest has no XML declaration (<?xml ... encoding=\"UTF-8\" standalone=\"yes\"?>)");
  } else {
    if (Lower(decl("encoding")) != "utf-8")
      problems.push_back("manifest declaration: encoding is \"" + decl("encoding") + "\", must be \"UTF-8\"");
    if (decl("standalone") != "yes")
      problems.push_back("manifest declaration: standalone is \"" + decl("standalone") + "\", must be \"yes\"");
  }

  Checker c(problems);
  const Element& root = doc.Root;
  if (root.Namespace != kAsmV1 || root.Name != "assembly") {
    problems.push_back("manifest: the root element is " + root.Name + " in namespace \"" + root.Namespace +
                       "\", must be assembly in \"" + std::string(kAsmV1) + "\"");
    return problems;
  }
  c.Attributes(&root, "assembly", {{"manifestVersion", "1.0"}});

  c.Attributes(c.Child(&root, "assembly", kAsmV1, "assemblyIdentity"), "assembly/assemblyIdentity",
               {{"version", "1.0.0.0"}, {"processorArchitecture", "X86"}, {"name", "Setup"}, {"type", "win32"}});

  if (const Element* d = c.Child(&root, "assembly", kAsmV1, "description");
      d && Trimmed(d->Text) != "Kestrune PreInstall-Setup")
    problems.push_back("manifest: description is \"" + Trimmed(d->Text) + "\", must be \"Kestrune PreInstall-Setup\"");

  const Element* level = c.Child(
      c.Child(c.Child(c.Child(&root, "assembly", kAsmV3, "trustInfo"), "assembly/trustInfo", kAsmV3, "security"),
              "assembly/trustInfo/security", kAsmV3, "requestedPrivileges"),
      "assembly/trustInfo/security/requestedPrivileges", kAsmV3, "requestedExecutionLevel");
  c.Attributes(level, "requestedExecutionLevel", {{"level", "requireAdministrator"}, {"uiAccess", "false"}});

  if (const Element* app = c.Child(c.Child(&root, "assembly", kCompatibility, "compatibility"),
                                   "assembly/compatibility", kCompatibility, "application")) {
    static constexpr std::pair<std::string_view, std::string_view> kSystems[] = {
        {"Windows 8.1", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"},
        {"Windows Vista", "{e2011457-1546-43c5-a5fe-008deee3d3f0}"},
        {"Windows 7", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"},
        {"Windows 8", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"},
    };
    std::vector<std::string> ids;
    for (const Element& e : app->Children)
      if (e.Namespace == kCompatibility && e.Name == "supportedOS") {
        const auto it = e.Attributes.find("Id");
        ids.push_back(it == e.Attributes.end() ? std::string("(no Id)") : Lower(it->second));
      }
    bool same = ids.size() == std::size(kSystems);
    for (std::size_t i = 0; same && i < ids.size(); ++i) same = ids[i] == kSystems[i].second;
    if (!same) {
      std::string want, got;
      for (const auto& [system, id] : kSystems) want += (want.empty() ? "" : ", ") + std::string(system) + " " + std::string(id);
      for (const std::string& id : ids) got += (got.empty() ? "" : ", ") + id;
      problems.push_back("manifest: supportedOS entries are [" + got + "], must be, in this order, [" + want + "]");
    }
  }

  c.Attributes(c.Child(c.Child(c.Child(&root, "assembly", kAsmV1, "dependency"), "assembly/dependency", kAsmV1,
                               "dependentAssembly"),
                       "assembly/dependency/dependentAssembly", kAsmV1, "assemblyIdentity"),
               "dependentAssembly/assemblyIdentity",
               {{"type", "win32"},
                {"name", "Microsoft.Windows.Common-Controls"},
                {"version", "6.0.0.0"},
                {"publicKeyToken", kCommonControlsToken},
                {"language", "*"},
                {"processorArchitecture", "*"}});
  return problems;
}
