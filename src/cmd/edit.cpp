// edit: one record as export writes it, in the user's editor, applied on
// the road apply takes (resource/plan.h) once saved. The file is private to
// its owner and removed afterwards, except when the user gives up on edits
// the platform refused: then it stays, and the error names it.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/suggest.h"
#include "cmd/app.h"
#include "cmd/apply.h"
#include "cmd/commands.h"
#include "cmd/complete.h"
#include "cmd/listing.h"
#include "render/render.h"
#include "resource/export.h"

namespace tr::cmd {

namespace {

// Fetches and exports the record once, then loops: write the text to the temporary file, run the
// editor, read the file back, and decide whether to cancel, give up or apply. A failure while
// parsing, checking or applying does not end the command; it becomes comment lines above the
// user's text for the next round. Everything the program tells the user inside the file is a
// comment line, and comment lines don't count when deciding whether something was typed. The file
// object is made before the loop, so its destructor covers each way out of it.
constexpr const char* kHeader =
    "# Edit the record below; it is applied when you save the file and quit. To change\n"
    "# nothing, quit without saving, or empty the file. Lines starting with # are left out.\n";

// withoutComments: the lines of text that are not comments, without the
// blanks at their ends, and no blank lines at the end.
std::string withoutComments(const std::string& text) {
  // The result serves for comparison only; the parser gets the file as the user saved it. Leading
  // blanks stay, because indentation has meaning in YAML, while trailing blanks and a carriage
  // return go, so an editor that saves with CRLF line ends does not look like an edit. For example
  // "# x\na: 1 \r\n\n" becomes "a: 1\n".
  std::string out;
  for (const std::string& line : Split(text, '\n')) {
    const std::string_view trimmed = TrimSpace(line);
    if (!trimmed.empty() && trimmed.front() == '#') continue;
    std::string kept = line;
    while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t' || kept.back() == '\r')) {
      kept.pop_back();
    }
    out += kept + "\n";
  }
  while (out.size() >= 2 && out.ends_with("\n\n")) out.pop_back();
  // Text with nothing left but blanks gives the empty string, which the caller takes as an emptied
  // file.
  return TrimSpace(out).empty() ? std::string() : out;
}

// body: text after the comment lines it starts with (the header the last
// round wrote), so a new header can take their place.
std::string body(const std::string& text) {
  // Only the unbroken run of comments at the top goes: "# Error: x\na: 1\n# mine\n" gives "a: 1\n#
  // mine\n", so comments the user wrote further down survive a failed round. A blank line also
  // ends the run. When the last line is a comment without a newline, at reaches the size of the
  // text and the result is empty.
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string_view line(text.data() + at,
                                (end == std::string::npos ? text.size() : end) - at);
    if (TrimSpace(line).empty() || TrimSpace(line).front() != '#') break;
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return text.substr(at);
}

// commentLines: text as comment lines, each after lead.
std::string commentLines(const std::string& lead, const std::string& text) {
  // Each line needs its own "# ", or the second line of a longer error would be read as part of
  // the document. With the lead "Error: ", "a\nb" gives "# Error: a\n# Error: b\n".
  std::string out;
  for (const std::string& line : Split(text, '\n')) {
    out += "# " + lead + render::Visible(line) + "\n";
  }
  return out;
}

// EditFile is the temporary file of one edit: mode 0600, in $TMPDIR (or
// /tmp), named after the record, removed when it goes away unless kept.
class EditFile {
 public:
  EditFile(const Env& env, const std::string& singular, const std::string& name) {
    std::string dir(TrimSpace(Getenv(env, "TMPDIR")));
    if (dir.empty()) dir = "/tmp";
    // The name becomes part of a path, so a slash in it must not start a new directory: "my app/1"
    // turns into "my_app_1". The cut at 60 counts bytes and keeps the file name short; a character
    // of several bytes becomes several underscores.
    std::string safe;
    for (char c : name.substr(0, 60)) {
      const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
      safe += keep ? c : '_';
    }
    path_ = dir + "/tessarune-edit-" + singular + "-" + safe + "-XXXXXX.yaml";
    // mkostemps replaces the XXXXXX in place, so path_ holds the real name only after this call.
    // The 5 is the length of ".yaml" and must change along with that suffix.
    fd_ = mkostemps(path_.data(), 5, O_CLOEXEC);  // mode 0600 whatever the umask
    if (fd_ < 0) throw SystemError("create", dir + "/tessarune-edit-*.yaml", errno);
    close(fd_);
  }
  ~EditFile() {
    // Runs on a normal return and when an exception leaves the command, so a path that should
    // leave the file behind must call keep() before it throws.
    if (!kept_) unlink(path_.c_str());
  }
  EditFile(const EditFile&) = delete;
  EditFile& operator=(const EditFile&) = delete;

  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

  void write(const std::string& text) const {
    // Opens by path each round, since an editor may have put a new file in place of the old one.
    // Without O_CREAT a file that has vanished is an error, and O_NOFOLLOW refuses a symbolic link
    // at that path.
    const int fd = open(path_.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw SystemError("open", path_, errno);
    try {
      WriteAll(fd, text, path_);
    } catch (...) {
      close(fd);
      throw;
    }
    // Some file systems report a failed write only at close, so this result counts as part of the
    // write. In the handler above, the first error matters more and the result of close is
    // ignored.
    if (close(fd) != 0) throw SystemError("write", path_, errno);
  }
  std::string read() const { return ReadWholeFile(path_, kMaxManifestInput); }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

// Editor: the program $VISUAL, else $EDITOR, else vi names, with the words
// that follow it; found on the run's PATH before anything is fetched.
struct Editor {
  std::string program;
  std::vector<std::string> words;
};
Editor findEditor(const Env& env) {
  std::string from = "VISUAL";
  std::string line(TrimSpace(Getenv(env, "VISUAL")));
  if (line.empty()) {
    from = "EDITOR";
    line = TrimSpace(Getenv(env, "EDITOR"));
  }
  Editor e;
  if (line.empty()) {
    e.words = {"vi"};
  } else {
    try {
      e.words = SplitWords(line);
    } catch (const Error& err) {
      throw Wrap(from + ": ", err);
    }
  }
  // Only program holds what the search found; words keeps the name as the user wrote it, and
  // becomes the start of the editor's argument list.
  e.program = FindProgram(e.words.front(), Getenv(env, "PATH"));
  if (e.program.empty()) {
    throw Error("editor " + render::Quote(e.words.front()) +
                " not found; set VISUAL or EDITOR to the editor to use");
  }
  return e;
}

// checkSameRecord refuses a document that would write another record than
// the one edited: edit changes one record in place.
void checkSameRecord(const Kind& kind, const std::string& name, const Document& doc) {
  // Compares addresses, not names, so both sides must refer to the same Kind object.
  if (&kindFor(doc.kind) != &kind) {
    throw Error("kind must stay " + kind.manifestKind + ": edit changes the record it opened");
  }
  std::string written(TrimSpace(doc.metadata.name));
  if (written.empty() && !kind.nameFromSpec.empty()) {
    written = stringValue(doc.spec, kind.nameFromSpec);
  }
  // Case is ignored, so changing "Web" to "web" passes as the same record.
  if (!EqualFold(written, name)) {
    throw Error("metadata.name must stay " + name +
                ": edit changes the record it opened; to copy it, use export and apply");
  }
}

}  // namespace

CommandPtr editCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("edit KIND/NAME");
  cmd->shortText = "Edit a record in your editor and apply the change";
  cmd->longText =
      "Open a record, as export writes it, in $VISUAL, else $EDITOR, else vi, and apply\n"
      "the saved file as apply would. A file left as it was, or emptied, changes\n"
      "nothing. When the file cannot be applied (a mistake in it, a refusal by the\n"
      "platform), it opens again with the error at its top and your edits kept; quit\n"
      "without saving to give up, and the file stays where the error says.\n"
      "\n"
      "Secret values, credentials and passwords are never in the file, as the platform\n"
      "never returns them: a comment names what the record holds of them, and what you\n"
      "write under data or credentials replaces it. The file is readable by you alone\n"
      "and is removed afterwards.";
  cmd->example =
      "  # Change an application in the editor\n"
      "  tessarune-cli edit application/sample-web-app -p sample-project\n"
      "\n"
      "  # Another editor for once, printing the stored record after\n"
      "  EDITOR=nano tessarune-cli edit secret sample-config -p sample-project -o yaml";
  cmd->args = cli::Args::Range(1, 2);
  cmd->completeArgs = completeKindArgs(app, 1, true);
  cmd->run = [&app](const std::vector<std::string>& args) {
    const Target t = target(args);
    const Kind& kind = *t.kind;
    if (t.names.size() != 1 || TrimSpace(t.names.front()).empty()) {
      throw Error("edit opens one record: KIND/NAME, or KIND NAME");
    }
    if (!kind.refusal.empty()) throw Error(kind.refusal);
    checkExported(kind);
    auto printer = app.printer(outcomeView("edit"));
    const Editor editor = findEditor(app.env);

    Resolver& resolver = app.resolver();
    const std::string projectID = kind.projectScoped() ? resolver.resolveProject("") : "";
    const Record record = resolver.findObject(kind, projectID, t.names.front());
    // The name comes from the record found, not from the argument, and is what each edited
    // document is checked against.
    const std::string name = kind.label(record);
    const Exported exported = exportRecord(resolver, kind, projectID, record);
    std::string notShown;
    for (const std::string& line : exported.byHand) {
      notShown += commentLines("Not in the file, as the platform never returns it: ", line);
    }
    const std::string original = render::WriteYAML(exported.document, render::KeyOrder::Declared);

    EditFile file(app.env, kind.singular, name);
    std::string written = kHeader + notShown + original;
    std::string lastError;
    for (int round = 1;; ++round) {
      file.write(written);
      // Buffered output must reach the terminal before the editor takes it over.
      app.out.flush();
      app.errOut.flush();
      std::vector<std::string> argv = editor.words;
      argv.push_back(file.path());
      const int status = RunInteractive(editor.program, argv, app.env);
      const std::string edited = file.read();
      // Compared with the first export in each round, not with the last text written, so putting
      // the original back after a failed round cancels too.
      const bool typed = withoutComments(edited) != withoutComments(original);
      if (status != 0) {
        // With nothing typed there is nothing to lose, and the file is removed as usual.
        if (typed) file.keep();
        throw Error("the editor exited with status " + std::to_string(status) + "; " +
                    (typed ? "your edits are kept in " + file.path() : "no changes made"));
      }
      if (!typed || withoutComments(edited).empty()) {
        app.errOut << "edit cancelled, no changes made\n";
        return;
      }
      // From the second round on, a file identical to what was written means the user quit without
      // saving. The comparison is byte for byte, comments included, so saving any change, even to
      // a comment, tries again.
      if (round > 1 && edited == written) {
        file.keep();
        throw Error(lastError + "; the edit is not applied, and your edits are kept in " +
                    file.path());
      }
      try {
        std::vector<Document> docs = parseDocuments(edited);
        if (docs.size() != 1) {
          throw Error("the file holds " + std::to_string(docs.size()) +
                      " documents; edit applies the one it opened");
        }
        Document& doc = docs.front();
        checkSameRecord(kind, name, doc);
        if (kind.projectScoped()) {
          // Both sides are compared as resolved IDs, so the document need not spell the project as
          // the export did. Leaving it out is accepted.
          if (!TrimSpace(doc.metadata.project).empty() &&
              resolver.resolveProject(doc.metadata.project) != projectID) {
            throw Error("metadata.project must stay " + resolver.projectName(projectID) +
                        ": edit changes the record it opened");
          }
          // Pins the document to the project the record was found in, also when the user removed
          // the field.
          doc.metadata.project = projectID;
        }
        checkDocument(doc);
        // An unknown key only warns, and the apply goes ahead.
        for (const std::string& line : unknownKeys(kind, doc)) printWarning(app, line);
        Applied outcome = applyDocument(resolver, false, false, doc);
        for (const std::string& line : outcome.warnings) printWarning(app, line);
        printOutcome(*printer, outcome);
        printer->end();
        return;
      } catch (const std::exception& e) {
        // The throws for the editor's status and for giving up stand outside the try, so they end
        // the command instead of landing here. lastError is kept for the message of a later round
        // that gives up.
        lastError = e.what();
        std::string hint;
        if (const auto* typo = Find<Mistyped>(e); typo && !typo->suggestion().empty()) {
          hint = commentLines("", "Did you mean " + typo->suggestion() + "?");
        }
        // body() first strips the previous header and error, so they don't pile up from round to
        // round.
        written = kHeader + commentLines("Error: ", lastError) + hint + notShown + body(edited);
      }
    }
  };
  return cmd;
}

}  // namespace tr::cmd
