// What the stand-in web app draws where: the server builds its pages from these
// values and the tests click and sample pixels at the same places.
//
// Boxes are in page coordinates (CSS pixels, the web view's top left corner);
// the web view fills the window and draws at scale 1 under Xvfb. Everything the
// tests touch is positioned absolutely, so hiding the web app's toolbar or
// drawing a title bar over the top 28 pixels moves none of it.
#pragma once

#include <cstdint>
#include <string_view>

namespace e2e::page {

struct Box {
  int x, y, w, h;
  constexpr int cx() const { return x + w / 2; }
  constexpr int cy() const { return y + h / 2; }
};

// 0xRRGGBB fills, far apart so one pixel tells them apart.
inline constexpr std::uint32_t kContactsBackground = 0xfff4d6;  // contacts page body
inline constexpr std::uint32_t kToolbarColour = 0x2a6fdb;       // header.cloudos-toolbar
inline constexpr std::uint32_t kSignedInColour = 0x2e9e5b;      // status strip, signed in
inline constexpr std::uint32_t kSignedOutColour = 0xd9534f;     // status strip, signed out
inline constexpr std::uint32_t kRootBackground = 0xe0d4f7;      // the web app's root page
inline constexpr std::uint32_t kProviderBackground = 0xcdeff7;  // account-provider pages
inline constexpr std::uint32_t kOtherSiteBackground = 0x444444; // www.example.org

// Contacts page.
inline constexpr Box kToolbar{0, 0, 1280, 44};
inline constexpr Box kStatus{40, 60, 1200, 50};
inline constexpr Box kPopupProvider{40, 140, 320, 44};   // window.open to idmsa.apple.com
inline constexpr Box kPopupOtherSite{40, 200, 320, 44};  // window.open to www.example.org
inline constexpr Box kPopupBlank{40, 260, 320, 44};      // window.open("about:blank")
inline constexpr Box kDownloadLink{40, 320, 320, 44};    // <a download> to /files/report.pdf
inline constexpr Box kDownloadBlob{40, 380, 320, 44};    // blob: URL, contact.vcf
inline constexpr Box kDownloadBroken{40, 440, 320, 44};  // /files/broken.bin, cut off
inline constexpr Box kGoMainland{40, 500, 320, 44};      // link to https://www.icloud.com.cn/contacts
inline constexpr Box kWebSignOut{40, 560, 320, 44};      // the web app's own sign-out
inline constexpr Box kGoRoot{40, 620, 320, 44};          // link to the web host's root page
inline constexpr Box kTouchCookie{40, 680, 320, 44};     // fetch("/touch"): a new "e2e-touch" cookie value
inline constexpr Box kGoFrames{960, 140, 300, 44};  // link to /frames: frames that ask for what they may not
inline constexpr Box kMailLink{960, 200, 300, 44};  // <a href="mailto:..."> with an attachment asked for
inline constexpr Box kTelLink{960, 260, 300, 44};   // <a href="tel:...">
// (The page's background at 1100, 732 stays free: tests click there to give the window the focus.)
inline constexpr Box kNoteField{960, 340, 300, 60};  // a text field; each change asks for /note?text=...
inline constexpr Box kPrintButton{960, 420, 300, 44};  // the page's own print command, window.print()
inline constexpr Box kGoWander{960, 480, 300, 44};  // link to /contacts?wander=location: a script sends the page away
inline constexpr Box kGoUnclickedPopup{960, 600, 300, 44};  // link to /contacts?wander=popup: a script's pop-up
inline constexpr Box kTopLink{960, 540, 300, 44};   // <a target="_top"> to https://www.example.org/top
inline constexpr Box kDownloadLong{400, 560, 300, 44};  // /files/long: a 100-character Chinese name
inline constexpr Box kGoBurst{400, 620, 300, 44};  // link to /burst: a page that starts downloads by itself
inline constexpr Box kHangButton{400, 500, 300, 44};   // asks for /hang, then runs a script that never ends
inline constexpr Box kGoForge{400, 680, 300, 44};  // link to /contacts?wander=forge: a script asks for Close
inline constexpr Box kClickBurst{720, 500, 220, 44};  // one click starts ten <a download> downloads, 100 ms apart
// link to /blob-frames?how=clicked: another site's frame goes for the top
inline constexpr Box kGoBlobFrames{720, 560, 220, 44};
inline constexpr Box kGoPlainHttp{720, 620, 220, 44};  // link to /contacts?wander=http: a script goes to plain http
inline constexpr Box kGoRestyle{720, 680, 220, 44};  // link to /contacts?wander=restyle: the page restyles the bar
inline constexpr Box kGoScale{960, 660, 300, 44};  // link to /contacts?wander=scale: the page scales itself fourfold
// asks for /alert, then shows alert(): the page waits on the user. Below the
// left column: the background near 1100,732 stays free for the focus clicks.
inline constexpr Box kAlertButton{40, 728, 320, 40};
// The /blob-frames page: a frame of www.example.org, to click (?how=clicked,
// with a link on to the other), or sandboxed (?how=sandboxed).
inline constexpr Box kBlobFrame{40, 140, 400, 200};
inline constexpr Box kBlobFramesNext{40, 380, 400, 44};
// Signed out: the account provider's sign-in page in a frame, its button inside.
inline constexpr Box kSignInFrame{400, 140, 520, 320};
inline constexpr Box kSignInButtonInFrame{60, 120, 400, 80};
inline constexpr Box kSignInButton{kSignInFrame.x + kSignInButtonInFrame.x, kSignInFrame.y + kSignInButtonInFrame.y,
                                   kSignInButtonInFrame.w, kSignInButtonInFrame.h};

// The contacts page's script, which the server lets the web view cache for an hour.
inline constexpr std::string_view kCachedScript = "/app.js";
// kMailLink's address and what the desktop's mail program must be given.
inline constexpr std::string_view kMailHref = "mailto:alice@example.org?subject=Hello&attach=%2Froot%2F.ssh%2Fid_rsa";
inline constexpr std::string_view kMailHandedOn = "mailto:alice@example.org?subject=Hello";
inline constexpr std::string_view kTelHref = "tel:+15550100";

// Files the stand-in offers for download.
inline constexpr std::string_view kReportName = "report.pdf";
inline constexpr std::string_view kReportBody = "%PDF-1.4\n% Rolodeck stand-in report\n%%EOF\n";
inline constexpr std::string_view kBlobName = "contact.vcf";
inline constexpr std::string_view kBlobBody =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Alice Example\r\nEND:VCARD\r\n";
inline constexpr std::string_view kBrokenName = "broken.bin";
// "Contacts export" twenty times over: 100 characters, 300 bytes of UTF-8, too
// long for a file name on Linux.
inline constexpr std::string_view kLongStem =
    "\u8054\u7cfb\u4eba\u5bfc\u51fa\u8054\u7cfb\u4eba\u5bfc\u51fa\u8054\u7cfb\u4eba\u5bfc\u51fa"
    "\u8054\u7cfb\u4eba\u5bfc\u51fa\u8054\u7cfb\u4eba\u5bfc\u51fa\u8054\u7cfb\u4eba\u5bfc\u51fa"
    "\u8054\u7cfb\u4eba\u5bfc\u51fa\u8054\u7cfb\u4eba\u5bfc\u51fa\u8054\u7cfb\u4eba\u5bfc\u51fa"
    "\u8054\u7cfb\u4eba\u5bfc\u51fa\u8054\u7cfb\u4eba\u5bfc\u51fa\u8054\u7cfb\u4eba\u5bfc\u51fa"
    "\u8054\u7cfb\u4eba\u5bfc\u51fa\u8054\u7cfb\u4eba\u5bfc\u51fa\u8054\u7cfb\u4eba\u5bfc\u51fa"
    "\u8054\u7cfb\u4eba\u5bfc\u51fa\u8054\u7cfb\u4eba\u5bfc\u51fa\u8054\u7cfb\u4eba\u5bfc\u51fa"
    "\u8054\u7cfb\u4eba\u5bfc\u51fa\u8054\u7cfb\u4eba\u5bfc\u51fa";
// /burst starts this many downloads of /files/burst-<n>.txt (n = 1, 2, ...) on
// its own, each in a frame of its own, with no click.
inline constexpr int kBurstDownloads = 5;
inline constexpr std::string_view kLongBody = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Li Lei\r\nEND:VCARD\r\n";

// /touch sets this persistent cookie on the web app's domain to 1, 2, 3, ...
// (counted per stand-in process), so a test can change the cookie set at will.
inline constexpr std::string_view kTouchCookieName = "e2e-touch";

// Cookies the sign-in sets on the web app's domain.
inline constexpr std::string_view kAuthCookie = "X-APPLE-WEBAUTH-TOKEN";
inline constexpr std::string_view kSessionCookie = "X-APPLE-DS-WEB-SESSION-TOKEN";

}  // namespace e2e::page
