#include "webhost/downloads.hpp"

#include <fcntl.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>


#include "shell/common/i18n.hpp"
#include "shell/common/text.hpp"
#include "shell/common/url.hpp"
#include "shell/files.hpp"
#include "shell/app.hpp"
#include "shell/desktop.hpp"
#include "shell/downloads.hpp"

namespace rolodeck::webhost {
namespace fs = std::filesystem;

namespace {

constexpr int max_number = 9999;
// The longest file name, in bytes, of the file systems Linux mounts (ext4, btrfs, xfs, tmpfs).
constexpr std::size_t max_name_bytes = 255;
// Downloads no click started: this many a minute without asking; beyond
// that at most max_waiting wait for the user's answer, later ones are refused.
constexpr std::size_t saved_without_asking = 3;
constexpr std::size_t max_waiting = 50;
constexpr auto burst_gap = std::chrono::minutes(1);
// What one click allows: the downloads it starts within this long, this many.
constexpr auto click_grace = std::chrono::seconds(2);
constexpr std::size_t saved_per_click = 3;
// How long the end of a page's download waits for the page's next one, so that
// a burst is told in one notification.
constexpr auto burst_settle = std::chrono::milliseconds(1500);
// Longer than any real extension: such a tail is cut with the rest of the name.
constexpr std::size_t max_extension_bytes = 32;

// Valid text: UTF-8, as every name the user is shown must be.
bool is_valid_text(const std::string& text) { return shell::is_utf8(text); }

// A name from the web may only ever name a file directly inside the folder.
bool is_plain_file_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

std::optional<std::string> proposed_name(const fs::path& proposed) {
  auto name = proposed.filename().string();
  if (name.empty() || !is_valid_text(name)) return std::nullopt;
  return name;
}

// The URL's last path segment exactly as written (no percent-decoding).
// blob: and data: addresses have no path segments.
std::optional<std::string> url_name(const std::string& url) {
  auto parts = shell::parse_url(url);
  if (!parts || !parts->path.starts_with('/')) return std::nullopt;
  auto name = parts->path.substr(parts->path.rfind('/') + 1);
  if (name.empty()) return std::nullopt;
  return name;
}

std::string download_name(const fs::path& proposed, const std::string& url) {
  auto name = proposed_name(proposed);
  if (!name) name = url_name(url);
  if (!name || !is_plain_file_name(*name)) return "download";
  return *name;
}

enum class Claim { Reserved, Taken, Free };

// Creates the file exclusively, so that the check and the claim are one step
// and a second download at the same moment cannot get the same name. The web
// view then writes over the empty file, which is ours.
Claim claim(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    return Claim::Reserved;
  }
  if (errno == EEXIST) return Claim::Taken;
  // Not creatable (no folder, no access): fall back to a plain existence check,
  // where an error of the check counts as nothing being there.
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec)) ? Claim::Taken : Claim::Free;
}

struct NameParts {
  std::string stem;
  std::optional<std::string> extension;  // without the dot; empty for "notes."
};

// Split at the last dot; a leading dot belongs to the stem (.profile).
NameParts split_name(const fs::path& name) {
  NameParts parts;
  auto ext = name.extension().string();
  parts.stem = name.stem().string();
  if (!ext.empty()) parts.extension = ext.substr(1);
  if (!is_valid_text(parts.stem)) parts.stem = "download";
  if (parts.extension && !is_valid_text(*parts.extension)) parts.extension.reset();
  return parts;
}

// The longest start of the text, at most max_bytes long, that ends where a
// character ends as the reader sees it: whole UTF-8 sequences, and a letter
// never parted from its accents.
std::size_t grapheme_prefix(const std::string& text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  // Whole UTF-8 sequences first: the break iterator moves an offset inside a
  // sequence back to its start before it looks for the boundary before it.
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, &status);
  if (U_SUCCESS(status)) ubrk_setUText(it, ut, &status);
  if (U_SUCCESS(status) && cut > 0 && !ubrk_isBoundary(it, static_cast<int32_t>(cut))) {
    int32_t at = ubrk_preceding(it, static_cast<int32_t>(cut));
    if (at != UBRK_DONE && at > 0) cut = static_cast<std::size_t>(at);
  }
  ubrk_close(it);
  utext_close(ut);
  return cut;
}

// The file system's limit for a name in the folder, less what the web view
// adds while it writes.
std::size_t name_limit(const fs::path& folder, std::size_t reserve) {
  long system = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  std::size_t limit = system <= 0 || static_cast<std::size_t>(system) > max_name_bytes
                          ? max_name_bytes
                          : static_cast<std::size_t>(system);
  return limit > reserve + 16 ? limit - reserve : 16;
}

// The stem, its number and the extension in one name of at most `limit`
// bytes: a stem too long for it is cut, the number and the extension stay.
std::string fitted_name(const NameParts& parts, const std::string& suffix, std::size_t limit) {
  auto tail = suffix + (parts.extension ? "." + *parts.extension : std::string());
  if (parts.stem.size() + tail.size() <= limit) return parts.stem + tail;
  if (parts.extension && parts.extension->size() > max_extension_bytes) {
    // Not an extension worth keeping: the whole name is the stem.
    NameParts whole{parts.stem + "." + *parts.extension, std::nullopt};
    return fitted_name(whole, suffix, limit);
  }
  auto room = limit > tail.size() ? limit - tail.size() : 1;
  auto cut = grapheme_prefix(parts.stem, room);
  if (cut == 0) cut = shell::utf8_sequence(parts.stem, 0);  // never a bare extension (a dot-file)
  return parts.stem.substr(0, cut) + tail;
}

std::string numbered_name(const NameParts& parts, int number, std::size_t limit) {
  return fitted_name(parts, " (" + std::to_string(number) + ")", limit);
}

// Every name is taken. A name longer than any file system allows can neither
// exist nor be created, so the web view's write fails and the user sees the
// failure notification; no existing file is ever replaced.
fs::path unwritable_path(const fs::path& folder) { return folder / std::string(300, '_'); }

// What the program chose for a download still under way, by its destination:
// whether the empty file there is our placeholder, and the name to tell the
// user when that destination is not a real name. Download events come on the
// main thread, but the lock keeps the map whole whatever thread a backend uses.
struct Chosen {
  bool placeholder = false;
  std::optional<std::string> asked;
};
std::mutex chosen_mutex;
std::map<fs::path, Chosen> chosen;

fs::path remember(fs::path path, Chosen what) {
  std::lock_guard lock(chosen_mutex);
  chosen[path] = std::move(what);
  return path;
}

std::optional<Chosen> forget(const fs::path& path) {
  std::lock_guard lock(chosen_mutex);
  auto it = chosen.find(path);
  if (it == chosen.end()) return std::nullopt;
  auto out = std::move(it->second);
  chosen.erase(it);
  return out;
}

}  // namespace

fs::path download_folder() {
  if (auto dir = shell::downloads_dir(); dir && !dir->empty()) return *dir;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home) / "Downloads";
  return fs::path(".") / "Downloads";
}

fs::path choose_download_path(const fs::path& proposed, const std::string& url, std::size_t name_reserve) {
  auto folder = download_folder();
  std::error_code ec;
  fs::create_directories(folder, ec);  // a missing folder makes the download fail, which the user is told

  auto limit = name_limit(folder, name_reserve);
  auto name = download_name(proposed, url);
  auto parts = split_name(name);
  auto candidate = folder / (name.size() <= limit ? name : fitted_name(parts, "", limit));
  if (auto c = claim(candidate); c != Claim::Taken) return remember(candidate, {c == Claim::Reserved, std::nullopt});

  for (int i = 1; i <= max_number; ++i) {
    auto path = folder / numbered_name(parts, i, limit);
    if (auto c = claim(path); c != Claim::Taken) return remember(path, {c == Claim::Reserved, std::nullopt});
  }
  return remember(unwritable_path(folder), {false, candidate.filename().string()});
}

DownloadBurst::Verdict DownloadBurst::admit(std::optional<Clock::time_point> click, Clock::time_point now) {
  // A download long after its click is the page's own, as if no click led to it.
  if (click && now - *click > click_grace) click.reset();
  if (click) {
    if (click != counted_click) {
      counted_click = click;
      from_click = 0;
    }
    if (from_click < saved_per_click) {
      ++from_click;
      return Verdict::Save;
    }
  }
  // Past that a click's downloads ask at once: one click that starts many
  // files is a page saving them by itself.
  bool beyond_click = click.has_value();
  // A minute without such a download ends the burst and its answer; a
  // question still open keeps it going.
  if (last && now - *last >= burst_gap && answer != Answer::Asking) {
    saved.clear();
    answer = Answer::None;
  }
  last = now;
  while (!saved.empty() && now - saved.front() >= burst_gap) saved.pop_front();
  switch (answer) {
    case Answer::Allowed:
      return Verdict::Save;
    case Answer::Refused:
      return Verdict::Refuse;
    case Answer::Asking:
      // A page that keeps starting downloads does not pile them up without end.
      if (waiting >= max_waiting) return Verdict::Refuse;
      ++waiting;
      return Verdict::Wait;
    case Answer::None:
      break;
  }
  if (!beyond_click && saved.size() < saved_without_asking) {
    saved.push_back(now);
    return Verdict::Save;
  }
  answer = Answer::Asking;
  ++waiting;
  return Verdict::Ask;
}

void DownloadBurst::answered(bool allow, Clock::time_point now) {
  answer = allow ? Answer::Allowed : Answer::Refused;
  waiting = 0;
  last = now;  // the burst goes on from the answer
}

namespace {

// The downloads of one program: the burst of unclicked ones, those waiting for
// the user's answer, and those under way whose ends are told together. Every
// download event comes on the main thread; the lock keeps the record whole all
// the same and is never held across a call out (a decision, a box, a notification).
struct DownloadFlow {
  std::mutex mutex;
  DownloadBurst burst;
  std::vector<std::pair<shell::DownloadRequest, shell::DownloadDecision>> held;
  int under_way = 0;
  std::vector<std::pair<std::optional<fs::path>, bool>> ended;  // shown name, success
  // A download no click started is among the ended ones: the page's next may
  // follow in a moment, so they are told a little later, together. Each save
  // and each end moves `generation` on, and only a wait that saw the latest tells.
  bool from_page = false;
  std::uint64_t generation = 0;
  // The cause of the latest failure among the ended ones, in a few words for
  // the notice ("" when it says nothing the user can act on).
  std::string failure_cause;
  shell::Timer settle;  // the wait before they are told; main thread
};

void save(const std::shared_ptr<DownloadFlow>& flow, const shell::DownloadRequest& request,
          const shell::DownloadDecision& decide) {
  auto path = choose_download_path(request.destination, request.url, request.name_reserve);
  {
    std::lock_guard lock(flow->mutex);
    ++flow->under_way;
    ++flow->generation;
    if (!request.user_gesture) flow->from_page = true;
  }
  decide(path);
}

void answer_held(const std::shared_ptr<DownloadFlow>& flow, bool allow) {
  std::vector<std::pair<shell::DownloadRequest, shell::DownloadDecision>> held;
  {
    std::lock_guard lock(flow->mutex);
    flow->burst.answered(allow, DownloadBurst::Clock::now());
    held.swap(flow->held);
  }
  for (const auto& [request, decide] : held) {
    if (allow)
      save(flow, request, decide);
    else
      decide(std::nullopt);
  }
}

// One question for the whole burst; the downloads past the first few wait for it.
void ask_for_more(shell::App app, const std::string& title, const std::shared_ptr<DownloadFlow>& flow) {
  auto st = shell::question_box(
      app, shell::i18n::fill(_("%s \u2014 Downloads"), {title}),
      _("This page is saving several files to your Downloads folder without a click from you.\n\n"
        "Allow it to save more?"),
      _("Allow"), _("Don't Allow"), [flow](bool allow) { answer_held(flow, allow); });
  // Nobody can be asked: the files the user did not ask for stay out.
  if (!st) answer_held(flow, false);
}

std::string display_name(const std::optional<fs::path>& path) {
  if (path) {
    auto file_name = path->filename().string();
    if (!file_name.empty() && is_valid_text(file_name)) return file_name;
  }
  return _("file");
}

std::string files(std::size_t n) {
  return shell::i18n::fill(ngettext("%s file", "%s files", static_cast<unsigned long>(n)), {std::to_string(n)});
}

// What the user can do something about, from the failure's error text.
std::string failure_cause(const std::string& error) {
  switch (shell::disk_problem(error)) {
    case shell::DiskProblem::Full:
      return _("no space left on the disk");
    case shell::DiskProblem::ReadOnly:
    case shell::DiskProblem::NoAccess:
      return _("the Downloads folder cannot be written");
    case shell::DiskProblem::Other:
      break;
  }
  return "";
}

// What a click on a download's notification opens: the file itself (several
// files: their folder, with them selected), and "Open Folder" shows them there.
// A notification that the desktop cannot show leaves the file where it is:
// the log says why the user heard nothing.
void notify_user(shell::App app, const std::string& title, const std::string& body,
                 std::vector<shell::NotificationAction> actions = {}) {
  shell::log_failure(shell::notify(app, title, body, std::move(actions)), "[downloads] the notification");
}

std::vector<shell::NotificationAction> open_actions(shell::App app, const std::vector<fs::path>& files) {
  if (files.empty()) return {};
  auto open = files.size() == 1 ? std::function<void()>([app, file = files[0]] { shell::log_failure(shell::open_file(app, file), "[downloads] open the file"); })
                                : [app, files] { shell::log_failure(shell::show_in_folder(app, files), "[downloads] show the files"); };
  return {{"", std::move(open)}, {_("Open Folder"), [app, files] { shell::log_failure(shell::show_in_folder(app, files), "[downloads] show the files"); }}};
}

void notify_together(shell::App app, const std::string& title,
                     const std::vector<std::pair<std::optional<fs::path>, bool>>& ended, const std::string& cause) {
  if (ended.size() == 1) return notify_download_finished(app, title, ended[0].first, ended[0].second, cause);
  std::size_t arrived = 0;
  const std::optional<fs::path>* failed = nullptr;
  for (const auto& [path, success] : ended) {
    if (success)
      ++arrived;
    else
      failed = &path;
  }
  auto lost = ended.size() - arrived;
  if (lost == 0) {
    std::vector<fs::path> saved;
    for (const auto& [path, success] : ended)
      if (path) saved.push_back(*path);
    notify_user(app, shell::i18n::fill(_("%s download complete"), {title}),
                shell::i18n::fill(_("%s saved to Downloads"), {files(arrived)}), open_actions(app, saved));
    return;
  }
  auto what = lost == 1 ? display_name(*failed) : files(lost);
  std::string body;
  if (cause.empty())
    body = arrived == 0 ? shell::i18n::fill(_("Could not download %s"), {what})
                        : shell::i18n::fill(_("%1$s saved to Downloads; could not download %2$s"), {files(arrived), what});
  else
    body = arrived == 0 ? shell::i18n::fill(_("Could not download %1$s: %2$s"), {what, cause})
                        : shell::i18n::fill(_("%1$s saved to Downloads; could not download %2$s: %3$s"),
                                            {files(arrived), what, cause});
  notify_user(app, shell::i18n::fill(_("%s download failed"), {title}), body);
}

// Tells the ended downloads when nothing started or ended since `generation`.
void tell_if_settled(shell::App app, const std::string& title, const std::shared_ptr<DownloadFlow>& flow,
                     std::uint64_t generation) {
  std::vector<std::pair<std::optional<fs::path>, bool>> ended;
  std::string cause;
  {
    std::lock_guard lock(flow->mutex);
    if (flow->generation != generation || flow->under_way > 0) return;
    ended.swap(flow->ended);
    cause = std::exchange(flow->failure_cause, {});
    flow->from_page = false;
  }
  if (!ended.empty()) notify_together(app, title, ended, cause);
}

void tell_after_settling(shell::App app, const std::string& title, const std::shared_ptr<DownloadFlow>& flow,
                         std::uint64_t generation) {
  // Main thread, as the download events are; a later end replaces the wait.
  flow->settle = shell::run_after(app, burst_settle, [app, title, generation] {
    if (auto flow = shell::state<DownloadFlow>(app)) tell_if_settled(app, title, flow, generation);
  });
}

}  // namespace

void request_download(shell::App app, const std::string& title, const shell::DownloadRequest& request,
                      shell::DownloadDecision decide) {
  auto flow = shell::state_or_make<DownloadFlow>(app);
  DownloadBurst::Verdict verdict;
  {
    std::lock_guard lock(flow->mutex);
    auto now = DownloadBurst::Clock::now();
    std::optional<DownloadBurst::Clock::time_point> click;
    if (request.user_gesture) click = request.gesture_at.value_or(now);
    verdict = flow->burst.admit(click, now);
    if (verdict == DownloadBurst::Verdict::Ask || verdict == DownloadBurst::Verdict::Wait)
      flow->held.emplace_back(request, decide);
  }
  switch (verdict) {
    case DownloadBurst::Verdict::Save:
      return save(flow, request, decide);
    case DownloadBurst::Verdict::Refuse:
      return decide(std::nullopt);
    case DownloadBurst::Verdict::Ask:
      return ask_for_more(app, title, flow);
    case DownloadBurst::Verdict::Wait:
      return;
  }
}

void finish_download(shell::App app, const std::string& title, const shell::DownloadFinished& done) {
  std::optional<fs::path> shown = done.path;
  if (auto what = done.path ? forget(*done.path) : std::nullopt) {
    // Our empty placeholder goes with the download that did not arrive; a file
    // with data in it is left alone.
    std::error_code ec;
    if (!done.success && what->placeholder && fs::is_regular_file(*done.path, ec) && fs::file_size(*done.path, ec) == 0)
      fs::remove(*done.path, ec);
    if (what->asked) shown = done.path->parent_path() / *what->asked;
  }
  if (!done.success)
    std::fprintf(stderr, "[downloads] could not download %s: %s\n", display_name(shown).c_str(),
                 done.error.empty() ? "the transfer did not complete" : done.error.c_str());
  auto flow = shell::state_or_make<DownloadFlow>(app);
  std::uint64_t generation = 0;
  bool from_page = false;
  {
    std::lock_guard lock(flow->mutex);
    if (flow->under_way > 0) --flow->under_way;
    flow->ended.emplace_back(shown, done.success);
    if (!done.success) flow->failure_cause = failure_cause(done.error);
    generation = ++flow->generation;
    from_page = flow->from_page;
    if (flow->under_way > 0) return;  // told with the last of them
  }
  if (from_page)
    tell_after_settling(app, title, flow, generation);
  else
    tell_if_settled(app, title, flow, generation);
}

void notify_download_finished(shell::App app, const std::string& title, const std::optional<fs::path>& path,
                              bool success, const std::string& cause) {
  auto name = display_name(path);
  if (success)
    notify_user(app, shell::i18n::fill(_("%s download complete"), {title}),
                shell::i18n::fill(_("%s saved to Downloads"), {name}),
                open_actions(app, path ? std::vector<fs::path>{*path} : std::vector<fs::path>{}));
  else
    notify_user(app, shell::i18n::fill(_("%s download failed"), {title}),
                cause.empty() ? shell::i18n::fill(_("Could not download %s"), {name})
                              : shell::i18n::fill(_("Could not download %1$s: %2$s"), {name, cause}));
}

}  // namespace rolodeck::webhost
