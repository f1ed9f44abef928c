#include "settings/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "shell/common/text.hpp"
#include "shell/files.hpp"

namespace rolodeck::settings {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr double max_opacity_drift = 2.220446049250313e-16;

// ---------------------------------------------------------------- writing

// Shortest text that reads back to the same double, never in exponent form and
// always with a digit after the point, so the value reads back as a float.
std::string format_float(double value) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string text(buf, ec == std::errc() ? end : buf);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// Only the quotation mark, the backslash and control characters are escaped;
// other text stays plain UTF-8. Throws on text that is not UTF-8.
std::string quote(const std::string& text) { return ordered_json(text).dump(); }

void write_pretty(std::string& out, const ordered_json& value, int indent) {
  const std::string pad(static_cast<std::size_t>(indent) + 2, ' ');
  switch (value.type()) {
    case ordered_json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      std::size_t i = 0;
      for (const auto& [key, member] : value.items()) {
        out += pad + quote(key) + ": ";
        write_pretty(out, member, indent + 2);
        out += ++i < value.size() ? ",\n" : "\n";
      }
      out += std::string(static_cast<std::size_t>(indent), ' ') + "}";
      return;
    }
    case ordered_json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      std::size_t i = 0;
      for (const auto& element : value) {
        out += pad;
        write_pretty(out, element, indent + 2);
        out += ++i < value.size() ? ",\n" : "\n";
      }
      out += std::string(static_cast<std::size_t>(indent), ' ') + "]";
      return;
    }
    case ordered_json::value_t::string:
      out += quote(value.get_ref<const std::string&>());
      return;
    case ordered_json::value_t::number_float: {
      double d = value.get<double>();
      out += std::isfinite(d) ? format_float(d) : "null";  // JSON has no NaN or infinity
      return;
    }
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
    case ordered_json::value_t::boolean:
    case ordered_json::value_t::null:
      out += value.dump();
      return;
    default:
      throw std::runtime_error("value has no JSON text form");
  }
}

}  // namespace

std::expected<std::string, std::string> settings_text(const PersistedSettings& settings) {
  // A NaN would be written as null, which the next start would throw away with
  // the whole file.
  if (!std::isfinite(settings.opacity)) return std::unexpected("opacity is not a finite number");
  try {
    std::string out;
    write_pretty(out, settings_to_json(settings), 0);
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(e.what());
  }
}

namespace {

// The file a path stands for: the path itself or, behind links, the last
// target, each link's text read against the link's own folder. The target need
// not exist: that is where the file is created.
std::expected<fs::path, std::string> link_target(const fs::path& path) {
  constexpr int max_links = 40;  // as the kernel's own limit on a path's links
  fs::path current = path;
  for (int i = 0; i < max_links; ++i) {
    std::error_code ec;
    if (!fs::is_symlink(current, ec)) return current;
    auto next = fs::read_symlink(current, ec);
    if (ec) return std::unexpected("readlink: " + ec.message());
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return std::unexpected(std::string("readlink: ") + std::strerror(ELOOP));
}

// ---------------------------------------------------------------- reading

// The text, or none for a file that is not there or must not be read (a
// FIFO, a device, a huge file: taken as no file, with a line in the log).
std::expected<std::optional<std::string>, std::string> read_text(const fs::path& path) {
  auto text = shell::read_data_file(path);
  if (!text) {
    if (text.error().problem == shell::ReadProblem::Missing) return std::nullopt;
    if (text.error().problem == shell::ReadProblem::Refused) {
      std::fprintf(stderr, "[settings] %s; starting with the default settings\n", text.error().message.c_str());
      return std::nullopt;
    }
    return std::unexpected(text.error().message);
  }
  // Strict UTF-8: no overlong forms, no surrogates.
  if (!shell::is_utf8(*text)) return std::unexpected("read: stream did not contain valid UTF-8");
  return std::move(*text);
}

bool is_known_key(const std::string& key) {
  return key == "opacity" || key == "alwaysOnTop" || key == "startMinimised" || key == "windowBounds";
}

}  // namespace

std::optional<PersistedSettings> parse_settings(std::string_view text, std::vector<std::string>* fell_back) {
  // The parser keeps the last of two equal keys; a known key given twice makes
  // the file unreadable, so count them while parsing (depth 1 = top level).
  std::set<std::string> seen;
  bool duplicate = false;
  // Copying, converting and writing a value recurse once per level: a file
  // nested thousands deep would overflow the stack at every start. No record
  // of ours comes near the limit; nothing below it is even built.
  constexpr int max_depth = 64;
  bool too_deep = false;
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (is_known_key(key) && !seen.insert(key).second) duplicate = true;
    }
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= max_depth) {
      too_deep = true;
      return false;
    }
    return true;
  };
  json doc = json::parse(text, watch, /*allow_exceptions=*/false);
  if (doc.is_discarded() || duplicate || too_deep || !doc.is_object()) return std::nullopt;

  PersistedSettings s;
  auto fall_back = [&](const std::string& key, const char* want, const char* value) {
    if (fell_back) fell_back->push_back(key + " is not " + want + "; using " + value);
  };
  for (auto& [key, value] : doc.items()) {
    if (key == "opacity") {
      if (value.is_number())
        s.opacity = value.get<double>();
      else
        fall_back(key, "a number", "1.0");
    } else if (key == "alwaysOnTop" || key == "startMinimised") {
      bool& flag = key == "alwaysOnTop" ? s.always_on_top : s.start_minimised;
      if (value.is_boolean())
        flag = value.get<bool>();
      else
        fall_back(key, "true or false", "false");
    } else if (key == "windowBounds") {
      if (!value.is_null()) s.window_bounds = value;
    } else {
      s.extra[key] = value;
    }
  }
  return s;
}

namespace {

PersistedSettings fresh_settings(const std::map<std::string, json>& initial) {
  PersistedSettings s;
  for (const auto& [key, value] : initial) {
    if (key == "opacity") {
      if (value.is_number()) s.opacity = normalize_opacity(value.get<double>());
    } else if (key == "alwaysOnTop") {
      s.always_on_top = value.is_boolean() && value.get<bool>();
    } else if (key == "startMinimised") {
      s.start_minimised = value.is_boolean() && value.get<bool>();
    } else if (key == "windowBounds") {
      s.window_bounds = value;
    } else {
      s.extra[key] = value;
    }
  }
  return s;
}

}  // namespace

double normalize_opacity(double value) {
  if (!std::isfinite(value)) return 1.0;
  double y = std::min(1.0, std::max(0.35, value));
  // Within 0.0001 of 0.94 means fully opaque. The bounds are compared as the
  // decimals they are written as: the double difference 0.94 - 0.9399 comes out
  // a hair below 0.0001 and would wrongly take 0.9399 in.
  if (y > 0.9399 && y < 0.9401) return 1.0;
  return y;
}

std::expected<PersistedSettings, std::string> load_settings(const fs::path& path,
                                                            const std::map<std::string, json>& initial,
                                                            std::string* unsaved) {
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error());  // the file stays as it is
  PersistedSettings fresh = fresh_settings(initial);
  if (*text) {
    std::vector<std::string> fell_back;
    if (auto settings = parse_settings(**text, &fell_back)) {
      for (const auto& line : fell_back)
        std::fprintf(stderr, "[settings] %s in %s\n", line.c_str(), path.filename().c_str());
      double stored = settings->opacity;
      settings->opacity = normalize_opacity(stored);
      if (std::fabs(stored - settings->opacity) > max_opacity_drift) (void)save_settings(path, *settings);
      return *settings;
    }
    // Unreadable: kept beside, one copy, before the defaults take its place;
    // where no copy can be made the file stays and the defaults live in memory.
    auto bad = path;
    bad += ".bad";
    if (auto kept = shell::replace_file(bad, **text, 0600); !kept) {
      std::fprintf(stderr, "[settings] %s cannot be read and cannot be kept as %s (%s); left as it is, with the "
                           "default settings for this run\n",
                   path.filename().c_str(), bad.filename().c_str(), kept.error().c_str());
      if (unsaved != nullptr) *unsaved = kept.error();
      return fresh;
    }
    std::fprintf(stderr, "[settings] %s cannot be read; kept as %s, starting with the default settings\n",
                 path.filename().c_str(), bad.filename().c_str());
  }
  // A folder that cannot take the file leaves the program with its defaults,
  // in memory; the writer tries again at the next change.
  if (auto st = save_settings(path, fresh); !st && unsaved != nullptr) *unsaved = st.error();
  return fresh;
}

std::expected<void, std::string> save_settings(const fs::path& path, const PersistedSettings& settings) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected("mkdir: " + ec.message());
  }
  auto text = settings_text(settings);
  if (!text) return std::unexpected(text.error());
  // A settings file kept elsewhere behind a link (dotfiles) is replaced where
  // it lives, and the link stays, also when the target does not exist yet.
  auto target = link_target(path);
  if (!target) return std::unexpected(target.error());
  // A link to something that is not a file (a device, a FIFO) is not followed:
  // the new file takes the link's place, as when there was no file.
  if (struct stat st {}; *target != path && ::stat(target->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) *target = path;
  if (*target != path && target->has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target->parent_path(), ec);
    if (ec) return std::unexpected("mkdir: " + ec.message());
  }
  // Keeps the permissions a user gave the existing file.
  auto written = shell::replace_file(*target, *text, 0666, /*keep_mode=*/true);
  // A save cut short by a kill leaves its temporary file; the next save clears it.
  if (written) shell::remove_orphaned_temp_files(target->parent_path(), "." + target->filename().string() + ".", ".tmp");
  return written;
}

ordered_json settings_to_json(const PersistedSettings& settings) {
  ordered_json out = ordered_json::object();
  out["opacity"] = settings.opacity;
  out["alwaysOnTop"] = settings.always_on_top;
  out["startMinimised"] = settings.start_minimised;
  if (settings.window_bounds) out["windowBounds"] = ordered_json(*settings.window_bounds);
  // A known key in `extra` would be written twice and make the file unreadable.
  for (const auto& [key, value] : settings.extra)
    if (!is_known_key(key)) out[key] = ordered_json(value);
  return out;
}

}  // namespace rolodeck::settings
