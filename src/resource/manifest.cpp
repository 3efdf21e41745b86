#include "resource/manifest.h"

#include <dirent.h>
#include <sys/stat.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <istream>
#include <optional>
#include <sstream>

#include "base/error.h"
#include "base/files.h"
#include "base/input.h"
#include "base/strings.h"
#include "base/yaml_value.h"
#include "render/render.h"
#include "resource/export.h"
#include "resource/kinds.h"

namespace tr::resource {

namespace {

// ---- the file system ----------------------------------------------------------------

bool manifestExtension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext = ToLowerASCII(name.substr(dot));
  return ext == ".yaml" || ext == ".yml" || ext == ".json";
}

std::string joinClean(const std::string& dir, const std::string& name) {
  std::string joined = std::filesystem::path(dir + "/" + name).lexically_normal().string();
  return joined.empty() ? "." : joined;
}

// ---- decoding documents ---------------------------------------------------------------

// What a node is, never what it holds: a misplaced value may be a secret.
std::string describe(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Sequence: return "a list";
    case YAML::NodeType::Map: return "a mapping";
    default: return "a text";
  }
}

// A text field: any scalar as it is written, null as the empty text.
std::string textOf(const YAML::Node& n, std::string_view key) {
  if (!n || n.IsNull()) return "";
  if (!n.IsScalar()) {
    throw Error(yaml::Where(n) + std::string(key) + ": cannot read " + describe(n) + " as a text");
  }
  return n.Scalar();
}

// A mapping field; nothing when absent or written as null.
std::optional<YAML::Node> mappingOf(const YAML::Node& parent, const char* key) {
  YAML::Node n = parent[key];
  if (!n || n.IsNull()) return std::nullopt;
  if (!n.IsMap()) {
    throw Error(yaml::Where(n) + key + ": cannot read " + describe(n) + " as a mapping");
  }
  return n;
}

// A map of texts: every value is taken as the text it is written as.
std::map<std::string, std::string> texts(const YAML::Node& parent, const char* key) {
  std::map<std::string, std::string> out;
  std::optional<YAML::Node> m = mappingOf(parent, key);
  if (!m) return out;
  for (const auto& entry : *m) {
    std::string name = textOf(entry.first, key);
    out[name] = textOf(entry.second, std::string(key) + "." + name);
  }
  return out;
}

// keysOf: the text keys of a mapping, in order.
std::vector<std::string> keysOf(const YAML::Node& map) {
  std::vector<std::string> keys;
  for (const auto& entry : map) {
    if (entry.first.IsScalar()) keys.push_back(entry.first.Scalar());
  }
  return keys;
}

// looksListed: node is a record as get prints it: a mapping with an id and
// a createdAt and no apiVersion.
bool looksListed(const YAML::Node& node) {
  return node.IsMap() && node["id"] && node["createdAt"] && !node["apiVersion"];
}

// plainWord: text can stand in a command line as it is.
bool plainWord(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::string_view("._@-").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// exportedKind: the kind a record's kind text names, when export writes it.
const Kind* exportedKind(const YAML::Node& record) {
  const YAML::Node kind = record["kind"];
  if (!kind || !kind.IsScalar()) return nullptr;
  try {
    const Kind* k = &kindFor(kind.Scalar());
    const auto order = exportKinds();
    return std::find(order.begin(), order.end(), k) == order.end() ? nullptr : k;
  } catch (const Error&) {
    return nullptr;
  }
}

// refuseListed refuses what get prints, a record or a list of records,
// pointing at export, which writes manifests.
void refuseListed(const YAML::Node& root) {
  const bool list = root.IsSequence() && root.size() > 0 && looksListed(root[0]);
  if (!list && !looksListed(root)) return;
  const YAML::Node record = list ? root[0] : root;
  std::string way = "tessarune-cli export writes manifests";
  if (const Kind* kind = exportedKind(record)) {
    if (list) {
      way = "tessarune-cli export " + kind->plural + " writes them";
    } else {
      for (const char* key : {"name", "email"}) {
        const YAML::Node n = record[key];
        if (n && n.IsScalar() && plainWord(n.Scalar())) {
          way = "tessarune-cli export " + kind->singular + "/" + n.Scalar() + " writes one";
          break;
        }
      }
    }
  }
  throw Error(list ? "this is a list of records as get prints it, not manifests; " + way
                   : "this is a record as get prints it, not a manifest; " + way);
}

Document decode(const YAML::Node& root, yaml::ValueBudget& budget) {
  Document doc;
  if (!root || root.IsNull()) return doc;
  refuseListed(root);
  if (!root.IsMap()) {
    throw Error(yaml::Where(root) + "cannot read " + describe(root) + " as a manifest document");
  }
  doc.apiVersion = textOf(root["apiVersion"], "apiVersion");
  doc.kind = textOf(root["kind"], "kind");
  doc.keys = keysOf(root);
  if (std::optional<YAML::Node> meta = mappingOf(root, "metadata")) {
    doc.metadataKeys = keysOf(*meta);
    doc.metadata.name = textOf((*meta)["name"], "metadata.name");
    doc.metadata.project = textOf((*meta)["project"], "metadata.project");
    doc.metadata.tenant = textOf((*meta)["tenant"], "metadata.tenant");
  }
  if (std::optional<YAML::Node> spec = mappingOf(root, "spec")) {
    doc.spec = yaml::ToJSON(*spec, budget).as_object();
  }
  doc.data = texts(root, "data");
  doc.credentials = texts(root, "credentials");
  return doc;
}

bool blank(std::string_view s) { return TrimSpace(s).empty(); }

std::string markText(const YAML::Mark& m) {
  return "line " + std::to_string(m.line + 1) + ", column " + std::to_string(m.column + 1) + ": ";
}

std::string joinKey(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

// StreamCheck walks the events of a stream, never the documents built from
// them (so an alias is one event, however much it stands for), and refuses
// what the documents must not hold: a scalar that is not UTF-8 text (the body
// would carry bytes JSON cannot) and a key a mapping already holds (the
// reader would silently keep one of the two). Errors name the position and
// the key path ("spec.env[0].name"), never the value.
class StreamCheck : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark& mark) override {
    last = mark;
    stack_.clear();
    anchored_.clear();
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t) override {
    bool isKey = false;
    place(isKey);
    done(isKey, std::string(), mark);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    bool isKey = false;
    place(isKey);
    auto it = anchored_.find(anchor);
    done(isKey, it == anchored_.end() ? std::nullopt : std::optional<std::string>(it->second), mark);
  }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                const std::string& value) override {
    bool isKey = false;
    const std::string path = place(isKey);
    if (!ValidUTF8(value)) {
      const std::string prefix = path.empty() ? "" : path + ": ";
      throw Error(markText(mark) + prefix + (isKey ? "a key is not UTF-8 text" : "not UTF-8 text"));
    }
    if (anchor != YAML::NullAnchor) anchored_[anchor] = value;
    done(isKey, value, mark);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {
    openCollection(mark, false);
  }
  void OnSequenceEnd() override { closeCollection(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {
    openCollection(mark, true);
  }
  void OnMapEnd() override { closeCollection(); }

  YAML::Mark last = YAML::Mark::null_mark();  // where the latest document started

 private:
  struct Frame {
    bool map;
    bool isKey;                // the collection is itself a key of its mapping
    YAML::Mark mark;
    std::string path;
    std::size_t index = 0;     // lists: the index of the next item
    bool keyNext = true;       // mappings: the next node is a key
    std::string valuePath;     // mappings: the path of the value after the latest key
    std::map<std::string, int> keyLines;  // mappings: the keys so far, with their lines
  };

  // place: the key path of the node that starts now; isKey tells whether
  // it is a mapping's key (whose path is then that of the mapping).
  std::string place(bool& isKey) {
    isKey = false;
    if (stack_.empty()) return "";
    Frame& f = stack_.back();
    if (!f.map) return f.path + "[" + std::to_string(f.index++) + "]";
    if (f.keyNext) {
      isKey = true;
      return f.path;
    }
    return f.valuePath;
  }

  // done: the node that started at place() is complete. A key's text, when
  // it has one (a collection used as a key has none), must be new to its
  // mapping.
  void done(bool isKey, const std::optional<std::string>& key, const YAML::Mark& mark) {
    if (stack_.empty() || !stack_.back().map) return;
    Frame& f = stack_.back();
    f.keyNext = !isKey;
    if (!isKey) return;
    f.valuePath = joinKey(f.path, key ? *key : "?");
    if (!key) return;
    auto [it, fresh] = f.keyLines.emplace(*key, mark.line);
    if (!fresh) {
      throw Error(markText(mark) + f.valuePath + ": duplicate key; the first is on line " +
                  std::to_string(it->second + 1));
    }
  }

  void openCollection(const YAML::Mark& mark, bool map) {
    bool isKey = false;
    std::string path = place(isKey);
    stack_.push_back(Frame{map, isKey, mark, std::move(path), 0, true, {}, {}});
  }

  void closeCollection() {
    if (stack_.empty()) return;
    const bool isKey = stack_.back().isKey;
    const YAML::Mark mark = stack_.back().mark;
    stack_.pop_back();
    done(isKey, std::nullopt, mark);
  }

  std::vector<Frame> stack_;
  std::map<YAML::anchor_t, std::string> anchored_;  // anchored scalars: aliases as keys
};

// checkStream walks the documents of text once without building them (see
// StreamCheck). On some malformed input (a stray "," where a document
// starts) the reader hands out empty documents without ever moving on, and
// reading them all would fill the memory; a document that starts where the
// one before it did is that case and is refused. Throws YAML::Exception for
// bad syntax.
void checkStream(const std::string& text) {
  std::istringstream in(text);
  YAML::Parser parser(in);
  StreamCheck check;
  int previous = -1;
  while (parser.HandleNextDocument(check)) {
    if (check.last.pos == previous) {
      throw Error(markText(check.last) + "a document cannot start here");
    }
    previous = check.last.pos;
  }
}

}  // namespace

// ---- reading ------------------------------------------------------------------------------

std::string readStandardInput(std::istream& in, std::size_t limit) { return ReadCapped(in, limit); }

namespace {

// manifestFiles adds the manifest files of the directory dir to files, in
// ascending byte order of their names, those of its subdirectories too
// with recursive; subdirectories gets the names of the subdirectories
// passed over without it.
void manifestFiles(const std::string& dir, bool recursive, std::vector<std::string>& files,
                   std::vector<std::string>& subdirectories) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) throw SystemError("open", dir, errno);
  std::vector<std::pair<std::string, bool>> entries;  // name, is a directory
  errno = 0;
  while (const dirent* entry = ::readdir(d)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      // Some file systems leave the type out of the listing; ask without
      // following links, so a link still counts as a file.
      struct stat est {};
      isDir = ::lstat((dir + "/" + name).c_str(), &est) == 0 && S_ISDIR(est.st_mode);
    }
    entries.emplace_back(std::move(name), isDir);
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) throw SystemError("readdirent", dir, err);
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, isDir] : entries) {
    if (!isDir) {
      if (manifestExtension(name)) files.push_back(joinClean(dir, name));
    } else if (recursive) {
      std::vector<std::string> none;
      manifestFiles(joinClean(dir, name), true, files, none);
    } else {
      subdirectories.push_back(name);
    }
  }
}

}  // namespace

std::vector<std::string> expandPath(const std::string& path, bool recursive) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw SystemError("stat", path, errno);
  if (!S_ISDIR(st.st_mode)) return {path};

  std::vector<std::string> files, subdirectories;
  manifestFiles(path, recursive, files, subdirectories);
  if (files.empty() && !subdirectories.empty()) {
    const std::size_t shown = std::min<std::size_t>(subdirectories.size(), 5);
    std::vector<std::string> names(subdirectories.begin(), subdirectories.begin() + shown);
    if (shown < subdirectories.size()) names.push_back("...");
    throw Error(path + ": holds no manifest files, only the " +
                (subdirectories.size() == 1 ? "directory " : "directories ") + Join(names, ", ") +
                "; name one, or pass -R to read them all");
  }
  return files;
}

std::vector<Document> parseDocuments(std::string_view bytes) {
  yaml::ValueBudget budget;
  return parseDocuments(bytes, budget);
}

std::vector<YAML::Node> loadYAML(const std::string& text) {
  checkStream(text);
  return YAML::LoadAll(text);
}

std::vector<Document> parseDocuments(std::string_view bytes, yaml::ValueBudget& budget) {
  std::vector<YAML::Node> nodes;
  try {
    nodes = loadYAML(std::string(bytes));
  } catch (const YAML::Exception& e) {
    std::string where = e.mark.is_null() ? ""
                                         : "line " + std::to_string(e.mark.line + 1) + ", column " +
                                               std::to_string(e.mark.column + 1) + ": ";
    throw Error(where + e.msg);
  }
  const bool several = std::count_if(nodes.begin(), nodes.end(), [](const YAML::Node& n) {
                        return n && !n.IsNull();
                      }) > 1;
  std::vector<Document> docs;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const YAML::Node& node = nodes[i];
    const int place = several ? static_cast<int>(i + 1) : 0;
    const int line = several && !node.Mark().is_null() ? node.Mark().line + 1 : 0;
    try {
      Document doc = decode(node, budget);
      if (blank(doc.kind) && blank(doc.apiVersion)) continue;
      if (doc.kind.empty()) throw Error("every document needs a kind");
      doc.place = place;
      doc.line = line;
      docs.push_back(std::move(doc));
    } catch (const Error& e) {
      if (!place) throw;
      // An error that names its own line needs only the document's number.
      Document here;
      here.place = place;
      here.line = StartsWith(e.message(), "line ") ? 0 : line;
      throw Wrap(origin(here), e);
    }
  }
  return docs;
}

std::string origin(const Document& doc) {
  std::string out = doc.input.empty() ? "" : doc.input + ": ";
  if (doc.place > 0) {
    out += "document " + std::to_string(doc.place);
    if (doc.line > 0) out += " (line " + std::to_string(doc.line) + ")";
    out += ": ";
  }
  return out;
}

std::vector<Document> loadDocuments(const std::vector<std::string>& paths, std::istream& in,
                                    bool recursive) {
  if (paths.empty()) {
    throw Error("at least one --filename (-f) is required; use -f - to read standard input");
  }
  std::vector<Document> all;
  yaml::ValueBudget budget;  // one for the whole run: aliases multiply per document
  auto append = [&all](std::vector<Document> docs, const std::string& input) {
    for (Document& d : docs) {
      d.input = input;
      all.push_back(std::move(d));
    }
  };
  for (const std::string& path : paths) {
    if (path == "-") {
      std::string bytes = readStandardInput(in, kMaxManifestInput);
      try {
        append(parseDocuments(bytes, budget), "standard input");
      } catch (const Error& e) {
        throw Wrap("standard input: ", e);
      }
      continue;
    }
    for (const std::string& file : expandPath(path, recursive)) {
      std::string bytes = ReadWholeFile(file, kMaxManifestInput);
      try {
        append(parseDocuments(bytes, budget), file);
      } catch (const Error& e) {
        throw Wrap(file + ": ", e);
      }
    }
  }
  return all;
}

// ---- spec values -----------------------------------------------------------------------------

std::string stringValue(const boost::json::value* v) {
  if (!v || v->is_null()) return "";
  switch (v->kind()) {
    case boost::json::kind::string: return std::string(TrimSpace(v->get_string()));
    case boost::json::kind::bool_: return v->get_bool() ? "true" : "false";
    case boost::json::kind::int64: return std::to_string(v->get_int64());
    case boost::json::kind::uint64: return std::to_string(v->get_uint64());
    case boost::json::kind::double_: {
      double d = v->get_double();
      if (std::isnan(d)) return "NaN";
      if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
      return render::Number(d);
    }
    default: return boost::json::serialize(*v);
  }
}

std::string stringValue(const boost::json::object& o, std::string_view key) {
  return stringValue(o.if_contains(key));
}

bool truthy(const boost::json::value* v) {
  if (!v) return false;
  if (v->is_bool()) return v->get_bool();
  if (!v->is_string()) return false;
  std::string s = ToLowerASCII(TrimSpace(v->get_string()));
  return s == "1" || s == "y" || s == "on" || s == "yes" || s == "true";
}

bool truthy(const boost::json::object& o, std::string_view key) {
  return truthy(o.if_contains(key));
}

boost::json::object mergedSpec(const boost::json::object* existing,
                               const boost::json::object& spec) {
  boost::json::object merged;
  if (existing) {
    if (const auto* stored = existing->if_contains("spec"); stored && stored->is_object()) {
      merged = stored->get_object();
    }
  }
  for (const auto& [key, value] : spec) merged[key] = value;
  return merged;
}

void setDefault(boost::json::object& spec, std::string_view key, boost::json::value value) {
  if (!spec.contains(key)) spec[key] = std::move(value);
}

}  // namespace tr::resource
