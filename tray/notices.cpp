/*
 * Turns a failed save into words for the user and gets them onto the desktop. The error text is
 * sorted by kind of disk trouble into a message, which goes out as a notification; if that is
 * refused, a message box is queued on the main loop, and if that fails too, stderr gets the text.
 * A flag kept with the application stops repeats within a run.
 */
#include "tray/notices.hpp"

#include <cstdio>
#include <atomic>

#include "shell/common/i18n.hpp"
#include "shell/files.hpp"
#include "shell/app.hpp"
#include "shell/desktop.hpp"

namespace rolodeck::tray {

namespace {

// Whether this run has told of a failed save; the application's own.
struct UnsavedTold {
  std::atomic<bool> told{false};
};

std::string unsaved_text(const std::string& error) {
  switch (shell::disk_problem(error)) {
    case shell::DiskProblem::Full:
      return _("Rolodeck cannot save your settings or your sign-in: the disk is full. They are kept while Rolodeck "
               "runs and saved once there is room.");
    case shell::DiskProblem::ReadOnly:
      return _("Rolodeck cannot save your settings or your sign-in: the disk is read-only. They are kept while "
               "Rolodeck runs.");
    case shell::DiskProblem::NoAccess:
    case shell::DiskProblem::Other:
      break;
  }
  return shell::i18n::fill(_("Rolodeck cannot save your settings or your sign-in: %s. They are kept while Rolodeck "
                             "runs."),
                           {error});
}

}  // namespace

void tell_user(shell::App app, const std::string& text) {
  auto title = shell::product_name(app);
  if (shell::notify(app, title, text)) return;
  // Neither a notification nor a box: the log is left to say it.
  auto box = [app, title, text] {
    if (auto st = shell::message_box(app, title, text); !st)
      std::fprintf(stderr, "[tray] cannot tell the user (%s): %s\n", st.error().c_str(), text.c_str());
  };
  if (auto st = shell::run_on_main(app, box); !st)
    std::fprintf(stderr, "[tray] cannot tell the user (%s): %s\n", st.error().c_str(), text.c_str());
}

void tell_unsaved(shell::App app, const std::string& error) {
  // The exchange sets the flag and reads its old value in one step, so threads that fail together
  // do not both go on.
  if (shell::state_or_make<UnsavedTold>(app)->told.exchange(true)) return;
  tell_user(app, unsaved_text(error));
}

}  // namespace rolodeck::tray
