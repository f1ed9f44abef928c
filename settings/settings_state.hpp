// The settings as the running program holds them: the record read from
// settings.json at the start, its one lock and its writer. Managed state,
// registered by the tray shell's set-up; every part of the program that reads
// or changes a setting reaches it with shell::state<settings::SettingsState>.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "settings/settings.hpp"
#include "settings/settings_writer.hpp"

namespace rolodeck::settings {

struct SettingsState {
  std::filesystem::path settings_path;

  // Held while the record is read or changed, and while a change hands its copy
  // to the writer (so the copies reach it in the order of the changes); never
  // across the file's write, which the writer's thread does.
  std::mutex settings_mutex;
  PersistedSettings settings;
  std::shared_ptr<SettingsWriter> writer = std::make_shared<SettingsWriter>();
};

}  // namespace rolodeck::settings
