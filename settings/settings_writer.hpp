// settings.json written off the main thread. A change to the settings record
// hands a copy of it to the writer and returns; the thread "settings-writer"
// writes the newest copy with save_settings (the one save path: temporary
// file, fsync, rename, fsync of the folder). Changes that come in a burst (a
// wheel spin, keys held down) are one write: the writer waits until the
// changes pause. The file always ends up holding the last change, and the
// writes happen in the order of the changes, because there is never more than
// one writer thread and each copy is taken under the settings lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/settings.hpp"

namespace rolodeck::settings {

struct SettingsState;

// The writer's queue, shared with its thread (which may outlive the state
// that owns it). Guarded by `mutex`; never held across the file write.
struct SettingsWriter {
  std::mutex mutex;
  std::condition_variable changed;
  std::filesystem::path path;                 // of the newest copy
  std::optional<PersistedSettings> pending;   // the newest copy not yet handed to the write
  std::vector<std::function<void(const std::string&)>> on_error;  // of the copies `pending` stands for
  std::uint64_t queued = 0;                   // copies handed in so far
  std::uint64_t done = 0;                     // copies written, or whose write failed
  std::chrono::steady_clock::time_point first_change, last_change;  // of the copies not yet written
  bool running = false;                       // the writer thread exists
  bool hurry = false;                         // a flush waits: write now, without waiting for a pause
  // The newest copy when its write failed and no newer one came: written
  // again at the next change or flush. The failure's text is logged once,
  // until a write works again; on_failure hears of every failure.
  std::optional<PersistedSettings> unsaved;
  std::string last_failure;
  std::function<void(const std::string&)> on_failure;
  // Told once the copies handed in before them are done (written, or their
  // write failed): (the count of copies to wait for, the call).
  std::vector<std::pair<std::uint64_t, std::function<void()>>> waiting;
};

// How long the writer waits for the changes to pause, and at most.
inline constexpr auto settings_pause = std::chrono::milliseconds(150);
inline constexpr auto settings_longest_wait = std::chrono::milliseconds(1000);

// Hands a copy of state.settings to the writer and returns at once. Called
// with the settings lock held, right after the change. `on_error` runs on the
// writer's thread with the error text when the write that carries this change
// fails.
void queue_settings_save(SettingsState& state, std::function<void(const std::string&)> on_error = {});

// Writes what is still queued and waits until it is on disk, at most `bound`.
// For the program's end (Quit, an exit request, the update's hand-off); never
// called on the main thread while the loop runs. Gives whether all was written.
bool flush_settings(SettingsState& state, std::chrono::milliseconds bound = std::chrono::seconds(5));

// The same without waiting, for the end on the main loop: the writer writes
// what is still queued at once, and `written` is called when that is done, on
// the writer's thread, or at once on the caller's when nothing is left to
// write. The caller bounds its wait with a timer of its own.
void when_settings_written(SettingsState& state, std::function<void()> written);

}  // namespace rolodeck::settings
