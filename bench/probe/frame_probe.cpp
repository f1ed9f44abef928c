// Sees a window's frame within a millisecond or two: reads one pixel of the
// window straight from the X server (XGetImage) in a tight loop, so start-up
// figures are the program's and not the probe's.
//
//   bench_frame_probe start TITLE RRGGBB [TIMEOUT_S] -- COMMAND [ARGS...]
//       starts COMMAND in a session of its own, prints "pid N", then
//       "painted MS" once the window titled TITLE shows RRGGBB at its probe
//       point (MS counted from just before the exec), or "timeout". The
//       probe's standard output carries only these lines: COMMAND's standard
//       output goes to the probe's standard error (a program may print there,
//       GNOME Web's profile migrator does on a new profile). A COMMAND that
//       ends with 0 before the window shows (a launch that handed over to a
//       running copy) is waited past; one that fails ends the wait.
//   bench_frame_probe wait TITLE RRGGBB [TIMEOUT_S] [gone]
//       waits until that window shows (or, with "gone", no longer shows) the
//       colour; prints "painted MS" / "gone MS" or "timeout".
//
// The probe point is 12 px from the window's left edge, half-way down: the
// heavy page paints its marker strip there once its first rows are on screen.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

int ignore_errors(Display*, XErrorEvent*) { return 0; }

std::string title_of(Display* dpy, Window w) {
  static Atom net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  static Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(dpy, w, net_wm_name, 0, 256, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return out;
  }
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name != nullptr) {
    out = name;
    XFree(name);
  }
  return out;
}

// The largest viewable window with that title, searched two levels deep (a
// reparenting window manager puts clients inside its frames).
Window find_window(Display* dpy, Window parent, const std::string& title, int depth, long& best_area) {
  Window root, up, *kids = nullptr, found = 0;
  unsigned int n = 0;
  if (!XQueryTree(dpy, parent, &root, &up, &kids, &n)) return 0;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, kids[i], &a) || a.map_state != IsViewable) continue;
    if (title_of(dpy, kids[i]) == title && long{a.width} * a.height > best_area) {
      best_area = long{a.width} * a.height;
      found = kids[i];
    }
    if (depth > 0)
      if (Window w = find_window(dpy, kids[i], title, depth - 1, best_area)) found = w;
  }
  if (kids) XFree(kids);
  return found;
}

bool shows(Display* dpy, Window w, unsigned long rgb) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return false;
  XImage* img = XGetImage(dpy, w, 12, a.height / 2, 1, 1, AllPlanes, ZPixmap);
  if (img == nullptr) return false;
  unsigned long px = XGetPixel(img, 0, 0) & 0xffffff;
  XDestroyImage(img);
  auto near = [](unsigned long a, unsigned long b, int shift) {
    int d = int((a >> shift) & 0xff) - int((b >> shift) & 0xff);
    return d >= -6 && d <= 6;
  };
  return near(px, rgb, 16) && near(px, rgb, 8) && near(px, rgb, 0);
}

// The steady clock's now in ms, as the programs' own logs give it, so the
// probe's lines on its standard error line up with theirs.
double clock_ms() {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Polls until the window shows (want=true) or stops showing the colour.
int watch(Display* dpy, const std::string& title, unsigned long rgb, double timeout_s, bool want,
          Clock::time_point start, pid_t child) {
  Window w = 0;
  auto deadline = start + std::chrono::duration<double>(timeout_s);
  while (Clock::now() < deadline) {
    // A command that fails ends the wait; one that ends with 0 may have handed
    // over to a running copy, whose window is still to come.
    int status = 0;
    if (child > 0 && waitpid(child, &status, WNOHANG) == child) {
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) break;
      child = 0;
    }
    if (w == 0) {
      long area = 0;
      w = find_window(dpy, DefaultRootWindow(dpy), title, 2, area);
      if (w != 0) std::fprintf(stderr, "[probe] %.3f window viewable\n", clock_ms());
    }
    if (w != 0 && shows(dpy, w, rgb) == want) {
      std::printf("%s %ld\n", want ? "painted" : "gone", ms_since(start));
      std::fprintf(stderr, "[probe] %.3f %s\n", clock_ms(), want ? "painted" : "gone");
      return 0;
    }
    if (w != 0) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) w = 0;  // look again
    }
    usleep(w != 0 ? 1000 : 2000);
  }
  std::printf("timeout\n");
  return 1;
}

// A window mapped where an earlier one was may show that one's last pixels
// until it draws: cover the screen once and take the cover away, so nothing of
// an earlier run is left there.
void wipe_screen(Display* dpy) {
  int screen = DefaultScreen(dpy);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = BlackPixel(dpy, screen);
  Window cover = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen),
                               0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(dpy, cover);
  XSync(dpy, False);
  XDestroyWindow(dpy, cover);
  XSync(dpy, False);
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_frame_probe start TITLE RRGGBB [TIMEOUT_S] -- COMMAND [ARGS...]\n"
               "       bench_frame_probe wait TITLE RRGGBB [TIMEOUT_S] [gone]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  std::string mode = argv[1], title = argv[2];
  unsigned long rgb = std::strtoul(argv[3], nullptr, 16);
  double timeout_s = 30;
  int i = 4;
  if (i < argc && std::strcmp(argv[i], "--") != 0 && std::strcmp(argv[i], "gone") != 0) timeout_s = std::atof(argv[i++]);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "bench_frame_probe: no X display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  if (mode == "wait") {
    bool gone = i < argc && std::strcmp(argv[i], "gone") == 0;
    return watch(dpy, title, rgb, timeout_s, !gone, Clock::now(), 0);
  }
  if (mode != "start" || i >= argc || std::strcmp(argv[i], "--") != 0 || i + 1 >= argc) return usage();
  char** command = argv + i + 1;
  wipe_screen(dpy);
  auto start = Clock::now();
  std::fprintf(stderr, "[probe] %.3f exec\n", clock_ms());
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execvp(command[0], command);
    std::perror(command[0]);
    _exit(127);
  }
  std::printf("pid %d\n", pid);
  return watch(dpy, title, rgb, timeout_s, true, start, pid);
}
