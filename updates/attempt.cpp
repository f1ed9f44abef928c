#include "updates/attempt.hpp"

#include <nlohmann/json.hpp>

#include "shell/files.hpp"
#include "updates/messages.hpp"

namespace rolodeck::updates {

namespace fs = std::filesystem;

fs::path attempt_file(const fs::path& data_dir) { return data_dir / "update-attempt.json"; }

std::string attempt_text(const InstallAttempt& attempt) {
  nlohmann::ordered_json record = {{"version", attempt.version}, {"from", attempt.from}, {"at", attempt.at}};
  return record.dump() + "\n";
}

std::expected<void, std::string> save_attempt(const fs::path& data_dir, const InstallAttempt& attempt) {
  if (auto made = shell::create_private_directories(data_dir); !made) return std::unexpected("mkdir: " + made.error());
  return shell::replace_file(attempt_file(data_dir), attempt_text(attempt));
}

std::optional<InstallAttempt> parse_attempt(std::string_view text) {
  auto record = nlohmann::json::parse(text, nullptr, false);
  if (!record.is_object() || !record["version"].is_string() || !record["from"].is_string() ||
      !record["at"].is_number_integer())
    return std::nullopt;
  // A time this program cannot have written (before 1970, past year 9999, or
  // beyond 64 bits) is no record: the file is the user's to edit.
  const auto& at = record["at"];
  if (at.is_number_unsigned() ? at.get<std::uint64_t>() > std::uint64_t(latest_attempt_time)
                              : at.get<std::int64_t>() < 0 || at.get<std::int64_t>() > latest_attempt_time)
    return std::nullopt;
  return InstallAttempt{record["version"].get<std::string>(), record["from"].get<std::string>(),
                        at.get<std::int64_t>()};
}

std::optional<InstallAttempt> load_attempt(const fs::path& data_dir) {
  auto text = shell::read_data_file(attempt_file(data_dir));
  if (!text) {
    if (text.error().problem == shell::ReadProblem::Refused)
      log(text.error().message + "; taken as no record of an earlier update");
    return std::nullopt;
  }
  return parse_attempt(*text);
}

void forget_attempt(const fs::path& data_dir) {
  std::error_code ec;
  fs::remove(attempt_file(data_dir), ec);
}

bool silent_retry_blocked(const InstallAttempt& attempt, const std::string& version, const std::string& current,
                          std::int64_t now) {
  if (attempt.version != version || attempt.from != current) return false;
  // Both in range first: the difference of two times read from outside must
  // not overflow. An attempt "after" now (the clock was set back) blocks nothing.
  if (attempt.at < 0 || now < attempt.at) return false;
  const std::int64_t since = now - attempt.at;
  return since < std::chrono::duration_cast<std::chrono::seconds>(failed_attempt_pause).count();
}

std::int64_t wall_clock_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace rolodeck::updates
