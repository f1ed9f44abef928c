#include "settings/settings_writer.hpp"


#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "shell/common/threads.hpp"
#include "settings/settings_state.hpp"

namespace rolodeck::settings {

namespace {

// Called with the lock held after each write.
void note_result(SettingsWriter& w, const std::filesystem::path& path, PersistedSettings copy,
                 const std::expected<void, std::string>& saved) {
  if (saved) {
    if (!w.last_failure.empty()) std::fprintf(stderr, "[settings] %s saved again\n", path.filename().c_str());
    w.last_failure.clear();
    w.unsaved.reset();
    return;
  }
  if (!w.pending) w.unsaved = std::move(copy);  // a newer copy carries the change anyway
  if (saved.error() != w.last_failure)
    std::fprintf(stderr, "[settings] save %s: %s; the change is kept and saved at the next change or at Quit\n",
                 path.filename().c_str(), saved.error().c_str());
  w.last_failure = saved.error();
  if (w.on_failure) w.on_failure(saved.error());
}

// Takes out the calls whose copies are all done. Called with the lock held.
std::vector<std::function<void()>> take_written(SettingsWriter& w) {
  std::vector<std::function<void()>> out;
  std::erase_if(w.waiting, [&](auto& entry) {
    if (entry.first > w.done) return false;
    out.push_back(std::move(entry.second));
    return true;
  });
  return out;
}

// Writes the pending copies until none is left; the caller has set `running`.
// Runs on the writer's thread, or on the caller's when no thread can be had.
void drain(const std::shared_ptr<SettingsWriter>& w, bool wait_for_pause) {
  std::unique_lock lock(w->mutex);
  while (w->pending) {
    if (wait_for_pause && !w->hurry) {
      auto until = std::min(w->last_change + settings_pause, w->first_change + settings_longest_wait);
      if (std::chrono::steady_clock::now() < until) {
        w->changed.wait_until(lock, until);
        continue;  // more changes may have come; look again
      }
    }
    PersistedSettings copy = std::move(*w->pending);
    w->pending.reset();
    auto path = w->path;
    auto callbacks = std::exchange(w->on_error, {});
    auto upto = w->queued;
    lock.unlock();
    auto saved = save_settings(path, copy);
    if (!saved)
      for (auto& report : callbacks)
        if (report) report(saved.error());
    lock.lock();
    note_result(*w, path, std::move(copy), saved);
    w->done = upto;
    w->changed.notify_all();
    if (auto written = take_written(*w); !written.empty()) {
      lock.unlock();  // the calls may queue a change themselves
      for (auto& call : written) call();
      lock.lock();
    }
  }
  w->running = false;
  w->hurry = false;
  w->changed.notify_all();
}

}  // namespace

void queue_settings_save(SettingsState& state, std::function<void(const std::string&)> on_error) {
  auto w = state.writer;
  bool start = false;
  {
    std::lock_guard lock(w->mutex);
    auto now = std::chrono::steady_clock::now();
    if (!w->pending) w->first_change = now;
    w->last_change = now;
    w->pending = state.settings;
    w->unsaved.reset();  // the newest copy carries every earlier change
    w->path = state.settings_path;
    w->on_error.push_back(std::move(on_error));
    ++w->queued;
    start = !w->running;
    w->running = true;
    w->changed.notify_all();
  }
  if (!start) return;
  if (!shell::start_named_thread("settings-writer", [w] { drain(w, true); }))
    drain(w, false);  // no thread to be had: write here, as before there was one
}

namespace {

// For the end: a change whose write failed is tried once more (the disk may
// have room now), and the writer writes without waiting for a pause. Called
// with the lock held; lets it go while it writes on the caller's thread.
void hurry_writer(std::unique_lock<std::mutex>& lock, const std::shared_ptr<SettingsWriter>& w) {
  if (w->unsaved && !w->pending) {
    w->pending = std::move(*w->unsaved);
    w->unsaved.reset();
    w->on_error.emplace_back();
    ++w->queued;
    if (!w->running) {
      w->running = true;
      lock.unlock();
      if (!shell::start_named_thread("settings-writer", [w] { drain(w, false); })) drain(w, false);
      lock.lock();
    }
  }
  w->hurry = true;
  w->changed.notify_all();
}

}  // namespace

bool flush_settings(SettingsState& state, std::chrono::milliseconds bound) {
  auto w = state.writer;
  std::unique_lock lock(w->mutex);
  hurry_writer(lock, w);
  return w->changed.wait_for(lock, bound, [&] { return w->done == w->queued; });
}

void when_settings_written(SettingsState& state, std::function<void()> written) {
  auto w = state.writer;
  std::unique_lock lock(w->mutex);
  hurry_writer(lock, w);
  if (w->done != w->queued) {
    w->waiting.emplace_back(w->queued, std::move(written));
    return;
  }
  lock.unlock();
  written();
}

}  // namespace rolodeck::settings
