#include "load.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <map>
#include <optional>

#include "base/error.h"

namespace tr::emulator {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// ---- reading ------------------------------------------------------------------------

constexpr size_t kMaxFile = 8 * 1024 * 1024;  // as apply reads a file
constexpr size_t kMaxValues = 1000000;        // values of all documents, aliases repeated

// What an export's comment lines said the platform holds but never returns.
struct HeldBack {
  std::vector<std::string> keys;  // of a secret's values
  bool credentials = false;       // a repository's credentials, a certificate's key pair
};

struct Document {
  std::string file;
  std::string apiVersion, kind;
  std::string name, project, tenant;  // metadata, as written
  json::object spec;
  std::map<std::string, std::string> data, credentials;
  HeldBack held;
};

[[noreturn]] void FileError(const std::string& file, const std::string& message) {
  throw tr::Error(file + ": " + message);
}

// Expand: a file stands for itself; a directory for its manifest files.
std::vector<std::string> Expand(const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) FileError(path, Reason(ec ? ec.value() : ENOENT));
  if (!fs::is_directory(st)) return {path};
  std::vector<std::string> files;
  fs::directory_iterator it(path, ec), end;
  if (ec) FileError(path, Reason(ec.value()));
  for (; it != end; it.increment(ec)) {
    if (ec) FileError(path, Reason(ec.value()));
    if (fs::is_directory(it->symlink_status())) continue;
    const std::string ext = Lower(it->path().extension().string());
    if (ext == ".yaml" || ext == ".yml" || ext == ".json") files.push_back(it->path().lexically_normal().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadFile(const std::string& path) {
  std::optional<std::string> text = ReadRegularFile(path, kMaxFile);
  if (!text) FileError(path, Reason(ENOENT));
  return std::move(*text);
}

// Scalar: the value of a plain or quoted YAML scalar, typed as YAML's core
// schema types plain ones (a quoted one is always a text).
json::value Scalar(const YAML::Node& n) {
  const std::string& s = n.Scalar();
  const std::string& tag = n.Tag();
  if (tag == "!" || tag == "tag:yaml.org,2002:str") return json::string(s);
  if (s == "null" || s == "Null" || s == "NULL" || s == "~" || s.empty()) return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  const char* b = s.data();
  const char* e = b + s.size();
  long long i = 0;
  const char* digits = *b == '+' ? b + 1 : b;
  if (auto r = std::from_chars(digits, e, i); r.ec == std::errc() && r.ptr == e && digits != e) return i;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
    if (auto r = std::from_chars(b + 2, e, i, s[1] == 'x' ? 16 : 8); r.ec == std::errc() && r.ptr == e) return i;
  }
  // A number with a fraction or an exponent; .inf and .nan stay texts, as no
  // JSON number stands for them.
  double d = 0;
  if (s.find_first_of(".eE") != std::string::npos && s.find_first_of("nN") == std::string::npos) {
    if (auto r = std::from_chars(digits, e, d); r.ec == std::errc() && r.ptr == e) return d;
  }
  return json::string(s);
}

class Reader {
 public:
  explicit Reader(std::string file, int firstLine) : file_(std::move(file)), firstLine_(firstLine) {}

  [[noreturn]] void Fail(const YAML::Mark& m, const std::string& message) const {
    std::string where = file_;
    if (m.line >= 0) {
      where += ": line " + std::to_string(m.line + firstLine_ + 1) + ", column " + std::to_string(m.column + 1);
    }
    throw tr::Error(where + ": " + message);
  }

  json::value Value(const YAML::Node& n, size_t& budget, const std::string& path) const {
    if (budget == 0) Fail(n.Mark(), "more than " + std::to_string(kMaxValues) + " values");
    --budget;
    switch (n.Type()) {
      case YAML::NodeType::Null:
      case YAML::NodeType::Undefined:
        return nullptr;
      case YAML::NodeType::Scalar:
        return Scalar(n);
      case YAML::NodeType::Sequence: {
        json::array a;
        for (size_t i = 0; i < n.size(); ++i) {
          a.push_back(Value(n[i], budget, path + "[" + std::to_string(i) + "]"));
        }
        return a;
      }
      case YAML::NodeType::Map: {
        json::object o;
        for (auto it = n.begin(); it != n.end(); ++it) {
          const std::string where = path.empty() ? "" : path + ": ";
          if (!it->first.IsScalar()) Fail(it->first.Mark(), where + "a key must be a text");
          const std::string key = it->first.Scalar();
          if (o.contains(key)) Fail(it->first.Mark(), where + "the key " + key + " is there twice");
          o[key] = Value(it->second, budget, path.empty() ? key : path + "." + key);
        }
        return o;
      }
    }
    return nullptr;
  }

  // Unique refuses a mapping that holds a key twice.
  void Unique(const YAML::Node& map, const std::string& where) const {
    std::vector<std::string> keys;
    for (auto it = map.begin(); it != map.end(); ++it) {
      const std::string key = it->first.IsScalar() ? it->first.Scalar() : "";
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
        Fail(it->first.Mark(), where + "the key " + key + " is there twice");
      }
      keys.push_back(key);
    }
  }

  // Text: a scalar as written ("" for none); anything else is refused.
  std::string Text(const YAML::Node& n, const std::string& path) const {
    if (!n || n.IsNull()) return {};
    if (!n.IsScalar()) Fail(n.Mark(), path + " must be a text");
    return n.Scalar();
  }

  std::map<std::string, std::string> Texts(const YAML::Node& n, const std::string& path) const {
    std::map<std::string, std::string> out;
    if (!n || n.IsNull()) return out;
    if (!n.IsMap()) Fail(n.Mark(), path + " must be a mapping of names to texts");
    for (auto it = n.begin(); it != n.end(); ++it) {
      const std::string key = Text(it->first, path);
      if (out.count(key)) Fail(it->first.Mark(), path + ": the key " + key + " is there twice");
      out[key] = Text(it->second, path + "." + key);
    }
    return out;
  }

  std::optional<Document> Read(const YAML::Node& n, size_t& budget) const {
    if (!n || n.IsNull()) return std::nullopt;
    if (!n.IsMap()) Fail(n.Mark(), "a document must be a mapping of apiVersion, kind, metadata and spec");
    Unique(n, "");
    Document d;
    d.file = file_;
    d.apiVersion = Text(n["apiVersion"], "apiVersion");
    d.kind = Text(n["kind"], "kind");
    if (Trim(d.kind).empty() && Trim(d.apiVersion).empty()) return std::nullopt;
    if (d.kind.empty()) Fail(n.Mark(), "every document needs a kind");
    if (const YAML::Node m = n["metadata"]; m && !m.IsNull()) {
      if (!m.IsMap()) Fail(m.Mark(), "metadata must be a mapping");
      Unique(m, "metadata: ");
      d.name = Text(m["name"], "metadata.name");
      d.project = Text(m["project"], "metadata.project");
      d.tenant = Text(m["tenant"], "metadata.tenant");
    }
    if (const YAML::Node s = n["spec"]; s && !s.IsNull()) {
      if (!s.IsMap()) Fail(s.Mark(), "spec must be a mapping");
      d.spec = Value(s, budget, "spec").as_object();
    }
    d.data = Texts(n["data"], "data");
    d.credentials = Texts(n["credentials"], "credentials");
    return d;
  }

 private:
  std::string file_;
  int firstLine_;
};

// Held: what the comment lines an export writes above a document name as
// held back ("To add by hand ...: data: the values of A, B").
HeldBack Held(const std::vector<std::string>& comments) {
  HeldBack held;
  for (const std::string& line : comments) {
    if (Lower(line).find("add by hand") == std::string::npos) continue;
    const size_t colon = line.find("): ");
    const std::string what = colon == std::string::npos ? "" : Trim(line.substr(colon + 3));
    const std::string values = "data: the values of ";
    if (what.rfind(values, 0) == 0) {
      std::string rest = what.substr(values.size());
      for (size_t start = 0; start <= rest.size();) {
        size_t comma = rest.find(", ", start);
        std::string key = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!key.empty()) held.keys.push_back(key);
        if (comma == std::string::npos) break;
        start = comma + 2;
      }
    } else if (what.rfind("credentials:", 0) == 0) {
      held.credentials = true;
    }
  }
  return held;
}

// Parse: the documents of one file. The stream is cut at its "---" lines so
// that the comment lines opening each document stay with it.
std::vector<Document> Parse(const std::string& file, const std::string& text, size_t& budget) {
  struct Chunk {
    int firstLine = 0;
    std::string text;
    std::vector<std::string> comments;
    bool opened = false;  // past the comments that open it
  };
  std::vector<Chunk> chunks(1);
  int lineNo = 0;
  for (size_t start = 0; start < text.size(); ++lineNo) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    if (line.rfind("---", 0) == 0 && (line.size() == 3 || line[3] == ' ' || line[3] == '\t' || line[3] == '\r')) {
      chunks.push_back(Chunk{lineNo, "", {}, false});
      line = line.substr(3);
      chunks.back().text += "\n";  // keeps the lines where they are
      if (Trim(line).empty()) continue;
    }
    Chunk& c = chunks.back();
    const std::string trimmed = Trim(line);
    if (!c.opened && trimmed.rfind("#", 0) == 0) {
      c.comments.push_back(trimmed);
    } else if (!trimmed.empty()) {
      c.opened = true;
    }
    c.text += line + "\n";
  }
  std::vector<Document> docs;
  for (const Chunk& c : chunks) {
    Reader reader(file, c.firstLine);
    std::vector<YAML::Node> nodes;
    try {
      nodes = YAML::LoadAll(c.text);
    } catch (const YAML::Exception& e) {
      reader.Fail(e.mark, e.msg);
    }
    for (const YAML::Node& n : nodes) {
      if (auto d = reader.Read(n, budget)) {
        d->held = Held(c.comments);
        docs.push_back(std::move(*d));
      }
    }
  }
  return docs;
}

// ---- values as apply reads them -----------------------------------------------------

// TextOf: the text of a spec value: "" for none, a text trimmed, other
// scalars as written in JSON.
std::string TextOf(const json::value* v) {
  if (!v || v->is_null()) return {};
  if (v->is_string()) return Trim(v->as_string());
  return Trim(json::serialize(*v));
}
std::string TextOf(const json::object& o, std::string_view key) { return TextOf(o.if_contains(key)); }

std::string First(std::initializer_list<std::string> texts) {
  for (const std::string& t : texts) {
    if (!Trim(t).empty()) return Trim(t);
  }
  return {};
}

bool IsID(const std::string& s) {
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

void SetDefault(json::object& o, std::string_view key, json::value v) {
  if (!o.contains(key)) o[key] = std::move(v);
}

// ---- writing ------------------------------------------------------------------------

class Loader {
 public:
  Loader(Platform& p, std::string project) : p_(p), project_(std::move(project)) {}

  std::vector<std::string> notes;

  // The project of the load, made when missing.
  void EnsureProject() {
    if (!Trim(project_).empty()) ProjectID(project_);
  }

  // Load writes one document; returns whether it created the record.
  bool Load(const Document& d) {
    const std::string version = Trim(d.apiVersion);
    if (!version.empty() && version != "tessarune/v1") {
      throw tr::Error("unsupported apiVersion " + Quote(version) + "; use tessarune/v1");
    }
    const KindRow* kind = KindNamed(d.kind);
    if (!kind) {
      std::string words;
      for (const KindRow& k : Kinds()) words += (words.empty() ? "" : ", ") + std::string(k.plural);
      throw tr::Error("unknown kind " + Quote(Trim(d.kind)) + "; the kinds are " + words);
    }
    if (kind->id == Kind::Builds || kind->id == Kind::Releases) {
      throw tr::Error(std::string(kind->singular) + " records are made by builds, not loaded");
    }
    if (kind->id == Kind::Tokens) {
      throw tr::Error("tokens are not loaded; --user EMAIL prints a token at start");
    }
    if (kind->id == Kind::Members) {
      throw tr::Error("members are not loaded; grant roles through the API once the emulator runs");
    }
    std::string name = Trim(d.name);
    if (name.empty() && kind->id == Kind::Certificates) name = TextOf(d.spec, "domain");
    if (name.empty()) throw tr::Error("metadata.name is required");

    std::string pid;
    if (kind->scope == Scope::Project) {
      const std::string project = First({d.project, project_});
      if (project.empty()) {
        throw tr::Error("no project: set metadata.project, or start the emulator with --project NAME");
      }
      pid = ProjectID(project);
    }
    const std::string collection = CollectionPath(*kind, pid);
    const std::optional<json::object> existing = Find(collection, name);
    const std::string existingID = existing ? Field(*existing, "id") : "";
    json::object body = Body(*kind, pid, name, existing ? &*existing : nullptr, d);

    Reply r;
    if (!existing) {
      r = p_.Call("POST", collection, body);
    } else if (kind->scope == Scope::Project || kind->id == Kind::Projects) {
      r = p_.Call("PUT", collection + "/" + existingID, body);
    } else {
      body["id"] = existingID;
      r = p_.Call("PUT", collection, body);
    }
    if (r.status / 100 != 2) throw tr::Error(ErrorOf(r));
    return !existing;
  }

 private:
  static std::string ErrorOf(const Reply& r) {
    std::string e = r.body.is_object() ? Field(r.body.as_object(), "error") : "";
    return e.empty() ? "refused with status " + std::to_string(r.status) : e;
  }

  static std::string CollectionPath(const KindRow& kind, const std::string& pid) {
    return kind.scope == Scope::Project ? "/projects/" + pid + "/" + std::string(kind.plural)
                                        : "/" + std::string(kind.plural);
  }

  // Find: the record of the collection at path that text names, by
  // identifier, name, e-mail or token prefix, ignoring case.
  std::optional<json::object> Find(const std::string& path, const std::string& text) {
    Reply r = p_.Call("GET", path, nullptr);
    if (r.status / 100 != 2 || !r.body.is_array()) throw tr::Error(ErrorOf(r));
    for (const auto& v : r.body.as_array()) {
      const json::object& record = v.as_object();
      for (const char* key : {"id", "name", "email", "prefix"}) {
        if (SameName(Field(record, key), text)) return record;
      }
    }
    return std::nullopt;
  }

  std::string Where(const std::string& pid) const {
    return pid.empty() ? "" : " in project " + ProjectName(pid);
  }
  std::string ProjectName(const std::string& pid) const {
    for (const auto& v : p_.List("/projects")) {
      if (Field(v.as_object(), "id") == pid) return Field(v.as_object(), "name");
    }
    return pid;
  }

  // Made: the identifier of a new record made with defaults, and its line.
  std::string Made(const std::string& path, json::object body, const std::string& line) {
    Reply r = p_.Call("POST", path, body);
    if (r.status / 100 != 2) throw tr::Error("cannot make " + line + " with defaults: " + ErrorOf(r));
    notes.push_back("made with defaults: " + line);
    return Field(r.body.as_object(), "id");
  }

  std::string TenantID(const std::string& text, const std::string& forWhat) {
    const std::string name = text.empty() ? kDefaultTenant : text;
    if (auto t = Find("/tenants", name)) return Field(*t, "id");
    if (IsID(name)) throw tr::Error("tenant " + Quote(name) + " not found");
    return Made("/tenants", json::object{{"name", name}}, "tenant " + Quote(name) + ", for " + forWhat);
  }

  std::string ProjectID(const std::string& text) {
    if (auto it = projects_.find(Lower(text)); it != projects_.end()) return it->second;
    std::string id;
    if (auto p = Find("/projects", text)) {
      id = Field(*p, "id");
    } else if (IsID(text)) {
      throw tr::Error("project " + Quote(text) + " not found");
    } else {
      id = Made("/projects",
                json::object{{"name", text}, {"tenantID", TenantID("", "project " + Quote(text))}},
                "project " + Quote(text) + " in tenant " + Quote(kDefaultTenant));
    }
    projects_[Lower(text)] = id;
    return id;
  }

  std::string AccountID(const std::string& text, const std::string& forWhat) {
    if (auto u = Find("/users", text)) return Field(*u, "id");
    if (IsID(text)) throw tr::Error("account " + Quote(text) + " not found");
    const std::string id =
        Made("/users", json::object{{"email", text}, {"password", RandomHex(16)}, {"platformAdmin", false}},
             "account " + text + ", for " + forWhat);
    return id;
  }

  // Related: the identifier of the record of kind that text names (a name
  // or an identifier), made with defaults when there is none of that name.
  std::string Related(Kind related, const std::string& pid, const std::string& text,
                      const std::string& forWhat) {
    if (IsID(text)) return text;
    const KindRow& kind = Row(related);
    const std::string path = CollectionPath(kind, kind.scope == Scope::Project ? pid : "");
    if (auto r = Find(path, text)) return Field(*r, "id");
    json::object spec;
    if (related == Kind::Repositories) {
      spec = {{"provider", "github"},
              {"url", "https://git.example.com/emulator/" + text + ".git"},
              {"webhookMode", "signed"}};
    } else if (related == Kind::Hosts) {
      spec = {{"hostname", Lower(text + "." + ProjectName(pid) + ".emulator.test")}};
    }
    return Made(path, json::object{{"name", text}, {"spec", spec}},
                std::string(kind.singular) + " " + Quote(text) + Where(kind.scope == Scope::Project ? pid : "") +
                    ", which " + forWhat + " names");
  }

  static json::object Merged(const json::object* existing, const json::object& spec) {
    json::object out;
    if (existing) {
      if (const json::value* s = existing->if_contains("spec"); s && s->is_object()) out = s->as_object();
    }
    for (const auto& kv : spec) out[kv.key()] = kv.value();
    return out;
  }

  static json::object Texts(const std::map<std::string, std::string>& m) {
    json::object o;
    for (const auto& [k, v] : m) o[k] = v;
    return o;
  }

  json::object Body(const KindRow& kind, const std::string& pid, const std::string& name,
                    const json::object* existing, const Document& d) {
    const bool creating = !existing;
    const std::string what = std::string(kind.singular) + " " + Quote(name) + Where(pid);
    switch (kind.id) {
      case Kind::Users: {
        json::object b{{"email", First({TextOf(d.spec, "email"), name})},
                       {"platformAdmin", Truthy(d.spec.if_contains("platformAdmin"))}};
        std::string password = TextOf(d.spec, "password");
        if (password.empty() && creating) {
          password = RandomHex(16);
          notes.push_back("placeholder password for account " + Field(b, "email"));
        }
        if (!password.empty()) b["password"] = password;
        return b;
      }
      case Kind::Tenants: {
        json::object b{{"name", name}};
        const std::string admin = First({TextOf(d.spec, "adminUserID"), TextOf(d.spec, "adminUser"),
                                         TextOf(d.spec, "adminEmail")});
        if (!admin.empty()) b["adminUserID"] = AccountID(admin, "the administrator of tenant " + Quote(name));
        return b;
      }
      case Kind::DnsZones:
        return {{"zone", First({TextOf(d.spec, "zone"), name})}};
      case Kind::Projects: {
        json::object b{{"name", name}};
        if (creating) {
          const std::string tenant = First({d.tenant, TextOf(d.spec, "tenant")});
          b["tenantID"] = TenantID(tenant, "project " + Quote(name));
        }
        return b;
      }
      case Kind::PodFlavors:
        return {{"name", name}, {"spec", Merged(existing, d.spec)}};
      case Kind::Certificates: {
        json::object b{{"name", name}, {"domain", First({TextOf(d.spec, "domain"), name})}};
        for (const char* key : {"certificate", "privateKey"}) {
          if (auto it = d.credentials.find(key); it != d.credentials.end() && !it->second.empty()) {
            b[key] = it->second;
          }
        }
        if (creating && d.held.credentials && !b.contains("certificate") && !b.contains("privateKey")) {
          b["certificate"] = "-----BEGIN CERTIFICATE-----\nplaceholder\n-----END CERTIFICATE-----\n";
          b["privateKey"] = "-----BEGIN PRIVATE KEY-----\nplaceholder\n-----END PRIVATE KEY-----\n";
          notes.push_back("placeholder certificate and key for " + what);
        }
        return b;
      }
      default:
        break;
    }
    // The kinds of a project: applications, repositories, secrets, hosts.
    json::object spec = Merged(existing, d.spec);
    json::object b{{"name", name}};
    json::object values = Texts(d.data), credentials = Texts(d.credentials);
    if (kind.id == Kind::Secrets) {
      if (TextOf(spec, "type").empty()) spec["type"] = "line";
      if (TextOf(spec, "type") == "line") spec["confidential"] = true;
      if (creating && values.empty()) {
        std::string keys;
        for (const std::string& k : d.held.keys.empty() ? std::vector<std::string>{"VALUE"} : d.held.keys) {
          values[k] = "placeholder";
          keys += (keys.empty() ? "" : ", ") + k;
        }
        notes.push_back("placeholder values for " + what + ": " + keys);
      }
    } else if (kind.id == Kind::Applications) {
      const std::string forWhat = "application " + Quote(name);
      struct Ref {
        const char *nameKey, *idKey;
        Kind kind;
      };
      for (const Ref& ref : {Ref{"repository", "repositoryID", Kind::Repositories},
                             Ref{"host", "hostID", Kind::Hosts}, Ref{"podFlavor", "podFlavorID", Kind::PodFlavors}}) {
        if (!spec.contains(ref.nameKey)) continue;
        const std::string text = TextOf(spec, ref.nameKey);
        const std::string id = text.empty() ? "" : Related(ref.kind, pid, text, forWhat);
        // The identifier takes the name's place: the keys keep the order
        // they were written in.
        json::object next;
        for (const auto& kv : spec) {
          if (kv.key() == ref.nameKey) {
            if (!id.empty()) next[ref.idKey] = id;
          } else if (kv.key() != ref.idKey || id.empty()) {
            next[kv.key()] = kv.value();
          }
        }
        spec = std::move(next);
      }
      if (creating) {
        SetDefault(spec, "type", "service");
        SetDefault(spec, "port", 8080);
        SetDefault(spec, "replicas", 1);
        SetDefault(spec, "strategy", "rolling");
        SetDefault(spec, "dockerfile", "Dockerfile");
        SetDefault(spec, "branchRegex", ".*");
        SetDefault(spec, "tagRegex", "^v[0-9].*");
      }
      if (Truthy(spec.if_contains("exposed"))) SetDefault(spec, "path", "/");
      if (TextOf(spec, "repositoryID").empty()) {
        throw tr::Error("a repository is required: set spec.repository to the repository name");
      }
    } else if (kind.id == Kind::Repositories) {
      if (creating) SetDefault(spec, "provider", "github");
      SetDefault(spec, "webhookMode", "signed");
      if (creating && credentials.empty() && d.held.credentials) {
        credentials = {{"token", "placeholder"}};
        notes.push_back("placeholder credentials for " + what);
      }
    } else if (kind.id == Kind::Hosts) {
      if (TextOf(spec, "hostname").empty()) spec["hostname"] = name;
    }
    b["spec"] = std::move(spec);
    if (!values.empty()) b["values"] = std::move(values);
    if (!credentials.empty()) b["credentials"] = std::move(credentials);
    return b;
  }

  Platform& p_;
  std::string project_;
  std::map<std::string, std::string> projects_;  // by name in lower case
};

}  // namespace

std::vector<std::string> LoadManifests(Platform& platform, const std::vector<std::string>& paths,
                                       const std::string& project) {
  struct Input {
    std::string path;
    std::vector<Document> docs;
  };
  std::vector<Input> inputs;
  size_t budget = kMaxValues;
  for (const std::string& path : paths) {
    Input in{path, {}};
    for (const std::string& file : Expand(path)) {
      for (Document& d : Parse(file, ReadFile(file), budget)) in.docs.push_back(std::move(d));
    }
    inputs.push_back(std::move(in));
  }

  Loader loader(platform, project);
  std::vector<std::string> lines;
  for (const Input& in : inputs) {
    int created = 0, updated = 0;
    for (const Document& d : in.docs) {
      try {
        (loader.Load(d) ? created : updated)++;
      } catch (const tr::Error& e) {
        throw tr::Error(d.file + ": " + Lower(d.kind) + " " + Quote(d.name) + ": " + e.message());
      } catch (const HttpError& e) {
        throw tr::Error(d.file + ": " + Lower(d.kind) + " " + Quote(d.name) + ": " + e.message);
      }
    }
    lines.insert(lines.end(), loader.notes.begin(), loader.notes.end());
    loader.notes.clear();
    lines.push_back("loaded " + in.path + ": " + std::to_string(created) + " created, " +
                    std::to_string(updated) + " updated");
  }
  // Made last, so that a document of the project is what makes it.
  try {
    loader.EnsureProject();
  } catch (const tr::Error& e) {
    throw tr::Error("--project " + project + ": " + e.message());
  }
  lines.insert(lines.end(), loader.notes.begin(), loader.notes.end());
  return lines;
}

}  // namespace tr::emulator
