// settings view and settings set: how long the platform keeps metric samples,
// log lines and gateway requests, with the collection interval, the ceiling
// and the storage in use.
#include "cmd/settings.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/strings.h"
#include "client/answer.h"
#include "cmd/app.h"
#include "cmd/commands.h"
#include "render/render.h"

namespace tr::cmd {

namespace json = boost::json;

// The test is written as "not greater than zero" so that NaN lands on the dash too, together with
// zero, negative and infinite values.
std::string windowText(double seconds) {
  if (!(seconds > 0) || std::isinf(seconds)) return "-";
  // 2^63 nanoseconds: the first count a signed 64-bit span cannot hold.
  constexpr double kSpanLimit = 9223372036854775808.0;
  double nanos = seconds * 1e9;
  // Converting a double beyond the 64-bit range is undefined, so such spans are shown in whole
  // hours. 1e10 seconds would be 1e19 nanoseconds, over the limit, and gives 2777777 hours.
  if (nanos >= kSpanLimit) return render::Number(std::floor(seconds / 3600)) + "h";
  return render::FormatDuration(render::Duration(static_cast<int64_t>(nanos)));
}

// Turns a typed duration into seconds, greater than zero on return. The platform's ceiling is not
// compared here; the platform judges that when the value is sent.
double parseWindow(std::string_view typed) {
  std::string text = ToLowerASCII(TrimSpace(typed));
  double factor = 1;
  if (!text.empty() && text.back() == 'd') {
    // Days are read as hours and scaled afterwards: "7d" is parsed as "7h", 25200 seconds, and
    // times 24 gives 604800. Lowering the case first lets "7D" work as well.
    text.back() = 'h';
    factor = 24;
  }
  render::Duration span;
  try {
    span = render::ParseDuration(text);
  } catch (const Error&) {
    throw Error(render::Quote(typed) + " is not a duration; use 30m, 6h, or 7d");
  }
  // Whole and fractional seconds apart, so that long spans keep their fraction.
  constexpr int64_t kNanos = 1000000000;
  // A double holds whole numbers exactly only up to 2^53, about 104 days in nanoseconds. Split,
  // 1500000000 nanoseconds is 1 plus 0.5 seconds.
  double seconds = (static_cast<double>(span.count() / kNanos) +
                    static_cast<double>(span.count() % kNanos) / kNanos) *
                   factor;
  if (!(seconds > 0)) throw Error("retention must be a positive duration");
  return seconds;
}

// Uses steps of 1024 with one decimal: 1536 gives "1.5 KiB". Values below 1024, negative ones
// included, print as plain bytes.
std::string bytesText(int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  constexpr const char* kUnits = "KMGTPE";
  int unit = 0;
  double divisor = 1024;
  // The shifted copy picks the unit while the divisor grows with it. For 5242880 it starts at
  // 5120, takes one step to MiB and stops at 5, giving "5.0 MiB". The largest 64-bit value takes
  // five steps and lands on the last letter, so the index stays inside kUnits.
  for (int64_t shifted = bytes >> 10; shifted >= 1024; shifted >>= 10) {
    divisor *= 1024;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %ciB", static_cast<double>(bytes) / divisor, kUnits[unit]);
  return buf;
}

namespace {

// Written without /api/v1, which is added to each request.
constexpr const char* kPath = "/settings/observability";

// The observability settings record of GET and PUT /settings/observability.
// Absent keys read as zero or empty.
struct ObservabilitySettings {
  double intervalSeconds = 0;
  double retentionSeconds = 0;
  double logRetentionSeconds = 0;
  double requestRetentionSeconds = 0;
  double maxRetentionSeconds = 0;
  std::string storageDir;
  int64_t storageBytes = 0;
};

// A null answer gives a record of zeros, as do absent keys, so the result cannot show whether the
// platform really sent a value. The set command looks at the raw answer for that reason.
ObservabilitySettings decodeSettings(const json::value& answer) {
  constexpr std::string_view what = "settings answer";
  ObservabilitySettings s;
  if (answer.is_null()) return s;
  if (!answer.is_object()) throw Error("unexpected settings answer: not a JSON object");
  const json::object& o = answer.as_object();
  client::ReadNumber(o, "intervalSeconds", what, &s.intervalSeconds);
  client::ReadNumber(o, "retentionSeconds", what, &s.retentionSeconds);
  client::ReadNumber(o, "logRetentionSeconds", what, &s.logRetentionSeconds);
  client::ReadNumber(o, "requestRetentionSeconds", what, &s.requestRetentionSeconds);
  client::ReadNumber(o, "maxRetentionSeconds", what, &s.maxRetentionSeconds);
  client::ReadText(o, "storageDir", what, &s.storageDir);
  client::ReadInt(o, "storageBytes", what, &s.storageBytes);
  return s;
}

// The record as a document, every key present, in field order (its YAML
// keys in lower case: the view).
json::object settingsDocument(const ObservabilitySettings& s) {
  // Rebuilt from the record instead of passing the answer through, so keys the record does not
  // know are dropped. A new setting has to be added to the struct, to decodeSettings, here, and to
  // the table in settingsView.
  json::object o;
  o["intervalSeconds"] = s.intervalSeconds;
  o["retentionSeconds"] = s.retentionSeconds;
  o["logRetentionSeconds"] = s.logRetentionSeconds;
  o["requestRetentionSeconds"] = s.requestRetentionSeconds;
  o["maxRetentionSeconds"] = s.maxRetentionSeconds;
  o["storageDir"] = s.storageDir;
  o["storageBytes"] = s.storageBytes;
  return o;
}

// settingsView: how settings print; the table starts with heading, when
// given.
render::View settingsView(const std::string& command, std::string heading = "") {
  // The table receives the document and decodes it back, so the key names here and in
  // settingsDocument must agree. The heading is part of the text table only; structured output
  // does not contain it.
  render::View view = documentView(command, [heading](const json::object& o, std::ostream& out) {
    const ObservabilitySettings s = decodeSettings(o);
    if (!heading.empty()) out << heading << "\n";
    render::Columns(out, {"SETTING", "VALUE"},
                    {
                        {"Collection interval", windowText(s.intervalSeconds)},
                        {"Metrics retention", windowText(s.retentionSeconds)},
                        {"Log retention", windowText(s.logRetentionSeconds)},
                        {"Request retention", windowText(s.requestRetentionSeconds)},
                        {"Maximum retention", windowText(s.maxRetentionSeconds)},
                        {"Storage directory", render::Dash(s.storageDir)},
                        {"Storage used", bytesText(s.storageBytes)},
                    });
  });
  view.order = render::KeyOrder::Declared;
  view.yamlKeysLowerCase = true;
  return view;
}

CommandPtr settingsViewCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("view");
  cmd->shortText = "Show the observability settings";
  cmd->args = cli::Args::None();
  cmd->run = [&app](const std::vector<std::string>&) {
    // Made before the request, so an unusable output format fails without contacting the platform.
    auto printer = app.printer(settingsView("settings view"));
    printDocument(*printer, settingsDocument(decodeSettings(app.api().Get(kPath))));
  };
  return cmd;
}

CommandPtr settingsSetCommand(App& app) {
  struct Flags {
    std::string metrics, logs, requests;
  };
  // Shared with the run function, because the flags store raw pointers into it and the parsed
  // values are read after this function has returned.
  auto flags = std::make_shared<Flags>();

  auto cmd = std::make_unique<cli::Command>("set");
  cmd->shortText = "Change how long the platform keeps observability data";
  cmd->longText =
      "Change one or more retention windows. Values are durations such as 30m, 6h, or\n"
      "7d and cannot exceed the platform ceiling. Flags that are omitted keep their\n"
      "current value.";
  cmd->example =
      "  # Keep metric samples for two days and log lines for twelve hours\n"
      "  tessarune-cli settings set --metrics 48h --logs 12h";
  cmd->args = cli::Args::None();
  cmd->StringFlag("metrics", 0, &flags->metrics, "",
                  "how long to keep metric samples, for example 24h");
  cmd->StringFlag("logs", 0, &flags->logs, "", "how long to keep log lines, for example 6h");
  cmd->StringFlag("requests", 0, &flags->requests, "",
                  "how long to keep gateway requests, for example 1h");

  cmd->run = [&app, flags](const std::vector<std::string>&) {
    // A value of blanks is given, and fails as a duration below.
    struct Window {
      const std::string* value;
      const char* key;
      const char* flag;
    };
    const Window windows[] = {
        {&flags->metrics, "retentionSeconds", "--metrics"},
        {&flags->logs, "logRetentionSeconds", "--logs"},
        {&flags->requests, "requestRetentionSeconds", "--requests"},
    };
    std::vector<std::pair<const char*, double>> changes;
    FieldFlags fields;
    for (const auto& [value, key, flag] : windows) {
      // Parsed here, ahead of any request, so a mistyped duration changes nothing. Windows that
      // were not given stay out of changes.
      if (!value->empty()) changes.emplace_back(key, parseWindow(*value));
      // Filled for all three windows, given or not, since the platform may object to one that was
      // merely carried along. An error about "logRetentionSeconds" then speaks of --logs.
      fields.emplace_back(key, flag);
    }
    if (changes.empty()) throw Error("pass at least one of --metrics, --logs, or --requests");
    // A format that cannot be printed fails before the change is stored.
    auto printer = app.printer(settingsView("settings set", "Observability settings updated."));

    client::Client& c = app.api();
    // The raw answer is kept beside the decoded record: the record supplies the values to carry
    // over, the raw one shows which of them were really there.
    const json::value stored = c.Do("GET", kPath, nullptr);
    const ObservabilitySettings current = decodeSettings(stored);
    // Every change carries all three windows; the ones not given keep the
    // values just read. A window the answer lacks has no value to keep, and
    // sending 0 for it would change what the user did not name.
    json::object body{{"retentionSeconds", current.retentionSeconds},
                      {"logRetentionSeconds", current.logRetentionSeconds},
                      {"requestRetentionSeconds", current.requestRetentionSeconds}};
    for (const auto& [value, key, flag] : windows) {
      const json::value* v = stored.is_object() ? stored.get_object().if_contains(key) : nullptr;
      // Only windows the user left out need a stored number; one that was given overwrites the
      // body below, so its absence from the answer does no harm. A null value counts as missing.
      if (value->empty() && !(v && v->is_number())) {
        throw Error(std::string("the platform's settings answer holds no ") + key +
                    "; nothing was changed (give that window too to set it)");
      }
    }
    // Puts the new values over the ones just read. With 86400, 21600 and 3600 stored, --logs 12h
    // sends 86400, 43200 and 3600.
    for (const auto& [key, seconds] : changes) body[key] = seconds;
    json::value answer;
    // Only the update is wrapped, since a failure of the earlier read has nothing to do with the
    // flags.
    namingFlags(fields, [&] { answer = c.Put(kPath, body); });
    // Prints what the platform answered and not the body sent, so the user sees the values it
    // reports after the change.
    printDocument(*printer, settingsDocument(decodeSettings(answer)));
  };
  return cmd;
}

}  // namespace

// The parent has no run function of its own; its two subcommands do the work and keep a reference
// to app, which must outlive them.
CommandPtr settingsCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("settings");
  cmd->shortText = "Inspect and tune platform observability";
  cmd->longText =
      "Inspect and tune how long the platform keeps metrics, log lines, and gateway\n"
      "requests. Changes apply without a restart; the platform administrator sets the\n"
      "ceiling.";
  cmd->example =
      "  # Show the retention windows, the ceiling, and the storage in use\n"
      "  tessarune-cli settings view\n"
      "\n"
      "  # Keep metric samples for a day, log lines for six hours, requests for an hour\n"
      "  tessarune-cli settings set --metrics 24h --logs 6h --requests 1h";
  cmd->Add(settingsViewCommand(app));
  cmd->Add(settingsSetCommand(app));
  return cmd;
}

}  // namespace tr::cmd
