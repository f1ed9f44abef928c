// A stand-in of the hosted web app, its account provider, the release feed and
// one unrelated site, served over HTTPS on one port and told apart by Host.
//
//   e2e_stand_in --cert FILE --key FILE --log FILE [--files DIR] [--heavy DIR] [--port N]
//                [--slow-script MS] [--rtt MS]
//
// Every request is appended to the log as one JSON line (time, method, host,
// path, query, cookie, user_agent) before it is answered. The release host
// serves files from --files DIR, with a placeholder /latest.json. With --heavy
// DIR the web host shows the benchmark's heavy page (bench/heavy) as contacts.
// With --slow-script MS the contacts page's last script comes MS late: the web
// view paints the page above it long before its DOMContentLoaded, after which
// the page asks for /dom-ready. The contacts page reports every press it sees
// as /press?x=..&y=..&target=.. (page coordinates, the element's id), and the
// title bar's texts once the bar is there (/bar-texts).
// With --rtt MS the stand-in is as far away as a real service: a new
// connection's handshake waits two round trips, every answer one.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "stand_in_heavy.hpp"
#include "stand_in_pages.hpp"

namespace {

using namespace e2e::page;
namespace fs = std::filesystem;

enum class HostKind { Web, Provider, Releases, OtherSite, Unknown };

HostKind host_kind(const std::string& host) {
  for (const char* h : {"www.icloud.com", "www.icloud.com.cn", "icloud.com", "icloud.com.cn"})
    if (host == h) return HostKind::Web;
  for (const char* h : {"idmsa.apple.com", "appleid.apple.com", "account.apple.com", "idmsa.apple.com.cn",
                        "appleid.apple.com.cn", "account.apple.com.cn"})
    if (host == h) return HostKind::Provider;
  if (host == "releases.rolodeck.app") return HostKind::Releases;
  if (host == "www.example.org") return HostKind::OtherSite;
  return HostKind::Unknown;
}

std::string request_host(const httplib::Request& req) {
  std::string host = req.get_header_value("Host");
  if (auto colon = host.rfind(':'); colon != std::string::npos) host.resize(colon);
  return host;
}

// The web app's registrable domain for a web host: www.icloud.com -> icloud.com.
std::string cookie_domain(const std::string& host) { return host.starts_with("www.") ? host.substr(4) : host; }

std::string token() {
  static std::mutex lock;
  static std::mt19937_64 rng{std::random_device{}()};
  std::scoped_lock guard(lock);
  std::ostringstream out;
  out << std::hex << rng() << rng();
  return out.str();
}

bool signed_in(const httplib::Request& req) {
  std::string cookies = "; " + req.get_header_value("Cookie");
  for (std::string_view name : {kAuthCookie, kSessionCookie}) {
    auto at = cookies.find("; " + std::string(name) + "=");
    if (at == std::string::npos) continue;
    auto value = at + 3 + name.size();
    if (value < cookies.size() && cookies[value] != ';') return true;
  }
  return false;
}

std::string hex(std::uint32_t rgb) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%06x", rgb);
  return buf;
}

std::string box_style(const Box& b) {
  return "position:absolute;left:" + std::to_string(b.x) + "px;top:" + std::to_string(b.y) +
         "px;width:" + std::to_string(b.w) + "px;height:" + std::to_string(b.h) + "px;";
}

std::string page(const std::string& title, std::uint32_t background, const std::string& body) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title +
         "</title><style>html,body{margin:0;height:100%;font:16px sans-serif;background:" + hex(background) +
         "}.btn{box-sizing:border-box;display:flex;align-items:center;justify-content:center;"
         "background:#fff;color:#111;border:2px solid #333;border-radius:6px;font:16px sans-serif;"
         "text-decoration:none;cursor:pointer;margin:0;padding:0}</style></head><body>" +
         body + "</body></html>";
}

std::string button(const Box& b, const std::string& id, const std::string& onclick, const std::string& text) {
  return "<button class=\"btn\" id=\"" + id + "\" style=\"" + box_style(b) + "\" onclick=\"" + onclick + "\">" +
         text + "</button>";
}

std::string link(const Box& b, const std::string& id, const std::string& href, const std::string& text,
                 bool download) {
  return "<a class=\"btn\" id=\"" + id + "\" style=\"" + box_style(b) + "\" href=\"" + href + "\"" +
         (download ? " download" : "") + ">" + text + "</a>";
}

// Tells the stand-in where each press landed, so a test that missed says where
// its click went; and, on a slow page, when DOMContentLoaded came.
std::string press_reporter(bool slow) {
  std::string script =
      "<script>addEventListener('pointerdown', e => {\n"
      "  const t = e.target, name = t && t.id ? '#' + t.id : (t && t.tagName ? t.tagName.toLowerCase() : '?');\n"
      "  fetch('/press?x=' + Math.round(e.clientX) + '&y=' + Math.round(e.clientY) + '&button=' + e.button +\n"
      "        '&target=' + encodeURIComponent(name), {keepalive: true}).catch(() => {});\n"
      "}, true);\n";
  if (slow) script += "document.addEventListener('DOMContentLoaded', () => fetch('/dom-ready'));\n";
  return script + "</script>";
}

// Tells the stand-in, once, what the program's title bar says as the page sees
// it: /bar-texts?texts=<JSON> with the bar's label and each button's action,
// tooltip and label, [["bar", label], [action, title, label], ...].
std::string bar_reporter() {
  return "<script>(() => {\n"
         "  const report = () => {\n"
         "    const bar = document.getElementById('icloud-win-chrome');\n"
         "    if (!bar) return false;\n"
         "    const texts = [['bar', bar.getAttribute('aria-label')]];\n"
         "    for (const b of bar.querySelectorAll('button[data-action]'))\n"
         "      texts.push([b.getAttribute('data-action'), b.title, b.getAttribute('aria-label')]);\n"
         "    fetch('/bar-texts?texts=' + encodeURIComponent(JSON.stringify(texts)), {keepalive: true}).catch(() => {});\n"
         "    return true;\n"
         "  };\n"
         "  if (report()) return;\n"
         "  const seen = new MutationObserver(() => { if (report()) seen.disconnect(); });\n"
         "  seen.observe(document.documentElement, {childList: true, subtree: true});\n"
         "})();</script>";
}

// A script of the page with no click to go with it (past any click's grace):
// "location" sends the top document to another site, "popup" opens the
// sign-in host in a pop-up; each then says it tried.
// "forge": the page's own script asks for the title bar's Close every way a
// page could, 400 ms apart (past the bar's 250 ms): the mark and address the
// bar once used, a synthetic press and click on Close (on the bar's element
// where the page cannot see Close), and the program's message handler, which
// must not exist in the page's world; it then says what it found
// (/forge-tried?handler=absent|posted).
std::string forge_script() {
  return "<script>setTimeout(() => {\n"
         "  window.__icloudWinChromeRequest = 'close';\n"
         "  location.href = '/__icloud_win_chrome__/close';\n"
         "  setTimeout(() => {\n"
         "    const close = document.querySelector('#icloud-win-chrome [data-action=\"close\"]') ||\n"
         "      document.getElementById('icloud-win-chrome');\n"
         "    close.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true, cancelable: true, button: 0}));\n"
         "    close.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, button: 0, detail: 1}));\n"
         "    setTimeout(() => {\n"
         "      let handler = 'absent';\n"
         "      try { window.webkit.messageHandlers.windowAction.postMessage('close'); handler = 'posted'; } catch (e) {}\n"
         "      fetch('/forge-tried?handler=' + handler, {keepalive: true}).catch(() => {});\n"
         "    }, 400);\n"
         "  }, 400);\n"
         "}, 1500);</script>";
}

// "restyle": the page's style sheet and the bar's inline style make the
// bar's Close invisible and as large as the page, and the page gives Close
// the focus; it then says whether it found Close (/restyled?close=found|none)
// and tells every key it sees (/key?key=...).
std::string restyle_script() {
  return "<script>(() => {\n"
         "  const huge = 'position:fixed!important;left:0!important;top:0!important;width:100vw!important;' +\n"
         "    'height:100vh!important;opacity:0!important;z-index:2147483647!important;display:block!important;';\n"
         "  const style = document.createElement('style');\n"
         "  style.textContent = '#icloud-win-chrome, #icloud-win-chrome *, .icloud-win-chrome-btn--close, ' +\n"
         "    '[data-action=\"close\"] {' + huge + '}';\n"
         "  document.head.appendChild(style);\n"
         "  const restyle = () => {\n"
         "    const bar = document.getElementById('icloud-win-chrome');\n"
         "    if (!bar) return false;\n"
         "    bar.setAttribute('style', huge);\n"
         "    const close = bar.querySelector('[data-action=\"close\"]');\n"
         "    if (close) close.focus();\n"
         "    fetch('/restyled?close=' + (close ? 'found' : 'none'), {keepalive: true}).catch(() => {});\n"
         "    return true;\n"
         "  };\n"
         "  if (!restyle()) {\n"
         "    const seen = new MutationObserver(() => { if (restyle()) seen.disconnect(); });\n"
         "    seen.observe(document.documentElement, {childList: true, subtree: true});\n"
         "  }\n"
         "  addEventListener('keydown', (e) => fetch('/key?key=' + encodeURIComponent(e.key)), true);\n"
         "})();</script>";
}

std::string wander_script(const std::string& how) {
  if (how == "forge") return forge_script();
  if (how == "restyle") return restyle_script();
  // "scale": the whole page fourfold from its top right corner, the title bar
  // with it; it then says where the bar's element ends (/scaled?bottom=..).
  if (how == "scale")
    return "<script>addEventListener('DOMContentLoaded', () => {\n"
           "  const style = document.createElement('style');\n"
           "  style.textContent = 'html{transform:scale(4)!important;transform-origin:100% 0!important}';\n"
           "  document.head.appendChild(style);\n"
           "  requestAnimationFrame(() => requestAnimationFrame(() => {\n"
           "    const bar = document.getElementById('icloud-win-chrome');\n"
           "    const r = bar ? bar.getBoundingClientRect() : {bottom: 0};\n"
           "    fetch('/scaled?bottom=' + Math.round(r.bottom), {keepalive: true}).catch(() => {});\n"
           "  }));\n"
           "});</script>";
  // "http": the same site's page over plain http, which nobody serves here.
  if (how == "http")
    return "<script>setTimeout(() => { location = 'http://' + location.hostname + '/contacts?plain=1'; }, 500);"
           "</script>";
  std::string act = how == "popup" ? "window.open('https://idmsa.apple.com/unclicked', '_blank');\n"
                                   : "location = 'https://www.example.org/wander';\n";
  return "<script>setTimeout(() => {\n" + act + "  fetch('/" + (how == "popup" ? "popup" : "wander") +
         "-tried', {keepalive: true}).catch(() => {});\n}, 1500);</script>";
}

std::string contacts_page(const std::string& host, bool in, bool slow, const std::string& wander) {
  std::string provider = host.ends_with(".cn") ? "idmsa.apple.com.cn" : "idmsa.apple.com";
  std::string body = press_reporter(slow) + bar_reporter();
  body += "<header class=\"cloudos-toolbar\" style=\"" + box_style(kToolbar) + "background:" + hex(kToolbarColour) +
          ";color:#fff;display:flex;align-items:center;padding-left:16px;box-sizing:border-box\">"
          "iCloud Contacts toolbar</header>";
  body += "<div id=\"status\" style=\"" + box_style(kStatus) + "background:" +
          hex(in ? kSignedInColour : kSignedOutColour) +
          ";color:#fff;display:flex;align-items:center;padding-left:16px;box-sizing:border-box\">" +
          (in ? "Signed in" : "Signed out") + " &middot; " + host + "</div>";
  body += button(kPopupProvider, "popup-provider", "window.open('https://" + provider + "/popup', '_blank')",
                 "Pop-up: account provider");
  body += button(kPopupOtherSite, "popup-other", "window.open('https://www.example.org/', '_blank')",
                 "Pop-up: www.example.org");
  body += button(kPopupBlank, "popup-blank", "window.open('about:blank')", "Pop-up: about:blank");
  body += link(kDownloadLink, "download-link", "/files/" + std::string(kReportName),
               "Download " + std::string(kReportName), true);
  body += button(kDownloadBlob, "download-blob", "blobDownload()", "Download " + std::string(kBlobName) + " (blob)");
  body += link(kDownloadBroken, "download-broken", "/files/" + std::string(kBrokenName),
               "Download " + std::string(kBrokenName) + " (breaks off)", true);
  body += link(kDownloadLong, "download-long", "/files/long", "Download a long Chinese name", true);
  body += link(kGoBurst, "go-burst", "/burst", "Page that downloads by itself", false);
  body += link(kGoMainland, "go-mainland", "https://www.icloud.com.cn/contacts", "Go to www.icloud.com.cn", false);
  body += link(kWebSignOut, "web-sign-out", "/signout", "Sign out (web app)", false);
  body += link(kGoRoot, "go-root", "/", "Root page", false);
  body += link(kGoFrames, "go-frames", "/frames", "Frames that overreach", false);
  body += link(kMailLink, "mail-link", std::string(kMailHref), "Mail Alice", false);
  body += link(kTelLink, "tel-link", std::string(kTelHref), "Call Alice", false);
  body += "<textarea id=\"note\" spellcheck=\"true\" style=\"" + box_style(kNoteField) +
          "font:16px sans-serif;box-sizing:border-box\" oninput=\"fetch('/note?text=' + "
          "encodeURIComponent(this.value))\"></textarea>";
  body += button(kPrintButton, "print", "window.print()", "Print");
  body += link(kGoWander, "go-wander", "/contacts?wander=location", "A script sends the page away", false);
  body += link(kGoUnclickedPopup, "go-unclicked-popup", "/contacts?wander=popup", "A script opens a pop-up", false);
  body += link(kGoForge, "go-forge", "/contacts?wander=forge", "A script asks for Close", false);
  body += button(kClickBurst, "click-burst",
                 "for (let n = 1; n <= 10; ++n) setTimeout(() => { const a = document.createElement('a');"
                 " a.href = '/files/burst-click-' + n + '.txt'; a.download = ''; document.body.appendChild(a);"
                 " a.click(); a.remove(); }, n * 100)",
                 "One click, ten downloads");
  body += link(kGoScale, "go-scale", "/contacts?wander=scale", "The page scales itself", false);
  body += link(kGoRestyle, "go-restyle", "/contacts?wander=restyle", "The page restyles the bar", false);
  body += link(kGoPlainHttp, "go-plain-http", "/contacts?wander=http", "A script goes to plain http", false);
  body += link(kGoBlobFrames, "go-blob-frames", "/blob-frames?how=clicked", "Frames that go for the top", false);
  body += "<a class=\"btn\" id=\"top-link\" target=\"_top\" style=\"" + box_style(kTopLink) +
          "\" href=\"https://www.example.org/top\">Another site (target=_top)</a>";
  if (!wander.empty()) body += wander_script(wander);
  body += button(kHangButton, "hang", "fetch('/hang').finally(() => { for (;;) {} })", "Hang the page");
  body += button(kAlertButton, "alert", "fetch('/alert').finally(() => alert('A word from the page'))", "Alert");
  body += button(kTouchCookie, "touch-cookie",
                 "fetch('/touch').then(r => r.text()).then(t => this.textContent = 'Cookie changed: ' + t)",
                 "Change a cookie");
  if (in) {
    body += "<div id=\"contacts\" style=\"" + box_style(kSignInFrame) +
            "background:#fff;border:2px solid #333;box-sizing:border-box;padding:16px\">"
            "<h2>Contacts</h2><p>Alice Example</p><p>Bob Example</p><p>Carol Example</p></div>";
  } else {
    body += "<iframe id=\"sign-in\" src=\"https://" + provider + "/signin?host=" + host + "\" style=\"" +
            box_style(kSignInFrame) + "border:0\"></iframe>";
  }
  body += "<script>const VCARD = " + nlohmann::json(std::string(kBlobBody)).dump() +
          ";\nfunction blobDownload() {\n"
          "  const url = URL.createObjectURL(new Blob([VCARD], {type: 'text/vcard'}));\n"
          "  const a = document.createElement('a');\n"
          "  a.href = url; a.download = '" +
          std::string(kBlobName) +
          "'; document.body.appendChild(a); a.click(); a.remove();\n"
          "  setTimeout(() => URL.revokeObjectURL(url), 60000);\n}\n</script>";
  body += "<script src=\"" + std::string(kCachedScript) + "\"></script>";
  return page("iCloud Contacts", kContactsBackground, body);
}

// Frames inside a web app page that ask for what only the top document may:
// the title bar's Close, a switch to the other web host, the bare root page
// (the landing redirect), and pop-ups without a click, over and over.
std::string frames_page() {
  std::string frame = "style=\"width:300px;height:120px;border:1px solid #333\"";
  return page("Frames", kContactsBackground,
              "<p style=\"position:absolute;left:40px;top:60px;margin:0\">Frames page</p>"
              "<div style=\"position:absolute;left:40px;top:100px\">"
              "<iframe id=\"close\" src=\"https://www.icloud.com/__icloud_win_chrome__/close\" " + frame + "></iframe>"
              "<iframe id=\"mainland\" src=\"https://www.icloud.com.cn/contacts\" " + frame + "></iframe>"
              "<iframe id=\"root\" src=\"https://www.icloud.com/\" " + frame + "></iframe>"
              "<iframe id=\"mail\" src=\"" + std::string(kMailHref) + "\" " + frame + "></iframe>"
              "</div><script>\n"
              // Past any click's grace, pop-ups from a timer, ten in a row.
              "setTimeout(() => { let n = 0; const t = setInterval(() => {\n"
              "  window.open('https://www.example.org/auto' + n, '_blank');\n"
              "  window.open('" + std::string(kTelHref) + "');\n"
              "  if (++n === 10) { clearInterval(t); fetch('/popups-done'); }\n"
              "}, 100); }, 1500);\n</script>");
}

// A web app page holding a frame of www.example.org that tries to put a
// blob: page of its own at the top: when clicked (how=clicked, with a link on
// to the other case) or sandboxed with allow-top-navigation, by itself
// (how=sandboxed). A second after the frame says it tried, the page asks for
// /still-here?after=<how>: it is still the top document.
std::string blob_frames_page(const std::string& how) {
  std::string sandbox = how == "sandboxed" ? " sandbox=\"allow-scripts allow-top-navigation\"" : "";
  std::string body = press_reporter(false) + "<div id=\"status\" style=\"" + box_style(kStatus) + "background:" +
                     hex(kSignedOutColour) + ";color:#fff\">A frame of www.example.org</div>";
  body += "<iframe id=\"frame\"" + sandbox + " src=\"https://www.example.org/blob-maker?how=" + how +
          "\" style=\"" + box_style(kBlobFrame) + "border:1px solid #333;box-sizing:border-box\"></iframe>";
  if (how == "clicked") body += link(kBlobFramesNext, "next", "/blob-frames?how=sandboxed", "Sandboxed frame", false);
  body += "<script>addEventListener('message', (e) => setTimeout(() =>\n"
          "  fetch('/still-here?after=' + encodeURIComponent(String(e.data))), 1000));</script>";
  return page("Blob frames", kContactsBackground, body);
}

// The frame of /blob-frames: its blob: page asks for /blob-shown once it is shown.
std::string blob_maker_page() {
  return page("Blob maker", kOtherSiteBackground,
              "<p style=\"color:#fff;margin:0;padding:16px\">www.example.org frame</p><script>\n"
              "const how = new URLSearchParams(location.search).get('how');\n"
              "const planted = '<title>Planted</title><body style=\"background:#c00\"><h1>Planted</h1>' +\n"
              "  '<script>fetch(\"https://www.example.org/blob-shown?how=' + how + '\")<\\/script>';\n"
              "function go() {\n"
              "  try { top.location = URL.createObjectURL(new Blob([planted], {type: 'text/html'})); } catch (e) {}\n"
              "  parent.postMessage(how, '*');\n"
              "}\n"
              "if (how === 'sandboxed') setTimeout(go, 500); else document.addEventListener('click', go);\n"
              "</script>");
}

// The framed sign-in: its form posts to the web host, whose answer sets the
// sign-in cookies on the web app's domain and sends the top document back.
std::string sign_in_frame(const std::string& web_host) {
  Box b = kSignInButtonInFrame;
  return page("Sign in", kProviderBackground,
              "<form method=\"post\" action=\"https://" + web_host +
                  "/auth/signin\"><p style=\"position:absolute;left:60px;top:30px;margin:0\">Account provider "
                  "sign-in</p><input type=\"hidden\" name=\"account\" value=\"alice@example.org\">"
                  "<button class=\"btn\" id=\"sign-in-button\" type=\"submit\" style=\"" +
                  box_style(b) + "\">Sign In</button></form>");
}

void set_cookie(httplib::Response& res, const std::string& text) { res.set_header("Set-Cookie", text); }

void sign_in(const std::string& host, httplib::Response& res) {
  std::string attrs = "; Domain=" + cookie_domain(host) + "; Path=/; Secure";
  // Session cookies (no expiry) carry the sign-in; the rest are ordinary.
  set_cookie(res, std::string(kAuthCookie) + "=v=2:t=" + token() + attrs + "; HttpOnly");
  set_cookie(res, std::string(kSessionCookie) + "=" + token() + attrs + "; HttpOnly");
  set_cookie(res, "X-APPLE-WEBAUTH-USER=\"v=1:s=0:d=1234567\"" + attrs + "; Max-Age=2592000");
  set_cookie(res, "X-APPLE-UNIQUE-CLIENT-ID=" + token() + attrs + "; Max-Age=31536000");
  set_cookie(res, "dslang=US-EN" + attrs);
  res.set_content(page("Signed in", kProviderBackground,
                       "<p>Signing in&hellip;</p><script>top.location.replace('https://" + host +
                           "/contacts')</script>"),
                  "text/html");
}

void sign_out(const std::string& host, httplib::Response& res) {
  std::string attrs = "; Domain=" + cookie_domain(host) + "; Path=/; Secure; Max-Age=0";
  for (std::string_view name : {kAuthCookie, kSessionCookie}) set_cookie(res, std::string(name) + "=" + attrs);
  res.status = 303;
  res.set_header("Location", "https://" + host + "/contacts");
}

void attachment(httplib::Response& res, std::string_view name) {
  res.set_header("Content-Disposition", "attachment; filename=\"" + std::string(name) + "\"");
}

// A name beyond ASCII, as servers send it (RFC 6266's filename*).
void utf8_attachment(httplib::Response& res, std::string_view name) {
  std::string encoded;
  for (unsigned char c : name) {
    static constexpr char digits[] = "0123456789ABCDEF";
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += digits[c >> 4];
      encoded += digits[c & 15];
    }
  }
  res.set_header("Content-Disposition", "attachment; filename*=UTF-8''" + encoded);
}

// Promises far more than it sends, then drops the connection.
void broken_download(httplib::Response& res) {
  attachment(res, kBrokenName);
  constexpr std::size_t promised = 4 << 20, sent = 64 << 10;
  res.set_content_provider(promised, "application/octet-stream",
                           [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset >= sent) return false;
                             std::string chunk(sent, 'x');
                             sink.write(chunk.data(), chunk.size());
                             return true;
                           });
}

void web(const httplib::Request& req, httplib::Response& res, const std::string& host,
         std::chrono::milliseconds slow_script) {
  const std::string& path = req.path;
  if (path == "/") {
    res.set_content(page("iCloud", kRootBackground,
                         "<h1 style=\"margin:0;padding:80px 40px\">iCloud root page &middot; " + host +
                             "</h1><a href=\"/contacts\">Contacts</a>"),
                    "text/html");
  } else if (path == "/contacts" || path == "/contacts/") {
    res.set_content(contacts_page(host, signed_in(req), slow_script.count() > 0, req.get_param_value("wander")),
                    "text/html");
  } else if (path == kCachedScript) {
    std::this_thread::sleep_for(slow_script);
    res.headers.erase("Cache-Control");  // every other answer is no-store
    res.set_header("Cache-Control", "max-age=3600");
    res.set_content("window.__standInScript = true;\n", "text/javascript");
  } else if (path == "/frames") {
    res.set_content(frames_page(), "text/html");
  } else if (path == "/blob-frames") {
    res.set_content(blob_frames_page(req.get_param_value("how")), "text/html");
  } else if (path == "/still-here") {
    res.set_content("done", "text/plain");
  } else if (path == "/popups-done" || path == "/press" || path == "/hang" || path == "/alert" || path == "/dom-ready" ||
             path == "/wander-tried" || path == "/popup-tried" || path == "/forge-tried" || path == "/bar-texts" ||
             path == "/restyled" || path == "/key" || path == "/scaled") {
    res.set_content("done", "text/plain");
  } else if (path == "/auth/signin") {
    sign_in(host, res);
  } else if (path == "/signout") {
    sign_out(host, res);
  } else if (path == "/touch") {
    static std::atomic<int> touches{0};
    std::string n = std::to_string(++touches);
    set_cookie(res, std::string(kTouchCookieName) + "=" + n + "; Domain=" + cookie_domain(host) +
                        "; Path=/; Secure; Max-Age=86400");
    res.set_content(n, "text/plain");
  } else if (path == "/status") {
    res.set_content(signed_in(req) ? "signed-in\n" : "signed-out\n", "text/plain");
  } else if (path == "/files/" + std::string(kReportName)) {
    attachment(res, kReportName);
    res.set_content(std::string(kReportBody), "application/octet-stream");
  } else if (path == "/files/" + std::string(kBrokenName)) {
    broken_download(res);
  } else if (path == "/burst") {
    res.set_content(page("Downloads by itself", kRootBackground,
                         "<h1 style=\"margin:0;padding:80px 40px\">Saving files by itself</h1>"
                         "<script>for (let n = 1; n <= " + std::to_string(kBurstDownloads) + "; ++n) {\n"
                         "  const f = document.createElement('iframe');\n"
                         "  f.style.display = 'none'; f.src = '/files/burst-' + n + '.txt';\n"
                         "  document.body.appendChild(f);\n}</script>"),
                    "text/html");
  } else if (path.starts_with("/files/burst-") && path.ends_with(".txt")) {
    auto name = path.substr(std::string("/files/").size());
    attachment(res, name);
    res.set_content("saved by itself: " + name + "\n", "text/plain");
  } else if (path == "/files/long") {
    utf8_attachment(res, std::string(kLongStem) + ".vcf");
    res.set_content(std::string(kLongBody), "text/vcard");
  } else {
    res.status = 404;
  }
}

void provider(const httplib::Request& req, httplib::Response& res, const std::string& host) {
  std::string web_host = req.has_param("host") ? req.get_param_value("host") : "www.icloud.com";
  if (host_kind(web_host) != HostKind::Web) web_host = "www.icloud.com";
  // An account-provider cookie; the web view keeps it only where it is first party.
  set_cookie(res, "aasp=" + token() + "; Domain=" + host.substr(host.find('.') + 1) + "; Path=/; Secure; HttpOnly");
  if (req.path == "/signin") {
    res.set_content(sign_in_frame(web_host), "text/html");
  } else {
    res.set_content(page("Account provider", kProviderBackground,
                         "<h1 style=\"margin:0;padding:80px 40px\">Account provider &middot; " + host + req.path +
                             "</h1>"),
                    "text/html");
  }
}

void releases(const httplib::Request& req, httplib::Response& res, const fs::path& files) {
  fs::path rel = fs::path(req.path).relative_path().lexically_normal();
  if (!files.empty() && !rel.empty() && *rel.begin() != ".." && fs::is_regular_file(files / rel) &&
      fs::exists(files / (rel.string() + ".trickle"))) {
    // A test's slow network: the file announced whole, then 64 KiB every 100 ms.
    auto size = fs::file_size(files / rel);
    res.set_content_provider(size, "application/octet-stream",
                             [size](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(100));
                               std::string piece(std::min<std::size_t>(64 << 10, size - offset), 'x');
                               return sink.write(piece.data(), piece.size());
                             });
  } else if (!files.empty() && !rel.empty() && *rel.begin() != ".." && fs::is_regular_file(files / rel)) {
    std::ifstream in(files / rel, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), {});
    res.set_content(body, rel.extension() == ".json" ? "application/json" : "application/octet-stream");
  } else if (req.path == "/latest.json") {
    // Placeholder until a test puts its own manifest there: nothing newer.
    res.set_content(R"({"version":"2.0.6","notes":"stand-in feed","pub_date":"2026-01-01T00:00:00Z","platforms":)"
                    R"({"linux-x86_64":{"url":"https://releases.rolodeck.app/none.deb","signature":"none"}}})",
                    "application/json");
  } else {
    res.status = 404;
  }
}

// How far away the stand-in is (--rtt). A new connection's handshake waits
// two round trips (TCP, then TLS) as it starts, so a connection opened early
// has them behind it when its first request comes; every answer waits one.
std::chrono::milliseconds round_trip{0};
int handshake_mark = -1;

void on_tls_event(const SSL* ssl, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_START) == 0 || SSL_get_ex_data(ssl, handshake_mark) != nullptr) return;
  SSL_set_ex_data(const_cast<SSL*>(ssl), handshake_mark, const_cast<char*>("started"));  // once per connection
  std::this_thread::sleep_for(2 * round_trip);
}

void keep_distance(httplib::SSLServer& server, int rtt_ms) {
  round_trip = std::chrono::milliseconds(rtt_ms);
  if (rtt_ms <= 0) return;
  handshake_mark = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  SSL_CTX_set_info_callback(server.ssl_context(), on_tls_event);
}

struct Options {
  std::string cert, key, log, files, heavy;
  int port = 443;
  int slow_script_ms = 0;
  int rtt_ms = 0;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--cert") o.cert = v;
    else if (k == "--key") o.key = v;
    else if (k == "--log") o.log = v;
    else if (k == "--files") o.files = v;
    else if (k == "--heavy") o.heavy = v;
    else if (k == "--port") o.port = std::stoi(v);
    else if (k == "--slow-script") o.slow_script_ms = std::stoi(v);
    else if (k == "--rtt") o.rtt_ms = std::stoi(v);
    else return false;
  }
  return argc % 2 == 1 && !o.cert.empty() && !o.key.empty() && !o.log.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr, "usage: %s --cert FILE --key FILE --log FILE [--files DIR] [--heavy DIR] [--port N] "
                 "[--slow-script MS] [--rtt MS]\n", argv[0]);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  FILE* log = std::fopen(o.log.c_str(), "a");
  if (!log) {
    std::perror(o.log.c_str());
    return 1;
  }
  httplib::SSLServer server(o.cert.c_str(), o.key.c_str());
  if (!server.is_valid()) {
    std::fprintf(stderr, "[stand-in] cannot load certificate or key\n");
    return 1;
  }
  std::mutex log_lock;
  keep_distance(server, o.rtt_ms);
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response&) {
    auto arrived = std::chrono::system_clock::now();
    std::this_thread::sleep_for(round_trip);
    nlohmann::json line = {
        {"arrived", std::chrono::duration<double>(arrived.time_since_epoch()).count()},
        {"time", std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()},
        {"method", req.method},
        {"host", request_host(req)},
        {"path", req.path},
        {"query", req.target.find('?') == std::string::npos ? "" : req.target.substr(req.target.find('?') + 1)},
        {"cookie", req.get_header_value("Cookie")},
        {"user_agent", req.get_header_value("User-Agent")},
        {"if_none_match", req.get_header_value("If-None-Match")},
    };
    std::scoped_lock guard(log_lock);
    std::fprintf(log, "%s\n", line.dump().c_str());
    std::fflush(log);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  fs::path files = o.files, heavy = o.heavy;
  auto handle = [&](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    std::string host = request_host(req);
    switch (host_kind(host)) {
      case HostKind::Web:
        if (!heavy.empty() && e2e::heavy::serve(heavy, req, res)) return;
        return web(req, res, host, std::chrono::milliseconds(o.slow_script_ms));
      case HostKind::Provider: return provider(req, res, host);
      case HostKind::Releases: return releases(req, res, files);
      case HostKind::OtherSite:
        if (req.path == "/blob-maker") return res.set_content(blob_maker_page(), "text/html");
        return res.set_content(page("Example Domain", kOtherSiteBackground, "<h1 style=\"color:#fff\">Example</h1>"),
                               "text/html");
      case HostKind::Unknown: res.status = 421;
    }
  };
  server.Get(".*", handle);
  server.Post(".*", handle);
  if (!server.listen("127.0.0.1", o.port)) {
    std::fprintf(stderr, "[stand-in] cannot listen on 127.0.0.1:%d\n", o.port);
    return 1;
  }
  return 0;
}
