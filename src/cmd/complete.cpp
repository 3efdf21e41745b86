/*
 * Supplies the words offered when TAB is pressed: kinds, record names, field paths, contexts,
 * fixed choices and output formats. Most functions here return a closure that runs later, on TAB,
 * with the arguments already typed and the word in progress. Closures that need records go through
 * namesOf or fetch, and the time limit is set on the client before that fetch, so a slow server
 * cannot hold up the shell for long. Errors are not caught here; they pass to whoever calls the
 * closure.
 */
#include "cmd/complete.h"
#include "cmd/listing.h"

#include <algorithm>

#include "base/error.h"
#include "resource/kinds.h"
#include "config/config.h"
#include "render/render.h"

namespace tr::cmd {

namespace {

// limit puts the completion budget on the run's API client, from now on.
// Completion runs on TAB, before anyone has read the line through: a server
// typed there (a pasted line, say) is not sent a stored or exported token,
// only one typed on the same line.
void limit(App& app) {
  if (!app.opts.connection.server.empty() && app.opts.connection.token.empty()) {
    throw Error("completion sends no stored token to a server typed on the line");
  }
  // The limit is a point in time, not a duration per request, so all requests that follow share
  // what is left of it.
  app.api().LimitTo(std::chrono::steady_clock::now() + kCompletionBudget);
}

}  // namespace

// Singulars and aliases carry the plural as description, so that different words for one kind can
// be recognised as such; the order is plurals, singulars, aliases.
cli::Candidates kindCandidates(const std::vector<const Kind*>& of, bool pluralsOnly) {
  cli::Candidates plurals, singulars, shorts;
  for (const Kind* k : of) {
    plurals.push_back({k->plural, ""});
    singulars.push_back({k->singular, k->plural});
    for (const std::string& alias : k->aliases) shorts.push_back({alias, k->plural});
  }
  if (pluralsOnly) return plurals;
  plurals.insert(plurals.end(), singulars.begin(), singulars.end());
  plurals.insert(plurals.end(), shorts.begin(), shorts.end());
  return plurals;
}

Records recordsOf(App& app, const Kind& kind) {
  limit(app);
  const Fetched f = fetch(app, kind, {});
  // Copied out of the arena of the listing, which goes here.
  return Records(f.records, boost::json::storage_ptr());
}

cli::Candidates namesOf(App& app, const Kind& kind) {
  limit(app);
  cli::Candidates out;
  const Fetched f = fetch(app, kind, {});
  for (const auto& v : f.records) {
    if (v.is_object()) out.push_back({kind.label(v.get_object()), ""});
  }
  return out;
}

// The kind is resolved when the completer is built, and the closure keeps a pointer to it, so the
// entry must outlive the closure. With maxArgs 1, one argument already typed yields nothing and no
// request is made.
cli::CompleteFn completeNames(App& app, std::string_view plural, std::size_t maxArgs) {
  const Kind* kind = &mustKind(plural);
  return [&app, kind, maxArgs](const std::vector<std::string>& args, const std::string&) {
    return args.size() < maxArgs ? namesOf(app, *kind) : cli::Candidates{};
  };
}

cli::CompleteFn completeKindArgs(App& app, std::size_t maxNames, bool writableOnly, bool mixed) {
  return [&app, maxNames, writableOnly, mixed](const std::vector<std::string>& args,
                                               const std::string& current) -> cli::Candidates {
    const Kind* kind = nullptr;
    std::vector<std::string> given;
    std::string lead;  // "KIND/" while a word is being typed in that form
    const auto slash = current.find('/');
    if (args.empty()) {
      if (slash == std::string::npos) {
        std::vector<const Kind*> offered;
        for (const Kind& k : kinds()) {
          if (!writableOnly || !k.readOnly) offered.push_back(&k);
        }
        // An empty word gets plurals alone to keep the list short; once a letter is typed,
        // singulars and aliases are offered too.
        return kindCandidates(offered, current.empty());
      }
      // For "app/we" the slash is at 3: lead becomes "app/" and the kind is looked up from "app".
      lead = current.substr(0, slash + 1);
      kind = &kindFor(current.substr(0, slash));
    } else if (mixed && args.front().find('/') != std::string::npos &&
               args.front().front() != '/') {
      std::vector<Target> typed = targets(args);
      // Without a KIND/ prefix on the current word, the kind of the last target typed is assumed.
      kind = typed.back().kind;
      if (slash != std::string::npos && slash != 0) {
        lead = current.substr(0, slash + 1);
        kind = &kindFor(current.substr(0, slash));
      }
      // Names given under other kinds are left out, so they neither hide an equal name of this
      // kind nor count towards maxNames.
      for (Target& t : typed) {
        if (t.kind == kind) given.insert(given.end(), t.names.begin(), t.names.end());
      }
    } else {
      Target t = target(args);
      kind = t.kind;
      given = std::move(t.names);
    }
    // Tested before namesOf, so a full or read-only case costs no request.
    if ((writableOnly && kind->readOnly) || given.size() >= maxNames) return {};
    cli::Candidates out;
    for (cli::Candidate& c : namesOf(app, *kind)) {
      // Compared before lead is prepended, because given holds names without their kind.
      if (std::find(given.begin(), given.end(), c.word) != given.end()) continue;
      out.push_back({lead + c.word, c.description});
    }
    return out;
  };
}

cli::CompleteFn completeFieldPaths(
    App& app, std::function<const Kind*(const std::vector<std::string>&)> kindOf) {
  return [&app, kindOf](const std::vector<std::string>& args, const std::string&) {
    std::vector<std::string> paths;
    if (const Kind* kind = kindOf(args)) {
      limit(app);
      paths = fieldPaths(fetch(app, *kind, {}).records);
    }
    // Reached when kindOf finds no kind and also when the listing yields no paths.
    if (paths.empty()) paths = {"createdAt", "id", "name", "status.phase"};
    cli::Candidates out;
    for (const std::string& p : paths) out.push_back({p, ""});
    return out;
  };
}

cli::CompleteFn completeProjects(App& app) {
  return [&app](const std::vector<std::string>&, const std::string&) {
    return namesOf(app, mustKind("projects"));
  };
}

cli::CompleteFn completeTenants(App& app) {
  return [&app](const std::vector<std::string>&, const std::string&) {
    return namesOf(app, mustKind("tenants"));
  };
}

// Reads the configuration anew on each call and needs no API client, hence no limit.
cli::CompleteFn completeContexts(App& app, std::size_t maxArgs) {
  return [&app, maxArgs](const std::vector<std::string>& args, const std::string&) {
    cli::Candidates out;
    if (args.size() >= maxArgs) return out;
    for (const config::Context& c : config::Load(app.env).Contexts) {
      out.push_back({c.Name, render::RedactURL(c.Settings.server)});
    }
    return out;
  };
}

// The closure copies the span, not the strings, so the array behind it must outlive the completer.
cli::CompleteFn completeChoices(std::span<const std::string_view> values) {
  return [values](const std::vector<std::string>&, const std::string&) {
    cli::Candidates out;
    for (std::string_view v : values) out.push_back({std::string(v), ""});
    return out;
  };
}

std::string choiceText(std::span<const std::string_view> values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Two values give "a or b"; three give "a, b, or c": at i = 1 the separator is ", ", at i = 2,
    // the last, ", or ".
    if (i > 0) out += values.size() == 2 ? " or " : (i + 1 == values.size() ? ", or " : ", ");
    out += values[i];
  }
  return out;
}

cli::CompleteFn completeFormats() {
  return [](const std::vector<std::string>&, const std::string&) {
    cli::Candidates out;
    for (render::Format f : render::kFormats) {
      out.push_back({std::string(render::FormatName(f)), ""});
    }
    return out;
  };
}

}  // namespace tr::cmd
